#pragma once

#include <juce_core/juce_core.h>

#include "processor/ParameterLayout.h"

#include <array>

// One starting sound: its name, a line on what it is for, and a value for every knob in the knob
// table's order (wow, flutter, crush, rate, mix, low-pass), in the knobs' own units.
struct FactoryPreset
{
    const char* name;
    const char* description;
    KnobValues values;
};

// The one table every form's presets are made from: the LV2 description, the .vstpreset files,
// the app's state files and the renderer's --preset.
extern const std::array<FactoryPreset, 12> factoryPresets;

// The preset of that name, whatever its case; nullptr if there is none.
const FactoryPreset* findFactoryPreset (const juce::String& name);

// "Worn Cassette" -> "worn-cassette": the preset's name in file names and URIs.
juce::String presetSlug (const FactoryPreset& preset);
