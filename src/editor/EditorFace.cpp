/*
 * Paints the editor's fixed picture back to front, so each layer covers what was drawn before it.
 * faceTexts builds the lettering, knob labels first and title last, with fonts from FaceTypefaces,
 * which loads an embedded typeface only for a name the system lacks. paintEditorFace relies on
 * that order: it draws all texts but the last, then the panel and the tab, and the title on top of
 * the tab.
 */
#include "editor/EditorFace.h"

#include "BinaryData.h"
#include "processor/ParameterLayout.h"

namespace
{
namespace Palette
{
const juce::Colour background { 0xff4c4c4c };
const juce::Colour panel { 0xff40453e };
const juce::Colour title { 0xffd9a500 };
const juce::Colour lightBar { 0xffd5d5d5 };
const juce::Colour darkBar { 0xffa0a0a0 };
}  // namespace Palette

juce::Font defaultSans (float height)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::plain);
}

juce::Font faceFont (const char* typefaceName, const juce::Typeface::Ptr& standIn, float height)
{
    return standIn != nullptr ? juce::Font (standIn).withHeight (height)
                              : juce::Font (typefaceName, height, juce::Font::bold);
}

const juce::Rectangle<int> titleBox { 133, 24, 291, 30 };
}  // namespace

FaceTypefaces::FaceTypefaces()
{
    const auto installed = juce::Font::findAllTypefaceNames();

    if (! installed.contains ("Impact"))
        impactStandIn = juce::Typeface::createSystemTypefaceFor (BinaryData::BebasNeueBold_otf,
                                                                 (size_t) BinaryData::BebasNeueBold_otfSize);
    if (! installed.contains ("Ink Free"))
        inkFreeStandIn = juce::Typeface::createSystemTypefaceFor (BinaryData::ComicNeueBold_otf,
                                                                  (size_t) BinaryData::ComicNeueBold_otfSize);
}

std::vector<FaceText> faceTexts (const FaceTypefaces& typefaces)
{
    std::vector<FaceText> texts;

    // Each knob's label stands by it, where the knob table puts it.
    for (const auto& knob : ParameterDefinitions::all)
        texts.push_back ({ juce::translate (knob.label),
                           faceFont ("Impact", typefaces.impactStandIn, knob.labelHeight),
                           { knob.labelBox.x, knob.labelBox.y, knob.labelBox.width, knob.labelBox.height } });

    // The title must stay last: paintEditorFace takes it with back() and ends its label loop one
    // short of the end, so a text appended after it would be drawn as the title.
    texts.push_back (
        { juce::translate ("FERRO WRECK"), faceFont ("Ink Free", typefaces.inkFreeStandIn, 39.3f), titleBox });
    return texts;
}

juce::String versionText()
{
    return juce::translate ("Version:") + " " + JucePlugin_VersionString;
}

void paintEditorFace (juce::Graphics& g, const juce::Drawable* picture)
{
    // A null picture is allowed: this fill is then the whole backdrop.
    g.fillAll (Palette::background);

    // Stretched to 568 wide: the editor's two rightmost columns keep the background.
    if (picture != nullptr)
        picture->drawWithin (g, { 0.0f, 0.0f, 568.0f, 400.0f }, juce::RectanglePlacement::stretchToFit, 1.0f);

    const juce::SharedResourcePointer<FaceTypefaces> typefaces;
    const auto texts = faceTexts (*typefaces);
    const auto& title = texts.back();

    g.setColour (juce::Colours::white);
    for (auto text = texts.begin(); text != texts.end() - 1; ++text)
    {
        g.setFont (text->font);
        g.drawText (text->text, text->box, juce::Justification::centred, true);
    }

    // The 3-pixel outline is centred on this edge, so it reaches 1.5 pixels outside: the panel
    // covers x from 125.5 to 439.5.
    const juce::Rectangle<float> panel { 127.0f, 107.0f, 311.0f, 134.0f };
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (panel, 10.0f);
    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (panel, 10.0f, 3.0f);

    // The title tab's top lies above the editor, so it hangs from the top edge with rounded lower corners.
    const juce::Rectangle<float> tab { 135.0f, -38.0f, 302.0f, 101.0f };
    // The tab's bottom edge is at -38 + 101 = 63, which keeps the title's box (y 24 to 54) and the
    // thin rule at y = 50 inside it.
    g.setColour (juce::Colours::white);
    g.fillRoundedRectangle (tab, 10.0f);
    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (tab, 10.0f, 2.0f);
    g.fillRect (155, 50, 259, 1);

    g.setColour (Palette::title);
    g.setFont (title.font);
    g.drawText (title.text, title.box, juce::Justification::centred, true);

    g.setColour (Palette::lightBar);
    g.fillRect (261, 142, 91, 5);
    g.fillRect (293, 160, 32, 5);
    g.setColour (Palette::darkBar);
    g.fillRect (272, 190, 64, 4);
    g.fillRect (285, 216, 43, 4);

    g.setColour (juce::Colours::white);
    g.setFont (defaultSans (18.0f).withExtraKerningFactor (0.053f));
    g.drawText ("Brevak", juce::Rectangle<int> (3, 344, 200, 30), juce::Justification::centredLeft, true);

    g.setFont (defaultSans (15.0f));
    g.drawText (juce::translate ("coded at Vellamar"), juce::Rectangle<int> (269, 368, 317, 30),
                juce::Justification::centred, true);

    g.setFont (defaultSans (17.0f));
    g.drawText (versionText(), versionBox, juce::Justification::centredLeft, true);
}
