// The editor: knob layout and bindings, painting, the two knob looks, and interaction.

#include <gtest/gtest.h>

#include "BinaryData.h"
#include "Fixtures.h"
#include "processor/ParameterLayout.h"
#include "editor/EditorFace.h"
#include "editor/GeneralSlider.h"
#include "editor/PluginEditor.h"
#include "editor/TapeSlider.h"

using namespace fixtures;

namespace
{
// Opaque colours compared exactly with painted pixels, so the points tested against them must lie
// away from anti-aliased edges.
const juce::Colour background { 0xff4c4c4c };
const juce::Colour panelColour { 0xff40453e };

// Looks through the editor's direct children for a slider of that name. A missing name throws,
// which fails the test with a message instead of handing back a null pointer. The reference is
// valid for as long as the editor lives.
juce::Slider& knob (juce::Component& editor, const juce::String& name)
{
    for (auto* child : editor.getChildren())
        if (child->getName() == name)
            if (auto* slider = dynamic_cast<juce::Slider*> (child))
                return *slider;
    throw std::runtime_error ("no knob named " + name.toStdString());
}

juce::Image paintFace (const juce::Drawable* picture)
{
    // Starts fully transparent and has the editor's size. The picture may be null, in which case
    // the face is painted without it.
    juce::Image image (juce::Image::ARGB, 570, 400, true);
    juce::Graphics g (image);
    paintEditorFace (g, picture);
    return image;
}

std::unique_ptr<juce::Drawable> cassette()
{
    // Decodes the embedded picture into a new drawable owned by the caller. The result is null if
    // decoding fails, so it is asserted before use.
    return juce::Drawable::createFromImageData (BinaryData::Cassette_png, BinaryData::Cassette_pngSize);
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    // Sizes are compared first, because reading a pixel outside an image gives a transparent
    // colour instead of an error.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Counts exact matches. Anti-aliased pixels blend two colours and are not counted, so tests for
// text ask for a modest minimum. The right and bottom edges are exclusive: a box at y 50 with
// height 14 covers rows 50 to 63.
int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt (x, y) == colour ? 1 : 0;
    return count;
}

// Builds a left-button event that can be passed straight to a component's handlers, without a
// window or a real mouse. Positions are relative to the target. The last argument marks the event
// as a drag, and it is true as soon as the position differs from where the button went down.
juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position, juce::Point<float> downAt,
                             int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             juce::ModifierKeys::leftButtonModifier,
             juce::MouseInputSource::defaultPressure,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &target,
             &target,
             now,
             downAt,
             now,
             clicks,
             position != downAt };
}

// The processor is declared before the editor, so it is built first and destroyed last, and the
// editor never outlives it. GoogleTest makes a new fixture for each test, so no settings leak
// between them.
struct EditorFixture : ::testing::Test
{
    RecordingProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditor() };
};
}  // namespace

