// What loaded, activated FerroWreck instances cost a host: how long they take to be ready
// (instantiated, or created and initialised, then activated), the memory each adds, and, while the
// host is idle and their windows are closed, the threads they add and how often the process wakes
// (context switches of every thread, a second). Not a test: figures to read.
//
//   PluginIdle <FerroWreck.lv2 | FerroWreck.vst3 | FerroWreck.clap> [seconds] [instances]

#include <juce_core/juce_core.h>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Measures by difference: main reads the thread count, resident memory and context switches from
// /proc/self before and after a step and prints what changed. Loaded opens the library and makes
// the instances. Its open sets one of three pointers, lv2, factory or clapFactory, and
// makeInstances picks the plugin API by them, so it may be called only after open has returned
// true. No instance is destroyed, since all must stay alive while the process sleeps and its
// wake-ups are counted.
int countThreads()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

// Resident memory, in kB.
long residentKilobytes()
{
    // statm counts in pages, total size first and resident size second, so the first is read only
    // to reach the other. With 4096-byte pages, 2560 resident pages give 2560 * 4096 / 1024 =
    // 10240 kB.
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (long) sysconf (_SC_PAGESIZE) / 1024;
}

// Adds up the counters of the threads that exist at the time of the call. Each counter runs from
// its thread's start, so only the difference between two calls says anything about the idle time.
long contextSwitches()
{
    long total = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        std::ifstream status (task.getChildFile ("status").getFullPathName().toStdString());
        // Searching backwards from position 0 makes rfind a prefix test, so each line matches one
        // of the two names at most, although the second contains the first. stol skips the blank
        // after the colon.
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stol (line.substr (line.find (':') + 1));
    }
    return total;
}

// Kept for the life of the process, so every instance gets the same number for the same URI.
std::map<std::string, LV2_URID> uris;
LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    // The lookup itself adds a new URI with id 0, so size() already counts it: the first URI gets
    // 1, the second 2. LV2 keeps 0 for a failed mapping, which is why it can mark a new entry
    // here.
    auto& id = uris[uri];
    if (id == 0)
        id = (LV2_URID) uris.size();
    return id;
}

// A plugin library, opened once, that makes activated instances as a host does.
struct Loaded
{
    // Keeps the plugin's code loaded. The pointers below lead into it, so they are good only while
    // it stays open.
    juce::DynamicLibrary library;
    const LV2_Descriptor* lv2 = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    const clap_plugin_factory_t* clapFactory = nullptr;
    // Used for VST3 alone: the class that open chose and makeInstances creates.
    Steinberg::TUID effectClass {};
    std::string bundlePath;

    bool open (const juce::File& bundle)
    {
        using namespace Steinberg;
        bundlePath = bundle.getFullPathName().toStdString();
        if (bundle.hasFileExtension ("clap"))
        {
            if (! library.open (bundle.getFullPathName()))
                return false;
            const auto* entry = static_cast<const clap_plugin_entry_t*> (library.getFunction ("clap_entry"));
            if (entry == nullptr || ! entry->init (bundlePath.c_str()))
                return false;
            clapFactory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
            return clapFactory != nullptr && clapFactory->get_plugin_count (clapFactory) > 0;
        }
        // Whatever is neither .clap nor .vst3 is taken for an LV2 bundle, whatever its extension.
        if (! bundle.hasFileExtension ("vst3"))
        {
            if (! library.open (bundle.getChildFile ("FerroWreck.so").getFullPathName()))
                return false;
            auto entry = reinterpret_cast<LV2_Descriptor_Function> (library.getFunction ("lv2_descriptor"));
            // Index 0 asks for the library's first plugin; others are not looked at.
            lv2 = entry != nullptr ? entry (0) : nullptr;
            return lv2 != nullptr;
        }

        // The module's name follows the bundle's: FerroWreck.vst3 leads to
        // FerroWreck.vst3/Contents/x86_64-linux/FerroWreck.so.
        const auto module =
            bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        if (! library.open (module.getFullPathName()))
            return false;
        auto moduleEntry = reinterpret_cast<bool (*) (void*)> (library.getFunction ("ModuleEntry"));
        auto getFactory = reinterpret_cast<IPluginFactory*(PLUGIN_API*) ()> (library.getFunction ("GetPluginFactory"));
        // VST3 on Linux wants ModuleEntry called with the library's handle before anything else in
        // the module, so the factory is fetched only afterwards.
        if (moduleEntry == nullptr || getFactory == nullptr || ! moduleEntry (library.getNativeHandle()))
            return false;
        factory = getFactory();
        // A factory may list other classes as well, such as edit controllers, so the first one in
        // the audio effect category is taken. Without one, open fails.
        for (int32 c = 0; c < factory->countClasses(); ++c)
        {
            PClassInfo info {};
            if (factory->getClassInfo (c, &info) == kResultOk && juce::String (info.category) == kVstAudioEffectClass)
            {
                std::memcpy (effectClass, info.cid, sizeof (TUID));
                return true;
            }
        }
        return false;
    }

