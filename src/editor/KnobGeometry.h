#pragma once

#include <juce_graphics/juce_graphics.h>

// What both knob looks share: a disc, a ring round it and a pointer, all centred in the knob's area.
struct KnobGeometry
{
    float centreX, centreY, radius, angle;

    static KnobGeometry of (int x, int y, int width, int height, float sliderPos, float startAngle,
                            float endAngle) noexcept
    {
        return { (float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f,
                 (float) juce::jmin (width, height) * 0.5f * 0.85f - 0.75f,
                 startAngle + sliderPos * (endAngle - startAngle) };
    }

    // The square whose inscribed circle is the disc (and the ring's centre line) for a band width b.
    juce::Rectangle<float> discBounds (float bandWidth) const noexcept
    {
        const float side = 2.0f * radius - bandWidth;
        return { centreX - radius + bandWidth * 0.5f, centreY - radius + bandWidth * 0.5f, side, side };
    }

    // A 5-pixel-wide rounded bar from y = top to y = bottom (pointing up), turned to the value's angle.
    juce::Path pointer (float top, float bottom) const
    {
        juce::Path p;
        p.addRoundedRectangle (-2.5f, top, 5.0f, bottom - top, 1.0f, 1.0f, true, true, true, true);
        p.applyTransform (juce::AffineTransform::rotation (angle).translated (centreX, centreY));
        return p;
    }

    // Value text: the label's font at a fixed height, centred on one line, no frame.
    static void drawValueText (juce::Graphics& g, juce::Label& label, float fontHeight)
    {
        g.setFont (label.getFont().withHeight (fontHeight));
        g.setColour (label.findColour (juce::Label::textColourId));
        g.drawFittedText (label.getText(), label.getLocalBounds(), juce::Justification::centred, 1, 0.0f);
    }
};