TEST_F (EditorFixture, IsAFixedSizeWindowOfSixBoundKnobs)
{
    EXPECT_EQ (editor->getWidth(), 570);
    EXPECT_EQ (editor->getHeight(), 400);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_NE (dynamic_cast<PluginEditor*> (editor.get()), nullptr);

    struct Expected
    {
        const char* name;
        const char* parameter;
        juce::Slider::TextEntryBoxPosition textBox;
        juce::Rectangle<int> bounds;
    };
    // In creation order: later knobs lie in front of earlier ones.
    const Expected knobs[] = {
        { "BitCrush", "BITCRUSHER", juce::Slider::TextBoxBelow, { 104, 107, 176, 160 } },
        { "AliasingCrush", "RATECRUSH", juce::Slider::TextBoxAbove, { 48, 48, 72, 72 } },
        { "DryWetCrush", "DRYWETCRUSH", juce::Slider::TextBoxAbove, { 48, 160, 64, 88 } },
        { "WowAmount", "WOW", juce::Slider::TextBoxAbove, { 440, 40, 88, 88 } },
        { "FlutterAmount", "FLUTTER", juce::Slider::TextBoxAbove, { 440, 160, 86, 88 } },
        { "LPFilter", "LOWPASS", juce::Slider::TextBoxBelow, { 336, 136, 110, 104 } },
    };

    // Asserted rather than expected, because the loop below ties each row of the table to a child
    // index.
    ASSERT_EQ (editor->getNumChildComponents(), 6);
    for (int i = 0; i < 6; ++i)
    {
        const auto& expected = knobs[i];
        SCOPED_TRACE (expected.name);
        auto& slider = knob (*editor, expected.name);
        // The child index is also the stacking order, which decides who gets a click where knobs
        // overlap.
        EXPECT_EQ (editor->getIndexOfChildComponent (&slider), i);
        EXPECT_EQ (slider.getBounds(), expected.bounds);
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (slider.getTextBoxPosition(), expected.textBox);
        EXPECT_FALSE (slider.isTextBoxEditable() == false);
        EXPECT_EQ (slider.getTextBoxWidth(), 80);
        EXPECT_EQ (slider.getTextBoxHeight(), 20);

        // Bound: the knob takes the parameter's range and default.
        auto& param = parameter (processor, expected.parameter);
        EXPECT_DOUBLE_EQ (slider.getMaximum(), param.getNormalisableRange().end);
        // The parameter stores its default normalised to 0..1, so it is converted to the knob's
        // units before the comparison.
        EXPECT_DOUBLE_EQ (slider.getDoubleClickReturnValue(), param.convertFrom0to1 (param.getDefaultValue()));
    }

    EXPECT_NE (dynamic_cast<GeneralSlider*> (&editor->getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<TapeSlider*> (&knob (*editor, "BitCrush").getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<TapeSlider*> (&knob (*editor, "LPFilter").getLookAndFeel()), nullptr);
    // The two tape knobs need separate look objects, because whether the reel starts full or empty
    // is fixed when a TapeSlider is constructed.
    EXPECT_NE (&knob (*editor, "BitCrush").getLookAndFeel(), &knob (*editor, "LPFilter").getLookAndFeel());
    auto& aliasingLook = knob (*editor, "AliasingCrush").getLookAndFeel();
    EXPECT_NE (dynamic_cast<GeneralSlider*> (&aliasingLook), nullptr);
    EXPECT_NE (&aliasingLook, &editor->getLookAndFeel());
    // A component without a look of its own uses its parent's, so an identical address shows that
    // these knobs inherit the editor's.
    for (auto* inherits : { "DryWetCrush", "WowAmount", "FlutterAmount" })
        EXPECT_EQ (&knob (*editor, inherits).getLookAndFeel(), &editor->getLookAndFeel()) << inherits;
}

// The first three points lie inside two knobs at once. For example, (110, 112) is within
// AliasingCrush, which ends at x 120 and y 120, and within BitCrush, which starts at (104, 107).
// The later-created knob must win. The last two points lie in a single knob.
TEST_F (EditorFixture, ClicksWhereKnobsOverlapReachTheKnobInFront)
{
    struct Case
    {
        juce::Point<int> at;
        const char* knob;
    };
    const Case cases[] = { { { 110, 112 }, "AliasingCrush" },
                           { { 108, 200 }, "DryWetCrush" },
                           { { 443, 200 }, "LPFilter" },
                           { { 200, 190 }, "BitCrush" },
                           { { 500, 200 }, "FlutterAmount" } };
    // A component that is not visible is skipped by getComponentAt, so without this the lookup
    // would return null.
    editor->setVisible (true);  // as in its window

    for (const auto& c : cases)
    {
        auto* hit = editor->getComponentAt (c.at);
        // The hit may be a part inside a knob, such as its text box, so the loop climbs to the
        // editor's direct child. If the point hits the bare editor, the climb ends in null and the
        // assertion fails.
        while (hit != nullptr && hit->getParentComponent() != editor.get())
            hit = hit->getParentComponent();
        ASSERT_NE (hit, nullptr) << c.knob;
        EXPECT_EQ (hit->getName(), c.knob);
    }
}

TEST_F (EditorFixture, DraggingUpRaisesDoubleClickResetsAndTypedTextApplies)
{
    auto& wow = knob (*editor, "WowAmount");
    // In the knob's own coordinates, below the 20-pixel text box at its top, so the press lands on
    // the dial.
    const juce::Point<float> centre (44.0f, 60.0f);
    // The press has to come first, since the drag is measured from the value and position it
    // records. Y grows downwards, so moving by -40 is a drag upwards.
    wow.mouseDown (mouseEvent (wow, centre, centre));
    wow.mouseDrag (mouseEvent (wow, centre.translated (0.0f, -40.0f), centre));
    wow.mouseUp (mouseEvent (wow, centre.translated (0.0f, -40.0f), centre));
    EXPECT_GT (parameterValue (processor, ParameterIds::wow), 0.0f);

    // A double click restores the default, which for wow is 0.
    wow.mouseDoubleClick (mouseEvent (wow, centre, centre, 2));
    EXPECT_EQ (parameterValue (processor, ParameterIds::wow), 0.0f);

    auto& lowPass = knob (*editor, "LPFilter");
    juce::Label* textBox = nullptr;
    // The text box is a private part of the slider, so it is found as its Label child.
    for (auto* child : lowPass.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            textBox = label;
    ASSERT_NE (textBox, nullptr);
    // Synchronous notification makes the slider take the text before this call returns, so the
    // parameter can be read on the next line.
    textBox->setText ("1234.5", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::lowPass), 1234.5f);
}

TEST_F (EditorFixture, TheAliasingKnobChangesRateCrushAlone)
{
    // Leaves only the changes the knob itself causes in the record. Exactly one entry afterwards
    // means that no other parameter moved along with it.
    processor.changes.clear();
    knob (*editor, "AliasingCrush").setValue (0.5075, juce::sendNotificationSync);
    ASSERT_EQ (processor.changes.size(), 1u);
    EXPECT_EQ (processor.changes[0].id, "RATECRUSH");
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::rateCrush), 0.5075f);
}

