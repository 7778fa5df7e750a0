#include "render/SampleQuantiser.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

SampleQuantiser::SampleQuantiser (int bitsPerSample, bool addDither, juce::int64 seed)
    : scale (std::ldexp (1.0, bitsPerSample - 1))
    , lowest (-(juce::int64) scale)
    , highest ((juce::int64) scale - 1)
    , shift (32 - bitsPerSample)
    , dither (addDither)
    , random (seed)
{
    jassert (bitsPerSample >= 8 && bitsPerSample <= 24);
}

void SampleQuantiser::quantise (const float* const* in, int* const* out, int numChannels, int n) noexcept
{
    if (dither)
    {
        quantiseWithDither (in, out, numChannels, n);
        return;
    }

    // Without dither no sample depends on another, so each channel runs on its own, two samples at
    // a time where SSE2 is there: the sample clamped to the range (a value beyond it lands on its
    // end, exactly as the clipping count says), then floored without a call into libm.
    const double bottom = (double) lowest, top = (double) highest;
    const double aboveTop = top + 1.0;
    const int toLeftJustified = 1 << shift;
    float largest = peak;
    juce::int64 clippedHere = 0;

    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = in[c];
        int* steps = out[c];
        int i = 0;

#if defined(__SSE2__) || defined(_M_X64)
        // Two samples at a time, each operation the scalar loop's own in the same precision, so
        // the same steps.
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 largestFinite = _mm_set1_ps (std::numeric_limits<float>::max());
        const __m128d scales = _mm_set1_pd (scale), half = _mm_set1_pd (0.5);
        const __m128d bottoms = _mm_set1_pd (bottom), tops = _mm_set1_pd (top), aboveTops = _mm_set1_pd (aboveTop);
        __m128 largests = _mm_set1_ps (largest);

        for (; i + 2 <= n; i += 2)
        {
            const __m128 samples = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (x + i)));
            const __m128 magnitudes = _mm_and_ps (samples, absMask);
            const __m128 finite = _mm_cmple_ps (magnitudes, largestFinite);  // false for NaN
            largests = _mm_max_ps (largests, _mm_and_ps (magnitudes, finite));

            // A sample that is not finite counts as 0, as in the scalar loop.
            const __m128d v = _mm_add_pd (_mm_mul_pd (_mm_cvtps_pd (_mm_and_ps (samples, finite)), scales), half);
            const int outside = _mm_movemask_pd (_mm_or_pd (_mm_cmpge_pd (v, aboveTops), _mm_cmplt_pd (v, bottoms)));
            clippedHere += (outside & 1) + (outside >> 1);

            const __m128d held = _mm_min_pd (_mm_max_pd (v, bottoms), tops);
            const __m128i truncated = _mm_cvttpd_epi32 (held);
            const __m128i roundedUp = _mm_castpd_si128 (_mm_cmpgt_pd (_mm_cvtepi32_pd (truncated), held));
            // The comparison's two 64-bit masks down to two 32-bit ones: -1 where one less is due.
            const __m128i lessOne = _mm_shuffle_epi32 (roundedUp, _MM_SHUFFLE (3, 3, 2, 0));
            const __m128i floored = _mm_add_epi32 (truncated, lessOne);
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (steps + i),
                              _mm_sll_epi32 (floored, _mm_cvtsi32_si128 (shift)));
        }

        largests = _mm_max_ps (largests, _mm_shuffle_ps (largests, largests, _MM_SHUFFLE (1, 1, 1, 1)));
        largest = std::max (largest, _mm_cvtss_f32 (largests));
#endif

        for (; i < n; ++i)
        {
            const float magnitude = std::abs (x[i]);
            const bool finite = magnitude <= std::numeric_limits<float>::max();
            largest = std::max (largest, finite ? magnitude : 0.0f);

            const double v = finite ? (double) x[i] * scale + 0.5 : 0.5;
            clippedHere += (v >= aboveTop || v < bottom) ? 1 : 0;
            const double held = std::min (std::max (v, bottom), top);
            int step = (int) held;
            step -= (double) step > held ? 1 : 0;
            steps[i] = step * toLeftJustified;
        }
    }

    peak = largest;
    clipped += clippedHere;
}

void SampleQuantiser::quantiseWithDither (const float* const* in, int* const* out, int numChannels, int n) noexcept
{
    // The top and bottom of the range as the sums that floor onto them: floor (v) > highest exactly
    // when v >= highest + 1, and floor (v) < lowest exactly when v < lowest (both are whole numbers
    // well inside a double's exact range).
    const double aboveTop = (double) highest + 1.0, belowBottom = (double) lowest;

    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = std::isfinite (in[c][i]) ? in[c][i] : 0.0f;
            peak = std::max (peak, std::abs (x));

            // Triangular noise one step either side: the sum of two uniform values, less one.
            const double noise = (double) random.nextFloat() + (double) random.nextFloat() - 1.0;
            const double v = (double) x * scale + noise + 0.5;
            juce::int64 step;

            // Compared while still a double: a huge sample would overflow the integer and wrap.
            if (v >= aboveTop || v < belowBottom)
            {
                ++clipped;
                step = v > 0.0 ? highest : lowest;
            }
            else
            {
                // floor without a call into libm: truncation, one less where it rounded a negative
                // value up.
                step = (juce::int64) v;
                step -= (double) step > v ? 1 : 0;
            }

            out[c][i] = (int) (step * ((juce::int64) 1 << shift));
        }
    }
}
