#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Everything in the editor that is not a knob: background, cassette picture (when there is one),
// knob labels (from the knob table), dark panel, title tab, bars and credits. It depends on no knob's
// value, so it draws the same image whatever the knobs say.
void paintEditorFace (juce::Graphics& g, const juce::Drawable* picture);

// The face is lettered in "Impact" (knob labels) and "Ink Free" (title). Where the system lacks one
// of them (Linux has neither), a free typeface of the same character, embedded in the program,
// stands in: Bebas Neue Bold for Impact (tall, condensed, heavy capitals), Comic Neue Bold for Ink Free
// (a casual hand). Created once, shared by every editor that is open.
struct FaceTypefaces
{
    FaceTypefaces();

    juce::Typeface::Ptr impactStandIn, inkFreeStandIn;  // null where the system has the typeface
};

// A text the face paints in one of those two typefaces, with its box.
struct FaceText
{
    juce::String text;
    juce::Font font;
    juce::Rectangle<int> box;
};

std::vector<FaceText> faceTexts (const FaceTypefaces& typefaces);

// The build's own version as the face shows it, so a user reporting a problem reads the right one.
juce::String versionText();
inline const juce::Rectangle<int> versionBox { 3, 368, 200, 30 };
