#include "editor/PluginEditor.h"

#include "BinaryData.h"
#include "editor/EditorFace.h"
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

}  // namespace

PluginEditor::PluginEditor (FerroWreckAudioProcessor& processorToEdit,
                            juce::AudioProcessorValueTreeState& parameterState)
    : juce::AudioProcessorEditor (processorToEdit)
{
    // In the table's editor order: each knob lies in front of the ones made before it, which decides
    // which takes a click where they overlap (the aliasing and dry/wet knobs over the crush reel,
    // the low-pass reel over the flutter knob).
    std::array<size_t, ParameterDefinitions::count> order {};
    for (size_t row = 0; row < order.size(); ++row)
        order[(size_t) ParameterDefinitions::all[row].editorOrder] = row;

    for (const auto row : order)
    {
        const auto& knob = ParameterDefinitions::all[row];
        knobs[row] = makeKnob (*this, knob.componentName,
                               knob.valueBoxAbove ? juce::Slider::TextBoxAbove : juce::Slider::TextBoxBelow,
                               { knob.bounds.x, knob.bounds.y, knob.bounds.width, knob.bounds.height });
        attachments[row] = std::make_unique<Attachment> (parameterState, knob.id, *knobs[row]);

        // The knobs with the editor's look inherit it.
        if (knob.look != KnobLook::editor)
            knobs[row]->setLookAndFeel (lookFor (knob.look));
    }

    cassetteDrawable = juce::Drawable::createFromImageData (BinaryData::Cassette_png, BinaryData::Cassette_pngSize);

    setLookAndFeel (&generalLook);
    setSize (editorWidth, editorHeight);
}

PluginEditor::~PluginEditor()
{
    // Attachments go while their knobs exist, and every component lets go of its look before the
    // looks (members declared earlier) are destroyed.
    for (auto& attachment : attachments)
        attachment.reset();

    setLookAndFeel (nullptr);
    for (auto& knob : knobs)
    {
        knob->setLookAndFeel (nullptr);
        knob.reset();
    }
    cassetteDrawable.reset();
}

juce::LookAndFeel* PluginEditor::lookFor (KnobLook look) noexcept
{
    switch (look)
    {
        case KnobLook::aliasing:
            return &aliasingLook;
        case KnobLook::crushReel:
            return &bitCrushLook;
        case KnobLook::lowPassReel:
            return &lowPassLook;
        case KnobLook::editor:
            break;
    }
    return &generalLook;
}

void PluginEditor::paint (juce::Graphics& g)
{
    paintEditorFace (g, cassetteDrawable.get());
}

namespace
{
// Linked in, the editor is the processor's: registered as these objects load, before any
// processor asks for it.
const bool editorRegistered = []
{
    FerroWreckAudioProcessor::setEditorFactory ([] (FerroWreckAudioProcessor& processor) -> juce::AudioProcessorEditor*
                                                { return new PluginEditor (processor, processor.apvts); });
    return true;
}();
}  // namespace
