#pragma once

#include <juce_core/juce_core.h>

// Reading what a user names, without blocking or reading without bound: shared by the renderer
// (audio files and --state) and the app (Options > Load a saved state...).

// No saved state comes near this many bytes (a state is a few hundred).
inline constexpr juce::int64 largestStateFile = 1 << 20;

// Why `file` cannot be read as a plain file (it is missing, a folder, a pipe, a device or a
// socket), or empty. Reading a pipe or a device would block or never end.
juce::String whyNotARegularFile (const juce::File& file);

// Reads a whole regular file of at most `largest` bytes. Returns an error (without the file's
// name) or empty.
juce::String readSmallFile (const juce::File& file, juce::int64 largest, juce::MemoryBlock& bytes);

// The system's text for the last failed call (errno), for messages.
juce::String lastSystemError();
