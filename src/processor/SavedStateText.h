#pragma once

// Checks a saved-state blob before JUCE's XML parser sees it. JUCE 7.0.5's parser has four faults
// that a damaged or hostile blob reaches (all found by fuzzing setStateInformation):
// - a text ending in the middle of a multi-byte UTF-8 character makes it read past the end of
//   the text;
// - a text ending inside a hexadecimal character reference ("&#x41" with no ';') makes it step
//   over the text's end and read on through memory (it hung, or ran for minutes);
// - a processing instruction ("<?...?>") inside an element followed by text makes it loop forever;
// - an unknown entity whose name starts with '<' is parsed again as markup, from a copy where the
//   other faults reach past its end.
// Our own states are ASCII with one XML declaration at the very start, and only the five named
// entities and character references. A blob whose text is not valid UTF-8 (overlong forms
// included: JUCE reads C0 BC as '<'), that ends inside a hexadecimal reference, that holds any
// other entity, or "<?" anywhere after that declaration, is none of ours: it is refused.
// The header is read exactly as getXmlFromBinary reads it.
bool isSafeToParseAsState (const void* data, int sizeInBytes) noexcept;
