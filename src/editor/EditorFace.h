#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Everything in the editor that is not a knob: background, cassette picture (when there is one),
// knob labels, dark panel, title tab, bars and credits. It depends on nothing else, so it draws the
// same image whatever the knobs say.
void paintEditorFace (juce::Graphics& g, const juce::Drawable* picture);
