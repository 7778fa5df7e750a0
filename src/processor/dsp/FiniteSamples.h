#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// The largest magnitude the chain carries: far beyond any level audio reaches, yet far enough below
// single precision's limit that the crusher's scaling (up to 2^15) and the filters' gains stay
// finite. A sample of 3e38 would otherwise overflow to infinity a few stages on.
inline constexpr float largestCarriedSample = 1.0e30f;

inline bool isCarriedSample (float x) noexcept
{
    return std::abs (x) <= largestCarriedSample;  // false for NaN too
}

// How many of n samples the chain takes as silence (see copyFiniteSamples).
inline juce::int64 countUncarriedSamples (const float* samples, int n) noexcept
{
    juce::int64 count = 0;
    for (int i = 0; i < n; ++i)
        count += isCarriedSample (samples[i]) ? 0 : 1;
    return count;
}

// Copies n samples, replacing NaN, infinity and anything beyond largestCarriedSample by 0 and
// leaving every other value bit for bit as it was. One bad sample from upstream would otherwise
// live on in the delay line and in every recursive state after it.
inline void copyFiniteSamples (float* destination, const float* source, int n) noexcept
{
    int i = 0;

#if defined(__SSE2__) || defined(_M_X64)
    // Four at a time: |x| <= largest is false for NaN and infinity, and the mask keeps the rest.
    const __m128 largest = _mm_set1_ps (largestCarriedSample);
    const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (source + i);
        const __m128 finite = _mm_cmple_ps (_mm_and_ps (x, magnitudeBits), largest);
        _mm_storeu_ps (destination + i, _mm_and_ps (x, finite));
    }
#endif

    for (; i < n; ++i)
        destination[i] = isCarriedSample (source[i]) ? source[i] : 0.0f;
}
