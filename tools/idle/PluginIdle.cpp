// How much a loaded, activated FerroWreck costs while the host is idle and its window is closed:
// the threads it adds to the host and how often the process wakes (context switches of every
// thread, a second), measured over a stretch of doing nothing. Not a test: a figure to read.
//
//   PluginIdle <FerroWreck.lv2 | FerroWreck.vst3> [seconds] [instances]

#include <juce_core/juce_core.h>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
int countThreads()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

long contextSwitches()
{
    long total = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        std::ifstream status (task.getChildFile ("status").getFullPathName().toStdString());
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stol (line.substr (line.find (':') + 1));
    }
    return total;
}

std::map<std::string, LV2_URID> uris;
LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    auto& id = uris[uri];
    if (id == 0)
        id = (LV2_URID) uris.size();
    return id;
}

// Loads the LV2 and makes `count` activated instances; returns false if it cannot.
bool loadLv2 (const juce::File& bundle, int count, juce::DynamicLibrary& library)
{
    if (! library.open (bundle.getChildFile ("FerroWreck.so").getFullPathName()))
        return false;
    auto entry = reinterpret_cast<LV2_Descriptor_Function> (library.getFunction ("lv2_descriptor"));
    const auto* descriptor = entry != nullptr ? entry (0) : nullptr;
    if (descriptor == nullptr)
        return false;

    static LV2_URID_Map map { nullptr, mapUri };
    static LV2_Feature mapFeature { LV2_URID__map, &map };
    static const LV2_Feature* features[] = { &mapFeature, nullptr };
    static std::vector<float> port (4096, 0.0f);
    for (int i = 0; i < count; ++i)
    {
        auto* handle = descriptor->instantiate (descriptor, 48000.0, bundle.getFullPathName().toRawUTF8(), features);
        if (handle == nullptr)
            return false;
        for (uint32_t p = 0; p < 11; ++p)
            descriptor->connect_port (handle, p, port.data());
        descriptor->activate (handle);
        descriptor->run (handle, 512);
    }
    return true;
}

// Loads the VST3 as a host does and makes `count` initialised, active components.
bool loadVst3 (const juce::File& bundle, int count, juce::DynamicLibrary& library)
{
    using namespace Steinberg;
    const auto module =
        bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    if (! library.open (module.getFullPathName()))
        return false;
    auto moduleEntry = reinterpret_cast<bool (*) (void*)> (library.getFunction ("ModuleEntry"));
    auto getFactory = reinterpret_cast<IPluginFactory*(PLUGIN_API*) ()> (library.getFunction ("GetPluginFactory"));
    if (moduleEntry == nullptr || getFactory == nullptr || ! moduleEntry (library.getNativeHandle()))
        return false;
    auto* factory = getFactory();

    for (int32 c = 0; c < factory->countClasses(); ++c)
    {
        PClassInfo info {};
        if (factory->getClassInfo (c, &info) != kResultOk || juce::String (info.category) != kVstAudioEffectClass)
            continue;
        for (int i = 0; i < count; ++i)
        {
            void* object = nullptr;
            if (factory->createInstance (info.cid, Vst::IComponent_iid, &object) != kResultOk || object == nullptr)
                return false;
            auto* component = static_cast<Vst::IComponent*> (object);
            if (component->initialize (nullptr) != kResultOk)
                return false;
            component->setActive (true);
        }
        return true;
    }
    return false;
}
}  // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: PluginIdle <FerroWreck.lv2 | FerroWreck.vst3> [seconds] [instances]\n");
        return 2;
    }
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const int seconds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 10;
    const int instances = argc > 3 ? std::max (1, std::atoi (argv[3])) : 1;

    const int threadsBefore = countThreads();
    juce::DynamicLibrary library;
    const bool loaded =
        bundle.hasFileExtension ("vst3") ? loadVst3 (bundle, instances, library) : loadLv2 (bundle, instances, library);
    if (! loaded)
    {
        std::fprintf (stderr, "%s: cannot be loaded and activated\n", bundle.getFullPathName().toRawUTF8());
        return 1;
    }

    std::this_thread::sleep_for (std::chrono::milliseconds (500));  // whatever starts up, settles
    const long before = contextSwitches();
    std::this_thread::sleep_for (std::chrono::seconds (seconds));
    const long woken = contextSwitches() - before - 1;  // the main thread's own sleep

    std::printf ("%s, %d instance%s, window closed: %d thread%s added, %ld wake-ups in %d s (%.1f a second)\n",
                 bundle.getFileName().toRawUTF8(), instances, instances == 1 ? "" : "s", countThreads() - threadsBefore,
                 countThreads() - threadsBefore == 1 ? "" : "s", woken, seconds, (double) woken / seconds);
    std::fflush (stdout);
    std::_Exit (0);  // as a host killed at idle: what is measured is the idle, not the teardown
}
