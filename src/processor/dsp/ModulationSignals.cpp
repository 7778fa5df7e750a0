#include "processor/dsp/ModulationSignals.h"

void applyDepth (juce::SmoothedValue<double>& depth, juce::AudioBuffer<double>& buffer, int n) noexcept
{
    if (n <= 0)
        return;

    const int channels = buffer.getNumChannels();
    auto* const* samples = buffer.getArrayOfWritePointers();

    // One pass: ((x + 1) * 0.5) * depth, in that order, as the three passes it replaces.
    if (depth.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const double gain = depth.getNextValue();
            for (int c = 0; c < channels; ++c)
                samples[c][i] = ((samples[c][i] + 1.0) * 0.5) * gain;
        }
        return;
    }

    const double gain = depth.getTargetValue();
    if (gain == 0.0)
    {
        buffer.clear (0, n);
        return;
    }

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            samples[c][i] = ((samples[c][i] + 1.0) * 0.5) * gain;
}

void addNoise (juce::Random& random, juce::AudioBuffer<double>& buffer, int n) noexcept
{
    // juce::Random::nextFloat, inlined: the same generator on a local copy of its seed.
    auto seed = (juce::uint64) random.getSeed();

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);

        for (int i = 0; i < n; ++i)
        {
            seed = (seed * 0x5deece66dULL + 11) & 0xffffffffffffULL;
            auto r = (float) (juce::uint32) (int) (seed >> 16) * (1.0f / 4294967296.0f);
            if (r == 1.0f)
                r = 1.0f - std::numeric_limits<float>::epsilon();
            samples[i] += (double) r * 2.0 - 1.0;
        }
    }

    random.setSeed ((juce::int64) seed);
}
