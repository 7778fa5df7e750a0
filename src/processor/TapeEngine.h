#pragma once

#include "processor/ParameterLayout.h"
#include "processor/PendingValue.h"
#include "processor/dsp/CrushMixer.h"
#include "processor/dsp/Crusher.h"
#include "processor/dsp/FilterPair.h"
#include "processor/dsp/ModulatedDelay.h"
#include "processor/dsp/ModulationSignals.h"
#include "processor/dsp/OutputLowPass.h"
#include "processor/dsp/WowOscillator.h"

#include <array>

// The effect itself, with no plugin around it: wow and flutter on one modulated delay line, then
// the crusher and its equal-power blend, then the output low-pass. It owns the DSP units by value
// and only wires them. The plugin wraps one for hosts; the renderer and the Python module run one
// on its own, with no window, parameter objects or message thread.
//
// Threads: setKnob may run on any thread (the message thread for knobs and restored states, the
// audio thread for host automation). It only publishes the value; the audio thread applies it at
// the start of the next block, and prepare applies it too. So the audio thread never sees a torn
// value, and no DSP state is written by two threads.
//
// A change that arrives after preparation but before the first sample (a host's ports or automation
// delivered with its first block, a state restored after activation) sounds from that first sample
// exactly as if it had been made before preparation: it jumps rather than glides. Later changes glide.
class TapeEngine
{
public:
    // Starts at the knobs' defaults, as a fresh set of parameters holds them.
    TapeEngine() noexcept;

    // One knob's value, in its own units; real-time safe from any thread.
    void setKnob (size_t row, float value) noexcept;

    void prepare (double sampleRate, int maximumExpectedSamplesPerBlock);
    void release();

    // Processes the first min(numChannels, 2) channels in place; further channels are left alone.
    // Unprepared, the audio passes through untouched.
    void process (float* const* audio, int numChannels, int numSamples) noexcept;

    // Seeds the flutter noise, so two runs over the same audio come out alike. Call it while no
    // block is being processed (before prepare, to start the stream from it).
    void setNoiseSeed (juce::int64 seed) noexcept { flutterNoise.setSeed (seed); }

    // The modulation's grid: the wow and flutter of every stretch of this many samples, counted
    // from preparation, come out the same however the host cuts the stream into blocks.
    static constexpr int modulationGridLength = GridNoise::gridLength;

    // The knob values the DSP state was last set from, in the knob table's order: what the audio
    // thread has taken so far, not what was set since. Read it on the audio thread, or while no
    // block runs (the soak records it block by block to replay a run).
    const KnobValues& getValuesInEffect() const noexcept { return valuesInEffect; }

    // Read-only views of the DSP state, for the tests.
    const ModulatedDelay& getTapeDelay() const noexcept { return tapeDelay; }
    const WowOscillator& getWowOscillator() const noexcept { return wowOscillator; }
    const juce::SmoothedValue<double>& getWowDepth() const noexcept { return wowDepth; }
    const juce::SmoothedValue<double>& getFlutterDepth() const noexcept { return flutterDepth; }
    const juce::AudioBuffer<double>& getModulationBuffer() const noexcept { return modulationBuffer; }
    const juce::AudioBuffer<double>& getNoiseBuffer() const noexcept { return noiseBuffer; }
    const FlutterBandPass& getFlutterBandPass() const noexcept { return flutterBandPass; }
    const Crusher& getCrusher() const noexcept { return crusher; }
    const CrushMixer& getCrushMixer() const noexcept { return crushMixer; }
    const OutputLowPass& getOutputLowPass() const noexcept { return outputLowPass; }

private:
    enum class Ramp
    {
        glide,
        jump
    };
    void applyPendingSettings (Ramp ramp) noexcept;
    void applyKnob (size_t row, Ramp ramp) noexcept;
    void processChunk (float* const* audio, int numChannels, int n) noexcept;

    ModulatedDelay tapeDelay;
    WowOscillator wowOscillator;
    juce::SmoothedValue<double> wowDepth { 0.0 };
    juce::AudioBuffer<double> modulationBuffer;
    GridNoise flutterNoise;
    FlutterBandPass flutterBandPass;
    juce::SmoothedValue<double> flutterDepth { 0.0 };
    juce::AudioBuffer<double> noiseBuffer;  // the flutter at each place of the grid's last chunk
    Crusher crusher;
    CrushMixer crushMixer;
    OutputLowPass outputLowPass;

    // Values published by setKnob, one per knob, taken by the audio thread (or by prepare). Until
    // a knob changes, the DSP state already holds what its default produces.
    std::array<PendingValue<float>, ParameterDefinitions::count> pending;
    KnobValues valuesInEffect {};
    bool modulationIsZero = true;      // the modulation buffer holds only zeros
    int preparedBlockSize = 0;         // 0 while unprepared: blocks then pass through untouched
    bool awaitingFirstSample = false;  // prepared, and no sample processed since

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapeEngine)
};
