#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/ParameterIds.h"

// Range, step, skew and default of each parameter, in the parameter's own units. The unit is what
// plugin descriptions and tools show beside a value ("" for a plain number); the parameters
// themselves carry no unit label.
struct ParameterDefinition
{
    const char* id;
    const char* name;
    float minimum, maximum, step, skew, defaultValue;
    const char* unit = "";
};

namespace ParameterDefinitions
{
// The default of RATECRUSH lies below its range on purpose: the parameter clamps it to 0.0075,
// which means "no rate reduction" at every sample rate.
inline constexpr ParameterDefinition wow        { ParameterIds::wow, "WowFX", 0.0f, 30.0f, 0.1f, 0.5f, 0.0f, "ms" };
inline constexpr ParameterDefinition flutter    { ParameterIds::flutter, "FlutterFX", 0.0f, 10.0f, 0.01f, 1.0f, 0.0f };
inline constexpr ParameterDefinition bitCrusher { ParameterIds::bitCrusher, "CrusherFX 2^(16-displayvalue)", 1.0f, 14.0f, 0.01f, 1.0f, 1.0f };
inline constexpr ParameterDefinition rateCrush  { ParameterIds::rateCrush, "RateCrush (DownSampl Freq)", 0.0075f, 1.0f, 0.01f, 5.0f, 0.0f };
inline constexpr ParameterDefinition dryWet     { ParameterIds::dryWet, "DryWetCrush", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f };
inline constexpr ParameterDefinition lowPass    { ParameterIds::lowPass, "Low Pass filter", 30.0f, 22000.0f, 0.1f, 0.33f, 22000.0f, "Hz" };

inline constexpr ParameterDefinition all[] = { wow, flutter, bitCrusher, rateCrush, dryWet, lowPass };
} // namespace ParameterDefinitions

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
