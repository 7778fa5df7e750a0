// Loads a CLAP file the way a host does and says what it found:
//   ClapProbe /usr/lib/clap/FerroWreck.clap
// It opens the library, initialises its entry, lists the factory's plugins, and creates, activates
// and runs each one for a block of silence, printing its ports and parameters. Exit status 0 when
// every plugin was created and processed a block, 1 otherwise.

#include <juce_core/juce_core.h>

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/params.h>
#include <clap/plugin-factory.h>

#include <iostream>
#include <vector>

namespace
{
// Checks a plugin library from the host's side: main loads it and gets its factory, then hands
// each descriptor to probe until one fails. probe takes a plugin through the order CLAP demands:
// create, init, extension queries, activate, start, process, stop, deactivate, destroy. The
// constant here is the host that plugins are given when created. It answers null to every
// extension query and ignores every request, so a plugin has to manage with the core interface
// alone.
const clap_host_t host { CLAP_VERSION_INIT,
                         nullptr,
                         "ClapProbe",
                         "FerroWreck",
                         "",
                         "1",
                         [] (const clap_host_t*, const char*) -> const void* { return nullptr; },
                         [] (const clap_host_t*) {},
                         [] (const clap_host_t*) {},
                         [] (const clap_host_t*) {} };

bool probe (const clap_plugin_factory_t& factory, const clap_plugin_descriptor_t& d)
{
    std::cout << d.name << " " << d.version << " (" << d.id << ")\n";
    const auto* plugin = factory.create_plugin (&factory, &host, d.id);
    // CLAP allows no other call on a plugin until init has succeeded, so the extensions are
    // queried only after this test.
    if (plugin == nullptr || ! plugin->init (plugin))
    {
        std::cout << "  could not be created\n";
        return false;
    }

    if (const auto* ports =
            static_cast<const clap_plugin_audio_ports_t*> (plugin->get_extension (plugin, CLAP_EXT_AUDIO_PORTS)))
        for (const bool input : { true, false })
            for (uint32_t i = 0; i < ports->count (plugin, input); ++i)
            {
                clap_audio_port_info_t info {};
                if (ports->get (plugin, i, input, &info))
                    std::cout << "  " << (input ? "in" : "out") << ": " << info.name << ", " << info.channel_count
                              << " channels\n";
            }

    // Both extensions are optional: a plugin that returns null for one just gets no such lines,
    // and that does not count as a failure.
    if (const auto* params = static_cast<const clap_plugin_params_t*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS)))
        for (uint32_t i = 0; i < params->count (plugin); ++i)
        {
            clap_param_info_t info {};
            double value = 0.0;
            char text[CLAP_NAME_SIZE] = {};
            // get_info comes first because the other two calls need the id it fills in; an index
            // is not an id. A parameter that fails any of the three is left out of the list.
            if (params->get_info (plugin, i, &info) && params->get_value (plugin, info.id, &value)
                && params->value_to_text (plugin, info.id, value, text, sizeof (text)))
                std::cout << "  parameter " << info.id << ": " << info.name << " = " << text << "\n";
        }

    bool processed = false;
    // Blocks of 1 to 512 frames at 48 kHz are promised here, so frames_count below must stay
    // within 512.
    if (plugin->activate (plugin, 48000.0, 1, 512) && plugin->start_processing (plugin))
    {
        std::vector<float> channels[2] = { std::vector<float> (512), std::vector<float> (512) };
        float* data[] = { channels[0].data(), channels[1].data() };
        // Input and output point at the same two channels, so the plugin processes in place.
        clap_audio_buffer_t in { data, nullptr, 2, 0, 0 }, out { data, nullptr, 2, 0, 0 };
        clap_process_t process {};
        process.frames_count = 512;
        process.audio_inputs = &in;
        process.audio_outputs = &out;
        process.audio_inputs_count = process.audio_outputs_count = 1;
        // Any status but an error passes, including those that let the host put the plugin to
        // sleep.
        processed = plugin->process (plugin, &process) != CLAP_PROCESS_ERROR;
        plugin->stop_processing (plugin);
        plugin->deactivate (plugin);
    }
    std::cout << (processed ? "  processed a block\n" : "  could not process\n");
    plugin->destroy (plugin);
    return processed;
}
}  // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: ClapProbe <file.clap>\n";
        return 2;
    }

    juce::DynamicLibrary library;
    if (! library.open (argv[1]))
    {
        std::cerr << argv[1] << ": cannot be loaded\n";
        return 1;
    }
    const auto* entry = static_cast<const clap_plugin_entry_t*> (library.getFunction ("clap_entry"));
    // get_factory may be called only after the entry's init has succeeded.
    if (entry == nullptr || ! clap_version_is_compatible (entry->clap_version) || ! entry->init (argv[1]))
    {
        std::cerr << argv[1] << ": no CLAP entry that initialises\n";
        return 1;
    }

    const auto* factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    // A library with no factory or an empty one fails too, though no plugin was probed.
    bool ok = factory != nullptr && factory->get_plugin_count (factory) > 0;
    for (uint32_t i = 0; ok && i < factory->get_plugin_count (factory); ++i)
        ok = probe (*factory, *factory->get_plugin_descriptor (factory, i)) && ok;

    entry->deinit();
    return ok ? 0 : 1;
}
