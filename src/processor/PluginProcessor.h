#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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

// The FerroWreck processor: wow and flutter on one modulated delay line, then the crusher and its
// equal-power blend, then the output low-pass. It owns the DSP units by value and only wires them.
//
// Threads: parameterChanged may run on any thread (the message thread for knobs and restored
// states, the audio thread for host automation). It only publishes values into `pending`; the audio
// thread applies them at the start of the next block, and prepareToPlay applies them too. So the
// audio thread never sees a torn value, and no DSP state is written by two threads.
//
// A change that arrives after preparation but before the first sample (a host's ports or automation
// delivered with its first block, a state restored after activation) sounds from that first sample
// exactly as if it had been made before preparation: it jumps rather than glides. Later changes glide.
class FerroWreckAudioProcessor : public juce::AudioProcessor,
                                 public juce::AudioProcessorValueTreeState::Listener
{
public:
    FerroWreckAudioProcessor();
    ~FerroWreckAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override  { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    // The editor, in a program that links one (the plugin formats, the app and the tests do; the
    // renderer and the Python module do not, and open no window).
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return editorFactory != nullptr; }

    // Called by the editor's code as it loads.
    using EditorFactory = juce::AudioProcessorEditor* (*) (FerroWreckAudioProcessor&);
    static void setEditorFactory (EditorFactory factory) noexcept { editorFactory = factory; }

    int getNumPrograms() override                          { return 1; }
    int getCurrentProgram() override                       { return 0; }
    void setCurrentProgram (int) override                  {}
    const juce::String getProgramName (int) override       { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // setStateInformation, telling whether the data was one of our states (false: nothing changed).
    bool loadState (const void* data, int sizeInBytes);

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // The knob values the DSP state was last set from, in the knob table's order: what the audio
    // thread has taken so far, not what the parameters hold now. Read it on the audio thread, or
    // while no block runs (the soak records it block by block to replay a run).
    const KnobValues& getValuesInEffect() const noexcept { return valuesInEffect; }

    juce::AudioProcessorValueTreeState apvts;

    // Seeds the flutter noise, so two runs over the same audio come out alike (tests and offline
    // tools). Call it while no block is being processed. The plugin keeps its random seed.
    void setNoiseSeed (juce::int64 seed) noexcept { random.setSeed (seed); }

    // Read-only views of the DSP state, for the tests.
    const ModulatedDelay& getTapeDelay() const noexcept           { return tapeDelay; }
    const WowOscillator& getWowOscillator() const noexcept        { return wowOscillator; }
    const juce::SmoothedValue<double>& getWowDepth() const noexcept     { return wowDepth; }
    const juce::SmoothedValue<double>& getFlutterDepth() const noexcept { return flutterDepth; }
    const juce::AudioBuffer<double>& getModulationBuffer() const noexcept { return modulationBuffer; }
    const juce::AudioBuffer<double>& getNoiseBuffer() const noexcept      { return noiseBuffer; }
    const FlutterBandPass& getFlutterBandPass() const noexcept    { return flutterBandPass; }
    const Crusher& getCrusher() const noexcept                    { return crusher; }
    const CrushMixer& getCrushMixer() const noexcept              { return crushMixer; }
    const OutputLowPass& getOutputLowPass() const noexcept        { return outputLowPass; }

private:
    static inline EditorFactory editorFactory = nullptr;

    enum class Ramp { glide, jump };
    void applyPendingSettings (Ramp ramp) noexcept;
    void applyKnob (size_t row, Ramp ramp) noexcept;
    void processChunk (float* const* audio, int numChannels, int n) noexcept;

    ModulatedDelay tapeDelay;
    WowOscillator wowOscillator;
    juce::SmoothedValue<double> wowDepth { 0.0 };
    juce::AudioBuffer<double> modulationBuffer;
    juce::Random random;
    FlutterBandPass flutterBandPass;
    juce::SmoothedValue<double> flutterDepth { 0.0 };
    juce::AudioBuffer<double> noiseBuffer;
    Crusher crusher;
    CrushMixer crushMixer;
    OutputLowPass outputLowPass;

    // Values published by parameterChanged, one per knob, taken by the audio thread (or by
    // prepareToPlay). Until a parameter changes, the DSP state already holds what its default produces.
    std::array<PendingValue<float>, ParameterDefinitions::count> pending;
    KnobValues valuesInEffect {};
    NoiseJump noiseJump;
    bool modulationIsZero = true;  // the modulation buffer holds only zeros
    int preparedBlockSize = 0;     // 0 while unprepared: blocks then pass through untouched
    bool awaitingFirstSample = false; // prepared, and no sample processed since

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FerroWreckAudioProcessor)
};