// Does not use the fixture, because the values must be set before an editor exists.
TEST (Editor, ShowsCurrentValuesAndOpeningItChangesNothing)
{
    RecordingProcessor processor;
    setParameter (processor, ParameterIds::wow, 12.0f);
    setParameter (processor, ParameterIds::lowPass, 800.0f);
    setParameter (processor, ParameterIds::dryWet, 0.25f);
    // Clears the entries made by the settings above, so anything found at the end came from
    // opening, painting or closing an editor.
    processor.changes.clear();

    for (int i = 0; i < 25; ++i)  // many editors over one processor's life
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        EXPECT_FLOAT_EQ ((float) knob (*editor, "WowAmount").getValue(), 12.0f);
        EXPECT_FLOAT_EQ ((float) knob (*editor, "LPFilter").getValue(), 800.0f);
        EXPECT_FLOAT_EQ ((float) knob (*editor, "DryWetCrush").getValue(), 0.25f);
        // Left untouched above, so this is the default.
        EXPECT_FLOAT_EQ ((float) knob (*editor, "BitCrush").getValue(), 1.0f);
        // The image is thrown away. Taking it forces the editor and its knobs to paint, so
        // painting is also covered by the check that nothing changes.
        editor->createComponentSnapshot (editor->getLocalBounds());
    }
    EXPECT_TRUE (processor.changes.empty());
}

