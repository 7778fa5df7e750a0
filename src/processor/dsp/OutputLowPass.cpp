#include "processor/dsp/OutputLowPass.h"

void OutputLowPass::prepare (double sampleRate) noexcept
{
    samplesPerDesign = juce::jmax (1, (int) (sampleRate * secondsPerDesign));
    designFrequency.reset (sampleRate, glideSeconds);
    designFrequency.setCurrentAndTargetValue (frequency);
    filters.setFrequency (frequency);
    filters.prepare (sampleRate);
}

void OutputLowPass::setFrequency (double newFrequency) noexcept
{
    frequency = newFrequency;
    designFrequency.setTargetValue (newFrequency);

    // Unprepared there is no ramp: the design follows at once.
    if (! designFrequency.isSmoothing())
        design (newFrequency);
}

void OutputLowPass::design (double cutOff) noexcept
{
    filters.setFrequency (cutOff);
    filters.updateCoefficients();
}

void OutputLowPass::process (float* const* audio, int numAudioChannels, int n) noexcept
{
    const int channels = juce::jmin (numAudioChannels, numChannels);

    for (int start = 0; start < n;)
    {
        // While gliding, the design moves on every few samples; otherwise the block goes in one piece.
        int length = n - start;

        if (designFrequency.isSmoothing())
        {
            length = juce::jmin (length, samplesPerDesign);
            design (designFrequency.skip (length));
        }

        for (int c = 0; c < channels; ++c)
            filters.process (c, audio[c] + start, length);

        start += length;
    }
}
