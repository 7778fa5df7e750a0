#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A knob drawn as a tape reel: a white hub wound with a black band whose thickness follows the value.
// A reel that starts full thins as the value rises; one that starts nearly empty fills up.
class TapeSlider : public juce::LookAndFeel_V4
{
public:
    explicit TapeSlider (bool full)
        : startsFull (full)
    {
    }

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;

private:
    const bool startsFull;
};
