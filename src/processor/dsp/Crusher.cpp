#include "processor/dsp/Crusher.h"

#include <juce_core/juce_core.h>

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

void Crusher::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    holdCounter = 0;
}

void Crusher::setBitDepth (float value) noexcept
{
    levels = (float) std::pow (2.0, (double) (16.0f - value));
}

void Crusher::setRateReduction (double reductionHz) noexcept
{
    const double targetRate = sampleRate - reductionHz;

    if (! (targetRate > 0.0))
    {
        holdLength = 1;
        return;
    }

    const auto ratio = (float) (sampleRate / targetRate);
    const auto longest = (float) juce::jmax (1, juce::roundToInt (sampleRate));
    holdLength = ratio > 1.0f ? (int) juce::jmin (ratio, longest) : 1;
}

namespace
{
// round (v) with halves away from zero, exactly as std::round, without a library call.
inline float roundHalfAwayFromZero (float v) noexcept
{
    const float magnitude = std::abs (v);
    if (! (magnitude < 8388608.0f))  // 2^23 and above are whole already; NaN stays NaN
        return v;

    float whole = (float) (int) magnitude;
    if (magnitude - whole >= 0.5f)  // exact: both are below 2^23 and whole <= magnitude < whole + 1
        whole += 1.0f;
    return std::copysign (whole, v);
}

void quantise (float* samples, int n, float steps) noexcept
{
    int i = 0;

#if defined(__SSE2__) || defined(_M_X64)
    // The same arithmetic four at a time.
    const __m128 stepsVector = _mm_set1_ps (steps);
    const __m128 signBit = _mm_set1_ps (-0.0f);
    const __m128 largest = _mm_set1_ps (8388608.0f);
    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 one = _mm_set1_ps (1.0f);

    for (; i + 4 <= n; i += 4)
    {
        const __m128 v = _mm_mul_ps (stepsVector, _mm_loadu_ps (samples + i));
        const __m128 magnitude = _mm_andnot_ps (signBit, v);
        const __m128 small = _mm_cmplt_ps (magnitude, largest);
        const __m128 safe = _mm_and_ps (magnitude, small);
        __m128 whole = _mm_cvtepi32_ps (_mm_cvttps_epi32 (safe));
        whole = _mm_add_ps (whole, _mm_and_ps (_mm_cmpge_ps (_mm_sub_ps (safe, whole), half), one));
        const __m128 rounded = _mm_or_ps (whole, _mm_and_ps (v, signBit));
        const __m128 result = _mm_or_ps (_mm_and_ps (small, rounded), _mm_andnot_ps (small, v));
        _mm_storeu_ps (samples + i, _mm_div_ps (result, stepsVector));
    }
#endif

    for (; i < n; ++i)
        samples[i] = roundHalfAwayFromZero (steps * samples[i]) / steps;
}
}  // namespace

void Crusher::process (float* const* audio, int numAudioChannels, int n) noexcept
{
    if (n <= 0)
        return;

    const int channels = juce::jmin (numAudioChannels, numChannels);

    for (int c = 0; c < channels; ++c)
        quantise (audio[c], n, levels);

    const int hold = holdLength;

    // A hold length that just shrank may have left the counter past it; (c % h + 1) % h equals
    // (c + 1) % h, so bringing it back first keeps the count exactly, and the loop needs no division.
    if (holdCounter >= hold)
        holdCounter %= hold;

    if (hold == 1)
    {
        // Every sample passes and becomes the held one.
        for (int c = 0; c < channels; ++c)
            heldSamples[(size_t) c] = audio[c][n - 1];
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        if (++holdCounter == hold)
            holdCounter = 0;

        for (int c = 0; c < channels; ++c)
        {
            if (holdCounter == 0)
                heldSamples[(size_t) c] = audio[c][i];
            else
                audio[c][i] = heldSamples[(size_t) c];
        }
    }
}
