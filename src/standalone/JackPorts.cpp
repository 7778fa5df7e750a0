#include "standalone/JackPorts.h"

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>
#include <jack/jack.h>  // declarations only: libjack is loaded at run time, as JUCE loads it
#include <type_traits>
#endif

namespace
{
bool isMonitor (const JackPort& port)
{
    return port.shortName.startsWith ("monitor_") || port.shortName.startsWithIgnoreCase ("monitor ");
}
}  // namespace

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
        defaults.input = firstClient (
            [&] (const JackPort& p)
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

    const auto find = [jack] (auto& function, const char* name)
    { function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (::dlsym (jack, name)); };
    decltype (&jack_client_open) clientOpen = nullptr;
    decltype (&jack_client_close) clientClose = nullptr;
    decltype (&jack_get_ports) getPorts = nullptr;
    decltype (&jack_port_by_name) portByName = nullptr;
    decltype (&jack_port_flags) portFlags = nullptr;
    decltype (&jack_free) freeMemory = nullptr;
    find (clientOpen, "jack_client_open");
    find (clientClose, "jack_client_close");
    find (getPorts, "jack_get_ports");
    find (portByName, "jack_port_by_name");
    find (portFlags, "jack_port_flags");
    find (freeMemory, "jack_free");

    if (clientOpen != nullptr && clientClose != nullptr && getPorts != nullptr && portByName != nullptr
        && portFlags != nullptr && freeMemory != nullptr)
    {
        jack_status_t status {};
        if (jack_client_t* client = clientOpen ("FerroWreckPortScan", JackNoStartServer, &status))
        {
            if (const char** names = getPorts (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0))
            {
                for (auto** name = names; *name != nullptr; ++name)
                {
                    const auto full = juce::String (juce::CharPointer_UTF8 (*name));
                    const jack_port_t* port = portByName (client, *name);
                    if (port == nullptr)
                        continue;  // gone since the list was made
                    const int flags = portFlags (port);
                    ports.push_back ({ full.upToFirstOccurrenceOf (":", false, false),
                                       full.fromFirstOccurrenceOf (":", false, false), (flags & JackPortIsOutput) != 0,
                                       (flags & JackPortIsPhysical) != 0 });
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
std::vector<JackPort> listJackPorts()
{
    return {};
}
#endif
