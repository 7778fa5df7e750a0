#include "processor/dsp/CrushMixer.h"

#include <cmath>

void CrushMixer::prepare (double sampleRate, int maxBlockSize)
{
    dryBuffer.setSize (numChannels, maxBlockSize);
    dryBuffer.clear();

    // 0.02 s as a float, widened: the ramp is 881 steps at 44.1 kHz and 959 at 48 kHz.
    const double rampSeconds = (double) 0.02f;
    wetGain.reset (sampleRate, rampSeconds);
    dryGain.reset (sampleRate, rampSeconds);

    // Every preparation starts the blend at the knob's gains (a ramp under way ends), so a render
    // starts at its own level: no fade-in from silence, whichever preparation of the instance
    // this is (hosts prepare an instance several times before they play).
    jumpToMix (mix);
}

void CrushMixer::release()
{
    dryBuffer.setSize (0, 0);
}

void CrushMixer::setMix (float newMix) noexcept
{
    mix = newMix;
    dryGain.setTargetValue (std::sqrt (1.0f - mix));
    wetGain.setTargetValue (std::sqrt (mix));
}

void CrushMixer::jumpToMix (float newMix) noexcept
{
    mix = newMix;
    dryGain.setCurrentAndTargetValue (std::sqrt (1.0f - mix));
    wetGain.setCurrentAndTargetValue (std::sqrt (mix));
}

void CrushMixer::storeDry (const float* const* audio, int numAudioChannels, int n) noexcept
{
    const int channels = juce::jmin (numAudioChannels, numChannels);

    for (int c = channels - 1; c >= 0; --c)
        dryBuffer.copyFrom (c, 0, audio[c], n);
}

void CrushMixer::mixWet (float* const* audio, int numAudioChannels, int n) noexcept
{
    const int channels = juce::jmin (numAudioChannels, numChannels);
    const float* dry[numChannels] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (numChannels - 1) };

    if (! wetGain.isSmoothing() && ! dryGain.isSmoothing())
    {
        const float wet = wetGain.getTargetValue();
        const float dryLevel = dryGain.getTargetValue();

        // audio * wet, then + dry * dryLevel: each sample rounded as the gliding loop below rounds it.
        for (int c = 0; c < channels; ++c)
        {
            juce::FloatVectorOperations::multiply (audio[c], wet, n);
            juce::FloatVectorOperations::addWithMultiply (audio[c], dry[c], dryLevel, n);
        }

        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const float wet = wetGain.getNextValue();
        const float dryLevel = dryGain.getNextValue();

        for (int c = 0; c < channels; ++c)
            audio[c][i] = audio[c][i] * wet + dry[c][i] * dryLevel;
    }
}
