// The LV2 plugin: the processor behind stereo audio ports, one control port per parameter, a latency
// report and the state extension. No DSP here: ports are handed to the processor as they are.

#include "formats/common/HostEventLoop.h"
#include "formats/lv2/Lv2Features.h"
#include "formats/lv2/Lv2Ports.h"
#include "processor/PluginProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstring>

namespace
{
// The largest block the host announces through its options, if it does.
int announcedBlockLength (const LV2_Feature* const* features, const LV2_URID_Map& map)
{
    const auto* options = lv2FeatureData<const LV2_Options_Option> (features, LV2_OPTIONS__options);
    const auto intType = map.map (map.handle, LV2_ATOM__Int);
    const LV2_URID keys[] = { map.map (map.handle, LV2_BUF_SIZE__maxBlockLength),
                              map.map (map.handle, LV2_BUF_SIZE__nominalBlockLength) };

    for (const auto key : keys)
        for (auto* o = options; o != nullptr && o->key != 0; ++o)
            if (o->key == key && o->type == intType && o->size == sizeof (int32_t))
                if (const auto value = *static_cast<const int32_t*> (o->value); value > 0)
                    return value;

    return 0;
}

class Lv2Plugin
{
public:
    // Without the host's URID map (lv2apply has none) the plugin runs, but has no state to save.
    Lv2Plugin (double rate, const LV2_URID_Map* map, int blockLength)
        : sampleRate (rate)
        , maxBlockLength (blockLength > 0 ? blockLength : 4096)
        , stringType (map != nullptr ? map->map (map->handle, LV2_ATOM__String) : 0)
        , stateKey (map != nullptr ? map->map (map->handle, Lv2Ports::stateKeyUri.c_str()) : 0)
    {
        for (uint32_t i = 0; i < Lv2Ports::numControls; ++i)
        {
            parameters[i] = dynamic_cast<juce::AudioParameterFloat*> (
                processor.apvts.getParameter (ParameterDefinitions::all[i].id));
            jassert (parameters[i] != nullptr);

            // A port that still holds what the parameter holds changes nothing, so a host that
            // restores only our state (as sessions saved before the control ports did) keeps it.
            appliedValues[i] = parameters[i]->get();
        }
    }

    void connect (uint32_t port, void* data) noexcept
    {
        if (port < Lv2Ports::firstControl)
            audio[port] = static_cast<float*> (data);
        else if (Lv2Ports::isControl (port))
            controls[port - Lv2Ports::firstControl] = static_cast<const float*> (data);
        else if (port == Lv2Ports::latency)
            latency = static_cast<float*> (data);
    }

    void activate()
    {
        processor.setRateAndBufferSizeDetails (sampleRate, maxBlockLength);
        processor.prepareToPlay (sampleRate, maxBlockLength);
    }

    void deactivate() { processor.releaseResources(); }

    void run (uint32_t numSamples) noexcept
    {
        if (latency != nullptr)
            *latency = 0.0f;

        applyControlPorts();

        if (audio[Lv2Ports::inLeft] == nullptr || audio[Lv2Ports::inRight] == nullptr
            || audio[Lv2Ports::outLeft] == nullptr || audio[Lv2Ports::outRight] == nullptr)
            return;

        // The processor works in place on the output ports (which may be the input ports too).
        float* outputs[2] = { audio[Lv2Ports::outLeft], audio[Lv2Ports::outRight] };

        for (uint32_t c = 0; c < 2; ++c)
            if (outputs[c] != audio[Lv2Ports::inLeft + c])
                std::memmove (outputs[c], audio[Lv2Ports::inLeft + c], sizeof (float) * numSamples);

        buffer.setDataToReferTo (outputs, 2, (int) numSamples);
        processor.processBlock (buffer, midi);
    }

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle)
    {
        if (stateKey == 0)
            return LV2_STATE_ERR_NO_FEATURE;

        juce::MemoryBlock block;
        processor.getStateInformation (block);
        const auto text = block.toBase64Encoding();

        return store (handle, stateKey, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, stringType,
                      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        if (stateKey == 0)
            return LV2_STATE_ERR_NO_FEATURE;

        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const auto* data = retrieve (handle, stateKey, &size, &type, &flags);

        if (data == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;
        if (type != stringType)
            return LV2_STATE_ERR_BAD_TYPE;

        const auto* text = static_cast<const char*> (data);
        juce::MemoryBlock block;
        if (! block.fromBase64Encoding (juce::String::fromUTF8 (text, (int) strnlen (text, size))))
            return LV2_STATE_ERR_UNKNOWN;

        return processor.loadState (block.getData(), (int) block.getSize()) ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
    }

private:
    // A control port that moved since the last block sets its parameter, as host automation does
    // in the other formats: the value is clamped and snapped by the parameter, and the processor
    // hears of it through its listener (which only publishes it for the next block).
    void applyControlPorts() noexcept
    {
        for (uint32_t i = 0; i < Lv2Ports::numControls; ++i)
        {
            if (controls[i] == nullptr)
                continue;

            const float value = *controls[i];

            if (value == appliedValues[i] || ! std::isfinite (value))
                continue;

            appliedValues[i] = value;
            auto& parameter = static_cast<juce::AudioProcessorParameter&> (*parameters[i]);
            const float normalised = parameters[i]->convertTo0to1 (value);
            parameter.setValue (normalised);
            parameter.sendValueChangedMessageToListeners (normalised);
        }
    }

    // JUCE's message manager, with no thread of its own: an instance without our UI starts no
    // thread, opens no display and never wakes (its parameter state reaches its value tree when
    // the state is saved, and nothing else it does waits for a message). While our UI is open, the
    // host's idle callback runs JUCE's messages (HostEventLoop in the UI).
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    FerroWreckAudioProcessor processor;
    std::array<juce::AudioParameterFloat*, Lv2Ports::numControls> parameters {};
    std::array<float, Lv2Ports::numControls> appliedValues {};
    std::array<const float*, Lv2Ports::numControls> controls {};
    std::array<float*, 4> audio {};
    float* latency = nullptr;

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    const double sampleRate;
    const int maxBlockLength;
    const LV2_URID stringType, stateKey;
};

Lv2Plugin* self (LV2_Handle handle)
{
    return static_cast<Lv2Plugin*> (handle);
}

const LV2_State_Interface stateInterface {
    [] (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
    { return self (h)->save (store, handle); },
    [] (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
        const LV2_Feature* const*) { return self (h)->restore (retrieve, handle); }
};

const LV2_Descriptor descriptor {
    Lv2Ports::pluginUri,
    [] (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) -> LV2_Handle
    {
        const auto* map = lv2FeatureData<const LV2_URID_Map> (features, LV2_URID__map);
        return new Lv2Plugin (rate, map, map != nullptr ? announcedBlockLength (features, *map) : 0);
    },
    [] (LV2_Handle h, uint32_t port, void* data) { self (h)->connect (port, data); },
    [] (LV2_Handle h) { self (h)->activate(); },
    [] (LV2_Handle h, uint32_t n) { self (h)->run (n); },
    [] (LV2_Handle h) { self (h)->deactivate(); },
    [] (LV2_Handle h) { delete self (h); },
    [] (const char* uri) -> const void*
    { return std::strcmp (uri, LV2_STATE__interface) == 0 ? &stateInterface : nullptr; }
};
}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
