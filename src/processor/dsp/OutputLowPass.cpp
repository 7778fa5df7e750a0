#include "processor/dsp/OutputLowPass.h"

#include <cmath>

double OutputLowPass::warp (double cutOff) const noexcept
{
    const double highest = sampleRate * highestFractionOfRate;
    return std::tan (juce::MathConstants<double>::pi * juce::jmin (cutOff, highest) / sampleRate);
}

double OutputLowPass::unwarp (double warped) const noexcept
{
    return std::atan (warped) * sampleRate / juce::MathConstants<double>::pi;
}

void OutputLowPass::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    samplesPerDesign = juce::jmax (1, (int) (sampleRate * secondsPerDesign));
    warpedCutOff.reset (sampleRate, glideSeconds);
    warpedCutOff.setCurrentAndTargetValue (warp (frequency));
    filters.setFrequency (frequency);
    filters.prepare (sampleRate);
}

void OutputLowPass::setFrequency (double newFrequency) noexcept
{
    // The same value again changes nothing (a redesign would still rebuild the filter state).
    if (newFrequency == frequency)
        return;

    frequency = newFrequency;
    warpedCutOff.setTargetValue (warp (newFrequency));

    // Unprepared there is no ramp: the design follows at once.
    if (! warpedCutOff.isSmoothing())
        filters.retuneTo (newFrequency);
}

void OutputLowPass::jumpToFrequency (double newFrequency) noexcept
{
    frequency = newFrequency;
    warpedCutOff.setCurrentAndTargetValue (warp (newFrequency));
    filters.setFrequency (newFrequency);
    filters.updateCoefficients();
    filters.resetFilters();
}

void OutputLowPass::process (float* const* audio, int numAudioChannels, int n, bool settle) noexcept
{
    for (int start = 0; start < n;)
    {
        // While gliding, the design moves on every few samples; otherwise the block goes in one piece.
        int length = n - start;

        if (warpedCutOff.isSmoothing())
        {
            length = juce::jmin (length, samplesPerDesign);
            const double warped = warpedCutOff.skip (length);

            // The last step designs from the knob's own value, exactly as a design without a glide.
            filters.retuneTo (warpedCutOff.isSmoothing() ? unwarp (warped) : frequency);
        }

        float* piece[dspChannels] = {};
        for (int ch = 0; ch < juce::jmin (numAudioChannels, dspChannels); ++ch)
            piece[ch] = audio[ch] + start;

        // A piece that another design follows is rebuilt by retuning: settling it changes nothing.
        start += length;
        filters.process (piece, numAudioChannels, length, settle || start < n);
    }
}
