#include "editor/PluginEditor.h"

#include "BinaryData.h"
#include "editor/EditorFace.h"
#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

namespace
{
std::unique_ptr<juce::Slider> makeKnob (juce::Component& parent, const char* name,
                                        juce::Slider::TextEntryBoxPosition textBox, juce::Rectangle<int> bounds)
{
    auto knob = std::make_unique<juce::Slider> (name);
    // Each knob lies in front of the ones made before it: that decides which takes a click where they overlap.
    parent.addAndMakeVisible (*knob);
    knob->setRange (0.0, 10.0, 0.0);
    knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob->setTextBoxStyle (textBox, false, 80, 20);
    knob->setBounds (bounds);
    return knob;
}

} // namespace

PluginEditor::PluginEditor (FerroWreckAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameterState)
    : juce::AudioProcessorEditor (processor), audioProcessor (processor), valueTreeState (parameterState)
{
    using Slider = juce::Slider;

    bitCrushSlider      = makeKnob (*this, "BitCrush", Slider::TextBoxBelow, { 104, 107, 176, 160 });
    aliasingCrushSlider = makeKnob (*this, "AliasingCrush", Slider::TextBoxAbove, { 48, 48, 72, 72 });
    dryWetCrushSlider   = makeKnob (*this, "DryWetCrush", Slider::TextBoxAbove, { 48, 160, 64, 88 });
    wowAmountSlider     = makeKnob (*this, "WowAmount", Slider::TextBoxAbove, { 440, 40, 88, 88 });
    flutterAmountSlider = makeKnob (*this, "FlutterAmount", Slider::TextBoxAbove, { 440, 160, 86, 88 });
    lpFilterSlider      = makeKnob (*this, "LPFilter", Slider::TextBoxBelow, { 336, 136, 110, 104 });

    cassetteDrawable = juce::Drawable::createFromImageData (BinaryData::Cassette_png, BinaryData::Cassette_pngSize);

    wowAttachment         = std::make_unique<Attachment> (valueTreeState, ParameterIds::wow, *wowAmountSlider);
    flutterAttachment     = std::make_unique<Attachment> (valueTreeState, ParameterIds::flutter, *flutterAmountSlider);
    bitCrushAttachment    = std::make_unique<Attachment> (valueTreeState, ParameterIds::bitCrusher, *bitCrushSlider);
    rateCrushAttachment   = std::make_unique<Attachment> (valueTreeState, ParameterIds::rateCrush, *aliasingCrushSlider);
    dryWetCrushAttachment = std::make_unique<Attachment> (valueTreeState, ParameterIds::dryWet, *dryWetCrushSlider);
    lowPassAttachment     = std::make_unique<Attachment> (valueTreeState, ParameterIds::lowPass, *lpFilterSlider);

    // The dry/wet, wow and flutter knobs inherit the editor's look.
    setLookAndFeel (&generalLook);
    aliasingCrushSlider->setLookAndFeel (&aliasingLook);
    bitCrushSlider->setLookAndFeel (&bitCrushLook);
    lpFilterSlider->setLookAndFeel (&lowPassLook);

    setSize (editorWidth, editorHeight);
}

PluginEditor::~PluginEditor()
{
    // Attachments go while their knobs exist, and every component lets go of its look before the
    // looks (members declared earlier) are destroyed.
    wowAttachment.reset();
    flutterAttachment.reset();
    bitCrushAttachment.reset();
    rateCrushAttachment.reset();
    dryWetCrushAttachment.reset();
    lowPassAttachment.reset();

    setLookAndFeel (nullptr);
    aliasingCrushSlider->setLookAndFeel (nullptr);
    bitCrushSlider->setLookAndFeel (nullptr);
    lpFilterSlider->setLookAndFeel (nullptr);

    bitCrushSlider.reset();
    aliasingCrushSlider.reset();
    dryWetCrushSlider.reset();
    wowAmountSlider.reset();
    flutterAmountSlider.reset();
    lpFilterSlider.reset();
    cassetteDrawable.reset();
}

void PluginEditor::paint (juce::Graphics& g)
{
    paintEditorFace (g, cassetteDrawable.get());
}
