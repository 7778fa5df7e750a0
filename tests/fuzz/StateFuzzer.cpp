// libFuzzer target: arbitrary bytes as a saved state, as a host or a state file may hand them over;
// the engine's reader must take each exactly as the plugin's parameters do.

#include "FuzzProcessor.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = fuzz::processor();
    fuzz::loadAndCompare (p, data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));
    fuzz::checkProcessor (p);
    return 0;
}
