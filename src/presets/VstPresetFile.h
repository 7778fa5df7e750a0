#pragma once

#include <juce_core/juce_core.h>

// The VST3 preset file (.vstpreset): a header naming the plugin's class, the component's state as
// our VST3 saves it, the preset's name as meta information, and a list of those chunks.
namespace VstPresetFile
{
// FerroWreck's VST3 component class, as the header spells it (32 hex digits).
juce::String classId();

// A preset file holding `componentState` (what getStateInformation writes) under `name`.
juce::MemoryBlock write (const juce::MemoryBlock& componentState, const juce::String& name);

struct Contents
{
    juce::MemoryBlock componentState;
    juce::String error;  // empty when the file is a FerroWreck preset; else why not
};

// Reads a preset file. Refuses, with the reason, what is not a .vstpreset, a preset of another
// plugin, and a file whose chunks do not fit inside it. Does not judge the state itself.
Contents read (const void* data, size_t size);

// Why the state a preset file holds cannot be a preset of ours (a value outside its knob's range,
// or not our state at all); empty when it can.
juce::String checkPresetState (const juce::MemoryBlock& componentState);

// Whether the bytes start as a preset file does: for telling one from a state file.
bool looksLikePresetFile (const void* data, size_t size) noexcept;
}  // namespace VstPresetFile
