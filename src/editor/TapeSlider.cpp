/*
 * Draws a reel whose band and pointer both follow sliderPos, so the pointer's tip stays on the
 * band's moving outer edge.
 */
#include "editor/TapeSlider.h"

#include "editor/KnobGeometry.h"

void TapeSlider::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                   float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    const auto knob = KnobGeometry::of (x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle);
    const float bandWidth = startsFull ? 30.0f : 5.0f;
    const float direction = startsFull ? 1.0f : -1.0f;
    const auto disc = knob.discBounds (bandWidth);

    g.setColour (juce::Colours::white);
    g.fillEllipse (disc);

    // The band's outer edge moves in by 5 px (full reel) or out by 5 px (empty reel) over the range.
    g.setColour (juce::Colours::black);
    // The stroke is centred on the disc's edge, so its inner edge moves too. A full reel's band
    // goes from 30 to 20 px, an empty one's from 5 to 15.
    g.drawEllipse (disc, bandWidth - direction * 10.0f * sliderPos);

    // Shifting both ends by this amount keeps the bar's length equal to the radius.
    const float tip = direction * 5.0f * sliderPos;
    g.setColour (juce::Colours::white);
    g.fillPath (knob.pointer (tip - knob.radius, tip));
}

void TapeSlider::drawLabel (juce::Graphics& g, juce::Label& label)
{
    KnobGeometry::drawValueText (g, label, 20.0f);
}
