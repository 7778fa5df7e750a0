#pragma once

#include <juce_core/juce_core.h>

#include "processor/ParameterIds.h"

#include <array>
#include <cstdint>
#include <cstddef>
#include <iterator>

// The one knob table. A row holds everything any face of the effect needs to know about one knob:
// the parameter (identifier, name, range, step, skew, default, unit), what the DSP takes per unit,
// the renderer's option and Python's keyword, the LV2 port's symbol, the CLAP parameter's id, and
// where the editor puts the knob and its label. The parameter tree, the processor, the editor, the
// renderer, the Python module, the LV2 ports and description, the CLAP parameters, the presets and
// the validator all read it; the number of knobs comes from it. The rows' order is the parameters'
// order in states, ports and presets.

// An area of the 570 x 400 editor.
struct KnobBox
{
    int x, y, width, height;
};

// The editor's knob looks: the two tape reels, the aliasing knob's grey ring, and the editor's own
// look, which the other knobs take.
enum class KnobLook
{
    editor,
    aliasing,
    crushReel,
    lowPassReel
};

struct ParameterDefinition
{
    // The parameter, as hosts and saved states know it.
    const char* id;
    const char* name;
    float minimum, maximum, step, skew, defaultValue;
    const char* unit;  // shown beside a value ("" for a plain number); the parameter carries none

    // What the DSP takes per unit: WOW's milliseconds and FLUTTER's steps as seconds of delay
    // depth, RATECRUSH as Hz taken off the sample rate; 1 where the value is used as it is.
    double dspPerUnit;

    // The renderer's option ("--wow") and Python's keyword, and the value's name in the help.
    const char* option;
    const char* valueName;

    // The LV2 control port's symbol and the CLAP parameter's id (hosts store both in their
    // sessions: never change them).
    const char* lv2Symbol;
    uint32_t clapId;

    // The editor: the label painted by the knob (its letters' height and box), the knob's
    // component name, area, look, whether its value box sits above it, and its place in the order
    // the knobs are made (a knob lies in front of those made before it).
    const char* label;
    float labelHeight;
    KnobBox labelBox;
    const char* componentName;
    KnobBox bounds;
    KnobLook look;
    bool valueBoxAbove;
    int editorOrder;
};

namespace ParameterDefinitions
{
// The default of RATECRUSH lies below its range on purpose: the parameter clamps it to 0.0075,
// which means "no rate reduction" at every sample rate.
// A row per knob reads as a table.
// clang-format off
inline constexpr ParameterDefinition all[] = {
    { ParameterIds::wow, "WowFX", 0.0f, 30.0f, 0.1f, 0.5f, 0.0f, "ms", 0.001,
      "wow", "MS", "wow", 1, "WOW", 24.0f, { 441, 120, 84, 30 }, "WowAmount", { 440, 40, 88, 88 }, KnobLook::editor, true, 3 },
    { ParameterIds::flutter, "FlutterFX", 0.0f, 10.0f, 0.01f, 1.0f, 0.0f, "", 0.01,
      "flutter", "X", "flutter", 2, "FLUTTER", 24.0f, { 437, 240, 94, 30 }, "FlutterAmount", { 440, 160, 86, 88 }, KnobLook::editor, true, 4 },
    { ParameterIds::bitCrusher, "CrusherFX 2^(16-displayvalue)", 1.0f, 14.0f, 0.01f, 1.0f, 1.0f, "", 1.0,
      "crush", "X", "bitcrusher", 3, "CRUSH!", 45.0f, { 125, 70, 134, 30 }, "BitCrush", { 104, 107, 176, 160 }, KnobLook::crushReel, false, 0 },
    { ParameterIds::rateCrush, "RateCrush (DownSampl Freq)", 0.0075f, 1.0f, 0.01f, 5.0f, 0.0f, "", 40000.0,
      "rate", "X", "ratecrush", 4, "ALIASING", 24.0f, { 37, 116, 94, 32 }, "AliasingCrush", { 48, 48, 72, 72 }, KnobLook::aliasing, true, 1 },
    { ParameterIds::dryWet, "DryWetCrush", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, "", 1.0,
      "mix", "X", "drywetcrush", 5, "D/W", 24.0f, { 43, 240, 70, 30 }, "DryWetCrush", { 48, 160, 64, 88 }, KnobLook::editor, true, 2 },
    { ParameterIds::lowPass, "Low Pass filter", 30.0f, 22000.0f, 0.1f, 0.33f, 22000.0f, "Hz", 1.0,
      "lowpass", "HZ", "lowpass", 6, "LP", 40.0f, { 331, 73, 102, 30 }, "LPFilter", { 336, 136, 110, 104 }, KnobLook::lowPassReel, false, 5 },
};
// clang-format on

inline constexpr size_t count = std::size (all);

// Rows by name, for the code that treats one knob in its own way.
enum Row : size_t
{
    wowRow,
    flutterRow,
    bitCrusherRow,
    rateCrushRow,
    dryWetRow,
    lowPassRow
};

inline constexpr const ParameterDefinition& wow = all[wowRow];
inline constexpr const ParameterDefinition& flutter = all[flutterRow];
inline constexpr const ParameterDefinition& bitCrusher = all[bitCrusherRow];
inline constexpr const ParameterDefinition& rateCrush = all[rateCrushRow];
inline constexpr const ParameterDefinition& dryWet = all[dryWetRow];
inline constexpr const ParameterDefinition& lowPass = all[lowPassRow];

constexpr bool sameText (const char* a, const char* b)
{
    for (; *a != 0 || *b != 0; ++a, ++b)
        if (*a != *b)
            return false;
    return true;
}

static_assert (sameText (wow.id, "WOW") && sameText (flutter.id, "FLUTTER") && sameText (bitCrusher.id, "BITCRUSHER")
                   && sameText (rateCrush.id, "RATECRUSH") && sameText (dryWet.id, "DRYWETCRUSH")
                   && sameText (lowPass.id, "LOWPASS"),
               "every named row is the knob it is named after");

// The row of a parameter identifier; `count` for none.
inline size_t rowOf (const juce::String& id) noexcept
{
    for (size_t i = 0; i < count; ++i)
        if (id == all[i].id)
            return i;
    return count;
}
}  // namespace ParameterDefinitions

// One value per knob, in the table's order.
using KnobValues = std::array<float, ParameterDefinitions::count>;

// A value for every knob, and no fewer: a knob added to the table must be given one everywhere.
template <typename... Values> constexpr KnobValues knobValues (Values... values)
{
    static_assert (sizeof...(Values) == ParameterDefinitions::count, "one value for every knob in the table");
    return { { (float) values... } };
}
