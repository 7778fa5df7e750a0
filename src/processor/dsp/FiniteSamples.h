#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

// Copies n samples, replacing NaN and infinity by 0 and leaving every finite value bit for bit as
// it was. One bad sample from upstream would otherwise live on in the delay line and in every
// recursive state after it.
inline void copyFiniteSamples (float* destination, const float* source, int n) noexcept
{
    int i = 0;

#if defined(__SSE2__) || defined(_M_X64)
    // Four at a time: |x| <= largest is false for NaN and infinity, and the mask keeps the rest.
    const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
    const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (source + i);
        const __m128 finite = _mm_cmple_ps (_mm_and_ps (x, magnitudeBits), largest);
        _mm_storeu_ps (destination + i, _mm_and_ps (x, finite));
    }
#endif

    for (; i < n; ++i)
        destination[i] = std::isfinite (source[i]) ? source[i] : 0.0f;
}
