#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "processor/ParameterLayout.h"

#include <optional>

// The saved state of the six knobs, read and written without a plugin around it: the blob hosts,
// the app, presets and the renderer pass around (a little-endian magic number, the text's length,
// then the XML text and a zero byte), and the values a set of the effect's parameters ends up
// holding from it. The plugin's parameters and the renderer's engine both start from here, so a
// state sounds the same in every face.
namespace KnobState
{
// The state's element: "<FerroWreck>" with a "<PARAM id=... value=...>" per knob.
inline constexpr const char* stateType = "FerroWreck";

// The blob around an XML document.
void writeBlob (const juce::XmlElement& xml, juce::MemoryBlock& blob);

// The document a blob holds, as a tree; invalid for anything that is not one of our states
// (damaged, hostile, too short, another plugin's). The text is checked before it is parsed.
juce::ValueTree readTree (const void* data, int sizeInBytes);

// The values a fresh set of parameters holds: each knob's default, clamped into its range.
KnobValues defaults() noexcept;

// What a knob's parameter holds once a host sets it to `value` (in the knob's own units): clamped
// into the range and snapped to the step, by the parameter's own arithmetic.
float setByHost (size_t row, float value) noexcept;

// The values a set of parameters holding `current` holds after loading the state: each element
// naming a knob sets it, in document order (the last wins); one without a value sets the default,
// one whose value is no finite number sets the knob's value in `current`. Nothing if the blob is
// not one of our states.
std::optional<KnobValues> read (const void* data, int sizeInBytes, const KnobValues& current);

// The state a set of parameters holding `values` saves, byte for byte.
void write (const KnobValues& values, juce::MemoryBlock& blob);
}  // namespace KnobState
