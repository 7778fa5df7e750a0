// libFuzzer target: arbitrary text as the "filterState" value of the standalone app's settings
// file, checked, decoded and restored the way the app does at start-up.

#include "FuzzProcessor.h"

#include "standalone/StoredState.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The app reads the value through JUCE's settings file parser, which only hands over text.
    const auto* text = reinterpret_cast<const char*> (data);
    const int length = (int) juce::jmin (size, (size_t) 1 << 20);
    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return -1;

    auto& p = fuzz::processor();
    const auto value = juce::String::fromUTF8 (text, length);

    juce::MemoryBlock state;
    if (isDecodableStoredState (value) && state.fromBase64Encoding (value) && state.getSize() > 0)
        fuzz::loadAndCompare (p, state.getData(), (int) state.getSize());

    fuzz::checkProcessor (p);
    return 0;
}
