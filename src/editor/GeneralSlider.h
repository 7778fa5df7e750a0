#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The small knobs: a dark grey disc in a light slate grey ring, with a dark notch for the value.
class GeneralSlider : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
};
