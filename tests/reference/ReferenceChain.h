#pragma once

// The block chain as it stood before it was made faster: every stage a plain loop, one channel
// after the other, the wow sine from std::sin at every sample. The benchmark measures the
// processor against it in the same run, and the equivalence tests hold the processor to it.
// Knob values are applied at the start of the next block, as the processor does.

#include <juce_dsp/juce_dsp.h>

#include "processor/dsp/OutputLowPass.h"

#include <array>
#include <optional>

class ReferenceChain
{
public:
    explicit ReferenceChain (juce::int64 noiseSeed);

    void setWow (float ms) { pendingWow = ms; }
    void setFlutter (float value) { pendingFlutter = value; }
    void setBitCrusher (float value) { pendingBits = value; }
    void setRateCrush (float value) { pendingRate = value; }
    void setDryWet (float value) { pendingMix = value; }
    void setLowPass (float hz) { pendingLowPass = hz; }

    void prepare (double sampleRate, int maxBlock);
    void process (juce::AudioBuffer<float>& buffer);

private:
    void applyPending();
    void processChunk (float* const* audio, int numChannels, int n);

    std::optional<float> pendingWow, pendingFlutter, pendingBits, pendingRate, pendingMix, pendingLowPass;

    // Wow and flutter.
    double samplePeriod = 1.0, phase = 0.0, phaseIncrement = 0.0;
    juce::SmoothedValue<double> wowDepth { 0.0 }, flutterDepth { 0.0 };
    static constexpr int gridLength = 2048;
    juce::AudioBuffer<double> modulationBuffer, noiseBuffer;
    juce::Random random;
    std::array<std::array<double, gridLength>, 2> freshNoise {};
    int gridPosition = 0;
    std::array<double, 6> bandPass {};                          // b0, b1, b2, a0, a1, a2
    std::array<std::pair<double, double>, 2> bandPassState {};  // per channel

    // The tape delay.
    juce::AudioBuffer<float> delayBuffer;
    int delayBufferLength = 0, writePosition = 0;
    double delayRate = 1.0;
    std::array<float, 2> allpassState {};

    // Crusher and mix.
    int holdCounter = 0, holdLength = 1;
    double crushRate = 0.0;
    float rateCrushValue = 0.0075f, levels = 32768.0f, mix = 0.5f;
    std::array<float, 2> heldSamples {};
    juce::SmoothedValue<float> dryGain { 0.0f }, wetGain { 0.0f };
    juce::AudioBuffer<float> dryBuffer;

    // The output low-pass, one per channel, each filtering its channel alone (the processor's
    // filters both channels side by side in one loop, which must change nothing).
    std::array<OutputLowPass, 2> lowPasses;

    int preparedBlockSize = 0;
};
