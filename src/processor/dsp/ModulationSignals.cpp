#include "processor/dsp/ModulationSignals.h"

void applyDepth (juce::SmoothedValue<double>& depth, juce::AudioBuffer<double>& buffer, int n) noexcept
{
    if (n <= 0)
        return;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        juce::FloatVectorOperations::add (samples, 1.0, n);
        juce::FloatVectorOperations::multiply (samples, 0.5, n);
    }

    depth.applyGain (buffer, n);
}

void addNoise (juce::Random& random, juce::AudioBuffer<double>& buffer, int n) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);

        for (int i = 0; i < n; ++i)
            samples[i] += (double) random.nextFloat() * 2.0 - 1.0;
    }
}
