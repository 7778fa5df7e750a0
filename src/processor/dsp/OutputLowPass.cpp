#include "processor/dsp/OutputLowPass.h"

#include <cmath>

OutputLowPass::OutputLowPass()
    : coefficients (new juce::dsp::IIR::Coefficients<float> (1, 0, 1, 0))
{
    // Until the first design: JUCE's default pass-through set, and silence.
    resetFilters();
}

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
    design (frequency);
    resetFilters();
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
        design (newFrequency);
}

void OutputLowPass::jumpToFrequency (double newFrequency) noexcept
{
    frequency = newFrequency;
    warpedCutOff.setCurrentAndTargetValue (warp (newFrequency));
    design (newFrequency);
    resetFilters();
}

void OutputLowPass::resetFilters() noexcept
{
    for (auto& filter : filters)
        filter.reset();
}

void OutputLowPass::design (double cutOff) noexcept
{
    designFrequency = cutOff;
    const auto designed = juce::jmin (cutOff, sampleRate * highestFractionOfRate);
    *coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, (float) designed, (float) q);

    for (auto& filter : filters)
        filter.retune (coefficients->getRawCoefficients());
}

void OutputLowPass::run (float* const* audio, int numAudioChannels, int n, bool together) noexcept
{
    const int channels = juce::jmin (numAudioChannels, numChannels);

    for (int start = 0; start < n;)
    {
        // While gliding, the design moves on every few samples; otherwise the block goes in one piece.
        int length = n - start;

        if (warpedCutOff.isSmoothing())
        {
            length = juce::jmin (length, samplesPerDesign);
            const double warped = warpedCutOff.skip (length);

            // The last step designs from the knob's own value, exactly as a design without a glide.
            design (warpedCutOff.isSmoothing() ? unwarp (warped) : frequency);
        }

        const float* c = coefficients->getRawCoefficients();
        if (together && channels == 2)
            Biquad<float>::processPair (filters[0], audio[0] + start, filters[1], audio[1] + start, length, c);
        else
            for (int ch = 0; ch < channels; ++ch)
                filters[(size_t) ch].process (audio[ch] + start, length, c);

        start += length;
    }
}
