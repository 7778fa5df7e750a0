/*
 * Draws a knob from one KnobGeometry: disc, then ring, then notch, each over the last, so the
 * order decides what shows.
 */
#include "editor/GeneralSlider.h"

#include "editor/KnobGeometry.h"

void GeneralSlider::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    const auto knob = KnobGeometry::of (x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle);
    const auto disc = knob.discBounds (5.0f);

    g.setColour (juce::Colours::darkgrey);
    g.fillEllipse (disc);

    g.setColour (juce::Colours::lightslategrey);
    g.drawEllipse (disc, 5.0f);

    // Same colour as the disc: it only shows where it crosses the ring.
    g.setColour (juce::Colours::darkgrey);
    // For a 60 x 60 knob the radius is 24.75 and the ring covers 19.75 to 24.75, so a bar from the
    // radius to the centre cuts right through it.
    g.fillPath (knob.pointer (-knob.radius, 0.0f));
}

void GeneralSlider::drawLabel (juce::Graphics& g, juce::Label& label)
{
    KnobGeometry::drawValueText (g, label, 15.0f);
}
