#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/EditorFace.h"
#include "editor/GeneralSlider.h"
#include "editor/TapeSlider.h"

class FerroWreckAudioProcessor;

// Six knobs over a painted cassette, 570 x 400. Every knob is bound to its parameter, so the editor
// keeps no values of its own: a new editor always shows the current settings.
class PluginEditor : public juce::AudioProcessorEditor
{
public:
    PluginEditor (FerroWreckAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameterState);
    ~PluginEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

    static constexpr int editorWidth = 570;
    static constexpr int editorHeight = 400;

private:
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    FerroWreckAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& valueTreeState;

    std::unique_ptr<Attachment> wowAttachment;
    std::unique_ptr<Attachment> flutterAttachment;
    std::unique_ptr<Attachment> bitCrushAttachment;
    std::unique_ptr<Attachment> rateCrushAttachment;
    std::unique_ptr<Attachment> dryWetCrushAttachment;
    std::unique_ptr<Attachment> lowPassAttachment;

    // Declared before the knobs so that they outlive every component that uses them.
    TapeSlider bitCrushLook { true };
    TapeSlider lowPassLook { false };
    GeneralSlider generalLook;
    GeneralSlider aliasingLook;

    std::unique_ptr<juce::Slider> bitCrushSlider;
    std::unique_ptr<juce::Slider> aliasingCrushSlider;
    std::unique_ptr<juce::Slider> dryWetCrushSlider;
    std::unique_ptr<juce::Slider> wowAmountSlider;
    std::unique_ptr<juce::Slider> flutterAmountSlider;
    std::unique_ptr<juce::Slider> lpFilterSlider;

    std::unique_ptr<juce::Drawable> cassetteDrawable;
    juce::SharedResourcePointer<FaceTypefaces> faceTypefaces;  // made once, while any editor is open

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
