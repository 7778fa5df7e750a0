#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/EditorFace.h"
#include "editor/GeneralSlider.h"
#include "editor/TapeSlider.h"
#include "processor/ParameterLayout.h"

#include <array>

class FerroWreckAudioProcessor;

// A knob for every row of the knob table over a painted cassette, 570 x 400. Every knob is bound to
// its parameter, so the editor keeps no values of its own: a new editor always shows the current
// settings.
class PluginEditor : public juce::AudioProcessorEditor
{
public:
    PluginEditor (FerroWreckAudioProcessor& processorToEdit, juce::AudioProcessorValueTreeState& parameterState);
    ~PluginEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

    static constexpr int editorWidth = 570;
    static constexpr int editorHeight = 400;

private:
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    juce::LookAndFeel* lookFor (KnobLook look) noexcept;

    // Declared before the knobs so that they outlive every component that uses them.
    TapeSlider bitCrushLook { true };
    TapeSlider lowPassLook { false };
    GeneralSlider generalLook;
    GeneralSlider aliasingLook;

    // One knob and its attachment per row of the knob table; each attachment goes before its knob.
    std::array<std::unique_ptr<juce::Slider>, ParameterDefinitions::count> knobs;
    std::array<std::unique_ptr<Attachment>, ParameterDefinitions::count> attachments;

    std::unique_ptr<juce::Drawable> cassetteDrawable;
    juce::SharedResourcePointer<FaceTypefaces> faceTypefaces;  // made once, while any editor is open

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
