#include "standalone/JackPorts.h"

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace
{
bool isMonitor (const JackPort& port)
{
    return port.shortName.startsWith ("monitor_") || port.shortName.startsWithIgnoreCase ("monitor ");
}
} // namespace

JackDefaults chooseJackDefaults (const std::vector<JackPort>& ports, const juce::String& ownClient)
{
    JackDefaults defaults;

    const auto firstClient = [&] (auto&& wanted) -> juce::String
    {
        for (const auto& port : ports)
            if (port.client != ownClient && wanted (port))
                return port.client;
        return {};
    };

    // Where to play: a device's own playback, else whatever takes audio first (as JUCE would).
    defaults.output = firstClient ([] (const JackPort& p) { return ! p.isOutput && p.isPhysical; });
    if (defaults.output.isEmpty())
        defaults.output = firstClient ([] (const JackPort& p) { return ! p.isOutput; });

    // What to listen to: a device's own capture (a monitor is never marked physical), else a client
    // that is not the one played into (its output would be the app's own sound, a sink's monitor or
    // another program's output fed from it).
    defaults.input = firstClient ([] (const JackPort& p) { return p.isOutput && p.isPhysical && ! isMonitor (p); });
    if (defaults.input.isEmpty())
        defaults.input = firstClient ([&] (const JackPort& p)
        {
            if (! p.isOutput || p.client == defaults.output || isMonitor (p))
                return false;

            // JUCE listens to a client's output ports in order: one that also has monitors is out.
            for (const auto& other : ports)
                if (other.client == p.client && other.isOutput && isMonitor (other))
                    return false;
            return true;
        });

    return defaults;
}

#if JUCE_LINUX || JUCE_BSD
std::vector<JackPort> listJackPorts()
{
    std::vector<JackPort> ports;

    void* jack = ::dlopen ("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (jack == nullptr)
        jack = ::dlopen ("libjack.so", RTLD_LAZY | RTLD_LOCAL);
    if (jack == nullptr)
        return ports;

    using ClientOpen = void* (*) (const char*, int, int*, ...);
    using ClientClose = int (*) (void*);
    using GetPorts = const char** (*) (void*, const char*, const char*, unsigned long);
    using PortByName = void* (*) (void*, const char*);
    using PortFlags = int (*) (const void*);
    using Free = void (*) (void*);

    const auto clientOpen = reinterpret_cast<ClientOpen> (::dlsym (jack, "jack_client_open"));
    const auto clientClose = reinterpret_cast<ClientClose> (::dlsym (jack, "jack_client_close"));
    const auto getPorts = reinterpret_cast<GetPorts> (::dlsym (jack, "jack_get_ports"));
    const auto portByName = reinterpret_cast<PortByName> (::dlsym (jack, "jack_port_by_name"));
    const auto portFlags = reinterpret_cast<PortFlags> (::dlsym (jack, "jack_port_flags"));
    const auto freeMemory = reinterpret_cast<Free> (::dlsym (jack, "jack_free"));

    // JACK's own values: JackNoStartServer, JackPortIsOutput, JackPortIsPhysical.
    constexpr int noStartServer = 0x01;
    constexpr int portIsOutput = 0x2, portIsPhysical = 0x4;

    if (clientOpen != nullptr && clientClose != nullptr && getPorts != nullptr && portByName != nullptr
        && portFlags != nullptr && freeMemory != nullptr)
    {
        int status = 0;
        if (void* client = clientOpen ("FerroWreckPortScan", noStartServer, &status))
        {
            if (const char** names = getPorts (client, nullptr, "audio", 0))
            {
                for (auto** name = names; *name != nullptr; ++name)
                {
                    const auto full = juce::String (juce::CharPointer_UTF8 (*name));
                    const void* port = portByName (client, *name);
                    if (port == nullptr)
                        continue; // gone since the list was made
                    const int flags = portFlags (port);
                    ports.push_back ({ full.upToFirstOccurrenceOf (":", false, false), full.fromFirstOccurrenceOf (":", false, false),
                                       (flags & portIsOutput) != 0, (flags & portIsPhysical) != 0 });
                }
                freeMemory (names);
            }
            clientClose (client);
        }
    }

    // libjack stays loaded: JUCE's JACK device has it open too, and unloading it under a server
    // connection's threads is not safe.
    return ports;
}
#else
std::vector<JackPort> listJackPorts() { return {}; }
#endif
