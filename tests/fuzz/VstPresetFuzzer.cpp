// libFuzzer target: arbitrary bytes as a .vstpreset, as the renderer reads one given to --state.

#include "FuzzProcessor.h"
#include "presets/VstPresetFile.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto preset = VstPresetFile::read (data, size);

    if (preset.error.isEmpty() && VstPresetFile::checkPresetState (preset.componentState).isEmpty())
    {
        auto& p = fuzz::processor();
        p.setStateInformation (preset.componentState.getData(), (int) preset.componentState.getSize());
        fuzz::checkProcessor (p);
    }
    return 0;
}