TEST (EditorFace, BackgroundPanelTabAndLabelsAreWhereTheyBelong)
{
    const auto picture = cassette();
    ASSERT_NE (picture, nullptr);

    // The tab, labels and panels must look the same in both runs, since a missing picture may only
    // affect the areas where it would show.
    for (const bool withPicture : { true, false })
    {
        SCOPED_TRACE (withPicture ? "with picture" : "without picture");
        const auto image = paintFace (withPicture ? picture.get() : nullptr);

        // The two rightmost columns stay in the background colour over the full height, even with
        // the picture. Asserting stops at the first wrong pixel instead of reporting up to 800 of
        // them.
        for (int y = 0; y < 400; ++y)
            for (int x : { 568, 569 })
                ASSERT_EQ (image.getPixelAt (x, y), background) << x << "," << y;

        for (const auto& inPanel :
             { juce::Point<int> (140, 230), juce::Point<int> (420, 120), juce::Point<int> (200, 180) })
            EXPECT_EQ (image.getPixelAt (inPanel.x, inPanel.y), panelColour);

        // The title tab hangs from the top edge down to y 63, with rounded lower corners.
        for (int y : { 0, 5, 20, 60 })
            EXPECT_EQ (image.getPixelAt (145, y), juce::Colours::white) << y;
        // The first point is below the tab's lower edge. The second is still above that edge but
        // falls in the part cut away by the rounded left corner.
        EXPECT_NE (image.getPixelAt (145, 66), juce::Colours::white);
        EXPECT_NE (image.getPixelAt (136, 62), juce::Colours::white);
        // The rule under the title.
        EXPECT_GE (countPixels (image, { 150, 50, 270, 1 }, juce::Colours::black), 5);
        EXPECT_GT (countPixels (image, { 133, 24, 291, 26 }, juce::Colour (0xffd9a500)), 30);  // the title

        // Every label puts white text in its box.
        for (const auto& box : { juce::Rectangle<int> (37, 116, 94, 32), juce::Rectangle<int> (43, 240, 70, 30),
                                 juce::Rectangle<int> (437, 240, 94, 30), juce::Rectangle<int> (125, 70, 134, 30),
                                 juce::Rectangle<int> (331, 73, 102, 30), juce::Rectangle<int> (441, 120, 84, 30),
                                 juce::Rectangle<int> (3, 344, 200, 20), juce::Rectangle<int> (3, 375, 200, 20),
                                 juce::Rectangle<int> (269, 375, 299, 20) })
            EXPECT_GT (countPixels (image, box, juce::Colours::white), 10) << box.toString();

        EXPECT_EQ (image.getPixelAt (300, 144), juce::Colour (0xffd5d5d5));  // a bar
        EXPECT_EQ (image.getPixelAt (300, 191), juce::Colour (0xffa0a0a0));
    }

    // The picture shows where nothing else is painted; without it the background does.
    EXPECT_NE (paintFace (picture.get()).getPixelAt (60, 300), background);
    EXPECT_EQ (paintFace (nullptr).getPixelAt (60, 300), background);
}

TEST (EditorFace, LabelsAndTitleFitTheirBoxesAndTheTitleStaysAboveItsRule)
{
    const FaceTypefaces typefaces;
    const auto installed = juce::Font::findAllTypefaceNames();

    // Where the system lacks the face's typefaces, the embedded stand-ins letter it.
    EXPECT_EQ (typefaces.impactStandIn != nullptr, ! installed.contains ("Impact"));
    EXPECT_EQ (typefaces.inkFreeStandIn != nullptr, ! installed.contains ("Ink Free"));
    // (Linux names the family, Windows the family and its style.)
    if (typefaces.impactStandIn != nullptr)
    {
        EXPECT_TRUE (typefaces.impactStandIn->getName().startsWith ("Bebas Neue"))
            << typefaces.impactStandIn->getName();
    }
    if (typefaces.inkFreeStandIn != nullptr)
    {
        EXPECT_TRUE (typefaces.inkFreeStandIn->getName().startsWith ("Comic Neue"))
            << typefaces.inkFreeStandIn->getName();
    }

    // Text wider than its box would be cut short with an ellipsis.
    const auto texts = faceTexts (typefaces);
    ASSERT_EQ (texts.size(), 7u);
    for (const auto& text : texts)
        EXPECT_LE (text.font.getStringWidthFloat (text.text), (float) text.box.getWidth())
            << text.text << " in " << text.font.getTypefaceName() << " at " << text.font.getHeight();

    // The build's version, whole, in the credits' font.
    EXPECT_EQ (versionText(), juce::String ("Version: ") + JucePlugin_VersionString);
    // Leaves room for a longer version number, by measuring the text with three more characters.
    EXPECT_LE (juce::Font (17.0f).getStringWidthFloat (versionText() + ".99"), (float) versionBox.getWidth());

    // No title-coloured pixel on or under the rule at y 50.
    const auto image = paintFace (nullptr);
    // The area covers rows 50 to 63, from the rule down to the tab's lower edge. Any letter
    // reaching below the line would put title-coloured pixels there. The picture is left out so
    // that its colours cannot be counted.
    EXPECT_EQ (countPixels (image, { 133, 50, 291, 14 }, juce::Colour (0xffd9a500)), 0);
}

