#pragma once

// Checks a saved-state blob before JUCE's XML parser sees it. JUCE 7.0.5's parser has two faults
// that a damaged or hostile blob reaches (both found by fuzzing setStateInformation):
// - a text ending in the middle of a multi-byte UTF-8 character makes it read past the end of
//   the text;
// - a processing instruction ("<?...?>") inside an element followed by text makes it loop forever.
// Our own states are ASCII with one XML declaration at the very start, so a blob whose text is not
// valid UTF-8, or that holds "<?" anywhere after that declaration, is none of ours: it is refused.
// The header is read exactly as getXmlFromBinary reads it.
bool isSafeToParseAsState (const void* data, int sizeInBytes) noexcept;
