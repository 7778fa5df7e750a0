#include "processor/dsp/Crusher.h"

#include <juce_core/juce_core.h>

#include <cmath>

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

void Crusher::process (float* const* audio, int numAudioChannels, int n) noexcept
{
    const int channels = juce::jmin (numAudioChannels, numChannels);
    const float steps = levels;

    for (int c = 0; c < channels; ++c)
    {
        auto* samples = audio[c];

        for (int i = 0; i < n; ++i)
            samples[i] = std::round (steps * samples[i]) / steps;
    }

    const int hold = holdLength;

    for (int i = 0; i < n; ++i)
    {
        holdCounter = (holdCounter + 1) % hold;

        for (int c = 0; c < channels; ++c)
        {
            if (holdCounter == 0)
                heldSamples[(size_t) c] = audio[c][i];
            else
                audio[c][i] = heldSamples[(size_t) c];
        }
    }
}