    // Makes `count` activated instances; returns false if one cannot be.
    bool makeInstances (int count)
    {
        using namespace Steinberg;
        // These are static because instances live on after this call returns and may still use the
        // map and its feature.
        static LV2_URID_Map map { nullptr, mapUri };
        static LV2_Feature mapFeature { LV2_URID__map, &map };
        // LV2 finds the end of the list by its null entry.
        static const LV2_Feature* features[] = { &mapFeature, nullptr };
        // One buffer serves all instances, which works because they run one after another on this
        // thread and their sound is not used.
        static std::vector<float> port (4096, 0.0f);

        // A host without timers or other extensions: nothing of its own runs the plugin's messages.
        static const clap_host_t host { CLAP_VERSION_INIT,
                                        nullptr,
                                        "PluginIdle",
                                        "",
                                        "",
                                        "",
                                        [] (const clap_host_t*, const char*) -> const void* { return nullptr; },
                                        [] (const clap_host_t*) {},
                                        [] (const clap_host_t*) {},
                                        [] (const clap_host_t*) {} };

        for (int i = 0; i < count; ++i)
        {
            if (clapFactory != nullptr)
            {
                const auto* d = clapFactory->get_plugin_descriptor (clapFactory, 0);
                const auto* plugin = clapFactory->create_plugin (clapFactory, &host, d->id);
                if (plugin == nullptr || ! plugin->init (plugin) || ! plugin->activate (plugin, 48000.0, 1, 512)
                    || ! plugin->start_processing (plugin))
                    return false;
                // The two channels are neighbouring stretches of the shared buffer, samples 0 to
                // 511 and 512 to 1023, so a larger block needs the second offset moved too.
                float* channels[] = { port.data(), port.data() + 512 };
                clap_audio_buffer_t in { channels, nullptr, 2, 0, 0 }, out { channels, nullptr, 2, 0, 0 };
                clap_process_t process {};
                process.frames_count = 512;
                process.audio_inputs = &in;
                process.audio_outputs = &out;
                process.audio_inputs_count = process.audio_outputs_count = 1;
                plugin->process (plugin, &process);
                continue;
            }
            if (lv2 != nullptr)
            {
                auto* handle = lv2->instantiate (lv2, 48000.0, bundlePath.c_str(), features);
                if (handle == nullptr)
                    return false;
                // Every port gets the same address. A control port needs one float and an audio
                // port 512 for the run below, so 4096 are enough for either. LV2 wants ports
                // connected before run.
                for (uint32_t p = 0; p < 11; ++p)  // two in, two out, the six knobs, the latency
                    lv2->connect_port (handle, p, port.data());
                lv2->activate (handle);
                lv2->run (handle, 512);
                continue;
            }

            // Neither of the other pointers is set, so this is VST3. Its instances are initialised
            // and activated but, unlike the other two kinds, not given a block to process.
            void* object = nullptr;
            if (factory->createInstance (effectClass, Vst::IComponent_iid, &object) != kResultOk || object == nullptr)
                return false;
            auto* component = static_cast<Vst::IComponent*> (object);
            if (component->initialize (nullptr) != kResultOk)
                return false;
            component->setActive (true);
        }
        return true;
    }
};
}  // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr,
                      "usage: PluginIdle <FerroWreck.lv2 | FerroWreck.vst3 | FerroWreck.clap> [seconds] [instances]\n");
        return 2;
    }
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // atoi gives 0 for text that is not a number, so "abc", "0" and "-5" all become 1. That also
    // keeps the division by seconds below from dividing by zero.
    const int seconds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 10;
    const int instances = argc > 3 ? std::max (1, std::atoi (argv[3])) : 1;

    // Read before the library is opened, so threads started by loading it count as added.
    const int threadsBefore = countThreads();
    const auto ms = [] (auto from, auto to) { return std::chrono::duration<double, std::milli> (to - from).count(); };

    // The first instance comes with the library's load; the rest are what each further track costs.
    Loaded plugin;
    const long memoryBefore = residentKilobytes();
    const auto started = std::chrono::steady_clock::now();
    bool loaded = plugin.open (bundle) && plugin.makeInstances (1);
    const auto first = std::chrono::steady_clock::now();
    const long memoryAfterFirst = residentKilobytes();
    // With one instance asked for, the count is 0, the loop does not run and the call succeeds.
    loaded = loaded && plugin.makeInstances (instances - 1);
    const auto all = std::chrono::steady_clock::now();
    const long memoryAfterAll = residentKilobytes();
    if (! loaded)
    {
        std::fprintf (stderr, "%s: cannot be loaded and activated\n", bundle.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("%s: loaded with one instance ready in %.2f ms, %ld kB", bundle.getFileName().toRawUTF8(),
                 ms (started, first), memoryAfterFirst - memoryBefore);
    // The test also guards the divisions by instances - 1. With 5 instances and 8 ms between first
    // and all, each further one is given as 8 / 4 = 2 ms.
    if (instances > 1)
        std::printf ("; %d ready in %.2f ms, each further one %.3f ms and %ld kB", instances, ms (started, all),
                     ms (first, all) / (instances - 1), (memoryAfterAll - memoryAfterFirst) / (instances - 1));
    std::printf ("\n");

    std::this_thread::sleep_for (std::chrono::milliseconds (500));  // whatever starts up, settles
    const long before = contextSwitches();
    std::this_thread::sleep_for (std::chrono::seconds (seconds));
    // Counters that rose by 41 over 10 seconds give 40 wake-ups, printed as 4.0 a second.
    const long woken = contextSwitches() - before - 1;  // the main thread's own sleep

    std::printf ("%s, %d instance%s, window closed: %d thread%s added, %ld wake-ups in %d s (%.1f a second)\n",
                 bundle.getFileName().toRawUTF8(), instances, instances == 1 ? "" : "s", countThreads() - threadsBefore,
                 countThreads() - threadsBefore == 1 ? "" : "s", woken, seconds, (double) woken / seconds);
    // _Exit runs no destructors or exit handlers and need not flush stdio, so without this the
    // figures could be lost when the output goes to a pipe or a file.
    std::fflush (stdout);
    std::_Exit (0);  // as a host killed at idle: what is measured is the idle, not the teardown
}
