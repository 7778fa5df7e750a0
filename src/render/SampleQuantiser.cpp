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
    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = std::isfinite (in[c][i]) ? in[c][i] : 0.0f;
            peak = std::max (peak, std::abs (x));

            // Triangular noise one step either side: the sum of two uniform values, less one.
            const double noise = dither ? (double) random.nextFloat() + (double) random.nextFloat() - 1.0 : 0.0;
            // Clamped while still a double: a huge sample would overflow the integer and wrap.
            const double rounded = std::floor ((double) x * scale + noise + 0.5);
            juce::int64 step;

            if (rounded > (double) highest || rounded < (double) lowest)
            {
                ++clipped;
                step = rounded > 0.0 ? highest : lowest;
            }
            else
            {
                step = (juce::int64) rounded;
            }

            out[c][i] = (int) (step * ((juce::int64) 1 << shift));
        }
    }
}
