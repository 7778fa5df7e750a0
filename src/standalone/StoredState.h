#pragma once

#include <juce_core/juce_core.h>

// The standalone app keeps the plugin's state in its settings file as "filterState": the text that
// MemoryBlock::toBase64Encoding writes, "<size>.<characters>". JUCE's decoder trusts the size it
// finds there: a negative one throws from the allocation (the app crashed at every start-up with a
// damaged file), a huge one allocates that much. A stored state is a few hundred bytes, so a text
// whose size is not a plain number from 1 to 1 MiB, or that holds characters the encoder never
// writes, is refused before it is decoded.
bool isDecodableStoredState (const juce::String& text);

// At start-up, before the app restores "filterState": a value that isDecodableStoredState refuses
// is copied to "filterStateUnreadable" (kept, not lost) and emptied, so the app starts with its
// defaults. Returns true if it set one aside.
bool setAsideUnreadableStoredState (juce::PropertySet& settings);