// Calling paint directly draws the editor's own face without its child components. The knobs do
// change with their values, so a full snapshot would differ; the face behind them must not.
TEST_F (EditorFixture, PaintingDoesNotDependOnKnobValues)
{
    juce::Image before (juce::Image::ARGB, 570, 400, true), after (juce::Image::ARGB, 570, 400, true);
    {
        // The inner scope ends the drawing context before the image is compared.
        juce::Graphics g (before);
        editor->paint (g);
    }
    for (const auto& definition : ParameterDefinitions::all)
        setParameter (processor, definition.id, definition.maximum);
    {
        juce::Graphics g (after);
        editor->paint (g);
    }
    EXPECT_TRUE (sameImage (before, after));
}

namespace
{
// Draws one knob 200 x 200: centre (100, 100), r = 84.25.
juce::Image drawKnob (juce::LookAndFeel& look, float sliderPos, juce::Slider& slider)
{
    juce::Image image (juce::Image::ARGB, 200, 200, true);
    juce::Graphics g (image);
    // Angles run clockwise from 12 o'clock. The sweep from 1.2 pi to 2.8 pi is 288 degrees, and
    // its middle, 2 pi, points straight up, which is where a slider position of 0.5 puts the
    // pointer.
    look.drawRotarySlider (g, 0, 0, 200, 200, sliderPos, juce::MathConstants<float>::pi * 1.2f,
                           juce::MathConstants<float>::pi * 2.8f, slider);
    return image;
}

// The colour at a distance straight above the centre (the pointer never points up).
juce::Colour above (const juce::Image& image, float distance)
{
    // Y grows downwards, so the distance is subtracted. Rounding down picks the row that contains
    // the point: 81.75 gives 18.25 and so row 18.
    return image.getPixelAt (100, (int) std::floor (100.0f - distance));
}
}  // namespace

TEST (KnobLooks, TapeReelBandFollowsTheValue)
{
    const float r = 84.25f;
    struct Case
    {
        bool startsFull;
        float sliderPos, inner, outer;
    };
    // A reel that starts full thins from 30 pixels to 20 as the value rises, and one that starts
    // empty thickens from 5 to 15. At full and 0 the band runs from 54.25 to 84.25 from the
    // centre.
    const Case cases[] = { { true, 0.0f, r - 30.0f, r },
                           { true, 1.0f, r - 25.0f, r - 5.0f },
                           { false, 0.0f, r - 5.0f, r },
                           { false, 1.0f, r - 10.0f, r + 5.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.startsFull ? "full" : "empty") + " at " + juce::String (c.sliderPos));
        TapeSlider look (c.startsFull);
        juce::Slider slider;
        const auto image = drawKnob (look, c.sliderPos, slider);
        // The probes stay 1.5 to 2 pixels away from the band's edges, clear of the anti-aliasing.
        // In the first case they read row 47 for white, rows 44 and 17 for black and row 13 for
        // nothing drawn.
        EXPECT_EQ (above (image, c.inner - 2.0f), juce::Colours::white);
        EXPECT_EQ (above (image, c.inner + 1.5f), juce::Colours::black);
        EXPECT_EQ (above (image, c.outer - 1.5f), juce::Colours::black);
        EXPECT_EQ (above (image, c.outer + 2.0f).getAlpha(), 0);
        // Near the centre the reel is white whatever the band does.
        EXPECT_EQ (above (image, 10.0f), juce::Colours::white);
    }
}

