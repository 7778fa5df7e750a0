// libFuzzer target: arbitrary text as the "filterState" value of the standalone app's settings
// file, decoded and restored the way the app does at start-up.

#include "FuzzProcessor.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = fuzz::processor();
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) juce::jmin (size, (size_t) 1 << 20));

    juce::MemoryBlock state;
    if (state.fromBase64Encoding (text) && state.getSize() > 0)
        p.setStateInformation (state.getData(), (int) state.getSize());

    fuzz::checkProcessor (p);
    return 0;
}
