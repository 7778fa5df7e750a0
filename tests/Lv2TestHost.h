#pragma once

// A minimal LV2 host for the tests: it instantiates the LV2 plugin through its descriptor (compiled
// into the test binary), owns its port buffers and keeps saved state properties in memory.

#include "formats/lv2/Lv2Ports.h"

#include <juce_events/juce_events.h>

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

namespace fixtures
{
class Lv2TestHost
{
public:
    // In place, the output ports share the input ports' buffers (Ardour, Carla); separate, each
    // port has its own (lv2apply, jalv).
    enum class Buffers
    {
        inPlace,
        separate
    };

    explicit Lv2TestHost (double rate = 48000.0, int maxBlock = 512, Buffers buffersIn = Buffers::inPlace)
        : buffers (buffersIn)
    {
        controls.fill (0.0f);
        for (uint32_t i = 0; i < Lv2Ports::numControls; ++i)
            controls[i] = ParameterDefinitions::all[i].defaultValue < ParameterDefinitions::all[i].minimum
                              ? ParameterDefinitions::all[i].minimum
                              : ParameterDefinitions::all[i].defaultValue;

        for (auto& channel : audio)
            channel.assign ((size_t) maxBlock, 0.0f);
        for (auto& channel : inputs)
            channel.assign ((size_t) maxBlock, 0.0f);

        handle = descriptor->instantiate (descriptor, rate, "", features);

        for (uint32_t c = 0; c < 2; ++c)
        {
            descriptor->connect_port (handle, Lv2Ports::inLeft + c, input ((int) c));
            descriptor->connect_port (handle, Lv2Ports::outLeft + c, channel ((int) c));
        }
        for (uint32_t i = 0; i < Lv2Ports::numControls; ++i)
            descriptor->connect_port (handle, Lv2Ports::firstControl + i, &controls[i]);
        descriptor->connect_port (handle, Lv2Ports::latency, &latency);
        descriptor->activate (handle);
    }

    ~Lv2TestHost()
    {
        descriptor->deactivate (handle);
        descriptor->cleanup (handle);

        // The plugin ran JUCE's messages on a thread of its own, which it made the message thread.
        // In a host that is a JUCE of its own; here it is the tests' JUCE, whose thread this is.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    // Control port values, in the parameter table's order and units.
    float& control (const char* id)
    {
        for (uint32_t i = 0; i < Lv2Ports::numControls; ++i)
            if (std::string (ParameterDefinitions::all[i].id) == id)
                return controls[i];
        throw std::invalid_argument (id);
    }

    // Runs n samples from input() into channel(). With separate buffers the outputs hold a value
    // no signal has before each run, so a sample the plugin leaves unwritten shows.
    void run (uint32_t n)
    {
        if (buffers == Buffers::separate)
            for (auto& channel : audio)
                std::fill (channel.begin(), channel.end(), 1.0e9f);

        descriptor->run (handle, n);
    }

    float* input (int c) { return buffers == Buffers::inPlace ? channel (c) : inputs[(size_t) c].data(); }
    float* channel (int c) { return audio[(size_t) c].data(); }

    LV2_State_Status save() { return stateInterface()->save (handle, store, this, LV2_STATE_IS_POD, nullptr); }
    LV2_State_Status restore() { return stateInterface()->restore (handle, retrieve, this, 0, nullptr); }

    // The saved state: property key URI -> (type URI, bytes).
    std::map<std::string, std::pair<std::string, std::string>> properties;

    static constexpr const char* stringType = LV2_ATOM__String;

    float latency = -1.0f;

private:
    const LV2_State_Interface* stateInterface() const
    {
        return static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    }

    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const std::string& unmap (LV2_URID urid) const { return uris[urid - 1]; }

    static LV2_State_Status store (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                                   uint32_t)
    {
        auto& host = *static_cast<Lv2TestHost*> (h);
        host.properties[host.unmap (key)] = { host.unmap (type), std::string (static_cast<const char*> (value), size) };
        return LV2_STATE_SUCCESS;
    }

    static const void* retrieve (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& host = *static_cast<Lv2TestHost*> (h);
        const auto found = host.properties.find (host.unmap (key));
        if (found == host.properties.end())
            return nullptr;
        *size = found->second.second.size();
        *type = host.map (found->second.first.c_str());
        *flags = LV2_STATE_IS_POD;
        return found->second.second.data();
    }

    std::vector<std::string> uris;
    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                              { return static_cast<Lv2TestHost*> (h)->map (uri); } };
    LV2_Feature mapFeatureEntry { LV2_URID__map, &mapFeature };
    const LV2_Feature* features[2] = { &mapFeatureEntry, nullptr };

    const LV2_Descriptor* descriptor = lv2_descriptor (0);
    LV2_Handle handle = nullptr;
    Buffers buffers;
    std::array<std::vector<float>, 2> audio, inputs;
    std::array<float, Lv2Ports::numControls> controls {};
};
}  // namespace fixtures