TEST (KnobLooks, GeneralKnobIsADiscInARingWithADarkNotch)
{
    GeneralSlider look;
    juce::Slider slider;
    const auto image = drawKnob (look, 0.5f, slider);  // halfway points straight up
    EXPECT_EQ (image.getPixelAt (100, 140), juce::Colours::darkgrey);
    EXPECT_EQ (image.getPixelAt (100, 182), juce::Colours::lightslategrey);  // the ring, below
    // Just over 87 pixels from the centre, outside the radius of 84.25, so the image is still
    // transparent.
    EXPECT_EQ (image.getPixelAt (100, 187).getAlpha(), 0);
    // At about the same distance the ring is grey below the centre and dark above it, so the
    // difference comes from the pointer and not from the ring.
    EXPECT_EQ (above (image, 81.75f), juce::Colours::darkgrey);  // the notch in the ring, above
    EXPECT_EQ (above (image, 40.0f), juce::Colours::darkgrey);

    // At its minimum the pointer turns to the lower left (1.2 pi clockwise from 12 o'clock).
    const auto minimum = drawKnob (look, 0.0f, slider);
    const float angle = juce::MathConstants<float>::pi * 1.2f;
    // The sine gives the offset to the right and the cosine the offset upwards, hence the minus
    // sign for y. At 1.2 pi they are about -0.588 and -0.809, which puts the notch at (52, 166).
    const int notchX = (int) std::round (100.0f + 81.75f * std::sin (angle));
    const int notchY = (int) std::round (100.0f - 81.75f * std::cos (angle));
    EXPECT_LT (notchX, 100);
    EXPECT_GT (notchY, 100);
    EXPECT_EQ (minimum.getPixelAt (notchX, notchY), juce::Colours::darkgrey);
}

// Both sliders are drawn with the same look at the same position, so the slider's own colours and
// disabled state are what could make the images differ. The comparison is exact, so even a slight
// dimming would fail.
TEST (KnobLooks, DrawingIgnoresColoursEnablementAndHover)
{
    TapeSlider look (true);
    juce::Slider plain, dressed;
    dressed.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    dressed.setColour (juce::Slider::thumbColourId, juce::Colours::green);
    dressed.setEnabled (false);
    EXPECT_TRUE (sameImage (drawKnob (look, 0.3f, plain), drawKnob (look, 0.3f, dressed)));
}

TEST (KnobLooks, ValueTextIsCentredAtTheLooksFontHeight)
{
    // Draws a label through the look and returns the smallest rectangle around its text. The image
    // starts transparent, so alpha shows how much of a pixel the text covers, and the threshold
    // drops faint edges. An empty rectangle means that nothing was drawn.
    const auto inkRows = [] (juce::LookAndFeel& look)
    {
        juce::Label label ({}, "0.50");
        label.setBounds (0, 0, 80, 40);
        label.setJustificationType (juce::Justification::topLeft);  // not consulted
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        juce::Image image (juce::Image::ARGB, 80, 40, true);
        juce::Graphics g (image);
        look.drawLabel (g, label);

        juce::Rectangle<int> ink;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 80; ++x)
                if (image.getPixelAt (x, y).getAlpha() > 128)
                    ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
        return ink;
    };

    TapeSlider tape (false);
    GeneralSlider general;
    const auto tapeInk = inkRows (tape), generalInk = inkRows (general);
    // Both must have ink before going on, since the general look's height is the divisor below.
    ASSERT_FALSE (tapeInk.isEmpty());
    ASSERT_FALSE (generalInk.isEmpty());
    // The font heights are 20 and 15, a ratio of about 1.33. Ink is measured in whole pixels, so
    // the tolerance allows roughly 1.13 to 1.53, which still rules out equal heights.
    EXPECT_NEAR ((float) tapeInk.getHeight() / (float) generalInk.getHeight(), 20.0f / 15.0f, 0.2f);
    // The label is 80 by 40, so centred text has its middle near (40, 20). Text placed at the top
    // left, as the label asks, would miss this.
    EXPECT_NEAR (tapeInk.getCentreX(), 40, 2);
    EXPECT_NEAR (tapeInk.getCentreY(), 20, 2);
    EXPECT_NEAR (generalInk.getCentreX(), 40, 2);
}
