#include "render/SampleQuantiser.h"

#include <cmath>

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
            const double noise = dither ? (double) random.nextFloat() + (double) random.nextFloat() - 1.0 : 0.0;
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
                // floor without a call into libm (a fifth of a long render's time went there):
                // truncation, one less where it rounded a negative value up.
                step = (juce::int64) v;
                step -= (double) step > v ? 1 : 0;
            }

            out[c][i] = (int) (step * ((juce::int64) 1 << shift));
        }
    }
}
