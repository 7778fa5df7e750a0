#pragma once

#include "processor/dsp/DspChannels.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Equal-power blend of the crushed block with the uncrushed copy taken before the crusher.
// Both gains glide over 20 ms so mix moves don't click.
class CrushMixer
{
public:
    static constexpr int numChannels = dspChannels;

    void prepare (double sampleRate, int maxBlockSize);
    void release();

    // Dry gain sqrt(1 - mix), wet gain sqrt(mix), gliding there once prepared.
    void setMix (float newMix) noexcept;

    // The same, with both gains there at once (a fade-in under way ends too).
    void jumpToMix (float newMix) noexcept;

    void storeDry (const float* const* audio, int numAudioChannels, int n) noexcept;

    // audio = wetGain * audio + dryGain * dry; both gains advance by n samples.
    void mixWet (float* const* audio, int numAudioChannels, int n) noexcept;

    float getMix() const noexcept { return mix; }
    const juce::SmoothedValue<float>& getDryGain() const noexcept { return dryGain; }
    const juce::SmoothedValue<float>& getWetGain() const noexcept { return wetGain; }
    const juce::AudioBuffer<float>& getDryBuffer() const noexcept { return dryBuffer; }

private:
    float mix = 0.5f;
    juce::SmoothedValue<float> dryGain { 0.0f };
    juce::SmoothedValue<float> wetGain { 0.0f };
    juce::AudioBuffer<float> dryBuffer;
};
