#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/ParameterLayout.h"
#include "processor/TapeEngine.h"

// The FerroWreck plugin: the knobs as parameters a host can automate and save, around one
// TapeEngine that makes the sound. Each parameter change is handed to the engine as it comes
// (parameterChanged may run on any thread; the engine only publishes it for the audio thread).
class FerroWreckAudioProcessor : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener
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
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    // The editor, in a program that links one (the plugin formats, the app and the tests do).
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return editorFactory != nullptr; }

    // Called by the editor's code as it loads.
    using EditorFactory = juce::AudioProcessorEditor* (*) (FerroWreckAudioProcessor&);
    static void setEditorFactory (EditorFactory factory) noexcept { editorFactory = factory; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // The one program hosts list (JUCE's VST3 publishes it): named, so no host shows a blank entry.
    const juce::String getProgramName (int index) override { return index == 0 ? "Defaults" : juce::String(); }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // setStateInformation, telling whether the data was one of our states (false: nothing changed).
    bool loadState (const void* data, int sizeInBytes);

    // Turns every knob to its value, as a host's parameter changes would (a preset, say).
    void setKnobs (const KnobValues& values);

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // While one is alive on a thread, parameter changes announced on that thread reach the
    // parameters' other listeners (the saved state, the editor) but not the engine. For a wrapper
    // that gave the engine the value itself on the audio thread (without the listeners' locks) and
    // announces it later on the main thread: by then the audio thread may have given a newer one.
    class ListenersOnly
    {
    public:
        ListenersOnly() noexcept { active = true; }
        ~ListenersOnly() noexcept { active = false; }
        ListenersOnly (const ListenersOnly&) = delete;
        ListenersOnly& operator= (const ListenersOnly&) = delete;

    private:
        friend class FerroWreckAudioProcessor;
        static inline thread_local bool active = false;
    };

    juce::AudioProcessorValueTreeState apvts;

    // The sound itself: tests and tools read its state and seed its noise (while no block runs).
    TapeEngine& getEngine() noexcept { return engine; }
    const TapeEngine& getEngine() const noexcept { return engine; }

private:
    static inline EditorFactory editorFactory = nullptr;

    TapeEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FerroWreckAudioProcessor)
};

// The parameter tree the knob table describes.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
