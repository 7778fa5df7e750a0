// Loads a VST3 bundle the way a host does and says what it found:
//   Vst3Probe /usr/lib/vst3/FerroWreck.vst3
// It opens the bundle's library, enters the module, lists the factory's classes, and creates and
// initialises each audio component, printing its audio buses and the main-bus layouts it accepts,
// and its edit controller's program lists with every program's name. Exit status 0 when at least
// one audio component was created and initialised and no program is without a name, 1 otherwise.

#include <juce_core/juce_core.h>

// The interfaces come from the VST3 SDK that JUCE carries.

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <iostream>

namespace
{
using namespace Steinberg;

// Only builds a path; whether a file exists there shows when main opens the library. On Linux
// /usr/lib/vst3/FerroWreck.vst3 gives Contents/x86_64-linux/FerroWreck.so inside the bundle, while
// on Windows the module keeps the bundle's full name, .vst3 included.
juce::File findModule (const juce::File& bundle)
{
#if JUCE_WINDOWS
    return bundle.getChildFile ("Contents/x86_64-win").getChildFile (bundle.getFileName());
#else
    return bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
#endif
}

// Needs an initialised component, so main calls it between initialize and terminate. A bus whose
// information can't be read is left out, so the printed indexes can have gaps.
void printBuses (Vst::IComponent& component, Vst::BusDirection direction, const char* name)
{
    const auto count = component.getBusCount (Vst::kAudio, direction);
    for (int32 i = 0; i < count; ++i)
    {
        Vst::BusInfo info {};
        if (component.getBusInfo (Vst::kAudio, direction, i, info) == kResultOk)
            std::cout << "    audio " << name << " bus " << i << ": " << info.channelCount << " channels"
                      << (info.busType == Vst::kMain ? " (main)" : "") << "\n";
    }
}
// Asks the processor, as a host placing it on a track would, which main-bus layouts it takes.
void printArrangements (Vst::IComponent& component)
{
    void* object = nullptr;
    if (component.queryInterface (Vst::IAudioProcessor_iid, &object) != kResultOk || object == nullptr)
        return;

    // The cast is valid because queryInterface was asked for exactly this interface. The pointer
    // carries its own reference, given back by the release at the end.
    auto* processor = static_cast<Vst::IAudioProcessor*> (object);
    const std::pair<Vst::SpeakerArrangement, const char*> layouts[] = { { Vst::SpeakerArr::kMono, "1" },
                                                                        { Vst::SpeakerArr::kStereo, "2" } };
    for (auto [input, inName] : layouts)
    {
        for (auto [output, outName] : layouts)
        {
            // setBusArrangements takes non-const pointers, so each try gets fresh copies and a
            // plug-in that writes to them can't alter the table for the next pair.
            auto in = input, out = output;
            // Each try offers one input and one output bus, in the order 1/1, 1/2, 2/1, 2/2. An
            // accepted layout may stay set on the processor, which is why main prints the buses
            // first.
            const bool accepted = processor->setBusArrangements (&in, 1, &out, 1) == kResultTrue;
            std::cout << "    accepts " << inName << " in / " << outName << " out: " << (accepted ? "yes" : "no")
                      << "\n";
        }
    }
    processor->release();
}
juce::String fromVst (const Vst::TChar* text)
{
    // Both character types are 16 bits wide, so the cast changes only the pointer's type. The text
    // is read up to its terminating zero.
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

// Creates the component's edit controller and prints its program lists, as a host showing program
// lists reads them. Returns how many programs have no name.
int printPrograms (IPluginFactory& factory, Vst::IComponent& component)
{
    TUID controllerId {};
    void* object = nullptr;
    // The order of the tests matters: createInstance needs the class id that the first call fills
    // in. A component without a separate controller returns 0, so it doesn't fail the probe.
    if (component.getControllerClassId (controllerId) != kResultOk
        || factory.createInstance (controllerId, Vst::IEditController_iid, &object) != kResultOk || object == nullptr)
    {
        std::cout << "    no edit controller\n";
        return 0;
    }

    auto* controller = static_cast<Vst::IEditController*> (object);
    int unnamed = 0;
    if (controller->initialize (nullptr) != kResultOk)
        std::cout << "    the edit controller cannot be initialised\n";
    else
    {
        // Connected to the component, as hosts connect the two halves.
        void* componentPoint = nullptr;
        // Either pointer stays null if its half doesn't offer connection points. The two are then
        // not connected, but the one that was obtained still has to be released below.
        void* controllerPoint = nullptr;
        component.queryInterface (Vst::IConnectionPoint_iid, &componentPoint);
        controller->queryInterface (Vst::IConnectionPoint_iid, &controllerPoint);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            static_cast<Vst::IConnectionPoint*> (componentPoint)
                ->connect (static_cast<Vst::IConnectionPoint*> (controllerPoint));
            static_cast<Vst::IConnectionPoint*> (controllerPoint)
                ->connect (static_cast<Vst::IConnectionPoint*> (componentPoint));
        }

        void* units = nullptr;
        // Asked after the halves are connected, so a controller that learns its programs through
        // the connection has had the chance to do so.
        if (controller->queryInterface (Vst::IUnitInfo_iid, &units) == kResultOk && units != nullptr)
        {
            auto* unitInfo = static_cast<Vst::IUnitInfo*> (units);
            for (int32 list = 0; list < unitInfo->getProgramListCount(); ++list)
            {
                Vst::ProgramListInfo info {};
                if (unitInfo->getProgramListInfo (list, info) != kResultOk)
                    continue;
                std::cout << "    program list " << list << " \"" << fromVst (info.name) << "\": " << info.programCount
                          << " programs\n";
                for (int32 program = 0; program < info.programCount; ++program)
                {
                    Vst::String128 name {};
                    // Programs are looked up by the list's id, which the plug-in chooses, not by
                    // its index. A name of blanks only is trimmed to nothing and counts as
                    // missing, just like a failed call.
                    const bool named = unitInfo->getProgramName (info.id, program, name) == kResultOk
                                       && fromVst (name).trim().isNotEmpty();
                    std::cout << "      program " << program << ": "
                              << (named ? "\"" + fromVst (name) + "\"" : juce::String ("(no name)")) << "\n";
                    unnamed += named ? 0 : 1;
                }
            }
            unitInfo->release();
        }
        else
            std::cout << "    the edit controller has no unit information\n";

        // Same condition as for connecting, so only halves that were joined are parted, and this
        // happens before the controller is terminated.
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            static_cast<Vst::IConnectionPoint*> (componentPoint)
                ->disconnect (static_cast<Vst::IConnectionPoint*> (controllerPoint));
            static_cast<Vst::IConnectionPoint*> (controllerPoint)
                ->disconnect (static_cast<Vst::IConnectionPoint*> (componentPoint));
        }
        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                static_cast<Vst::IConnectionPoint*> (point)->release();
        // Pairs with the successful initialize, so it stays in this branch; the release below is
        // needed on both paths.
        controller->terminate();
    }
    controller->release();
    return unnamed;
}
}  // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: Vst3Probe BUNDLE.vst3\n";
        return 2;
    }

    // A relative argument is resolved against the working directory; an absolute one is taken as
    // it is.
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto module = findModule (bundle);
    // Lives until main returns, so the module's code stays loaded through every release and the
    // exit call.
    juce::DynamicLibrary library;

    if (! library.open (module.getFullPathName()))
    {
        std::cerr << module.getFullPathName() << ": cannot be loaded\n";
        return 1;
    }

#if ! JUCE_WINDOWS
    using ModuleEntry = bool (*) (void*);
    using ModuleExit = bool (*)();
    auto entry = reinterpret_cast<ModuleEntry> (library.getFunction ("ModuleEntry"));
    auto exit = reinterpret_cast<ModuleExit> (library.getFunction ("ModuleExit"));
    // The module must be entered before its factory is requested, and on Linux it expects the
    // handle of its own loaded library.
    if (entry == nullptr || exit == nullptr || ! entry (library.getNativeHandle()))
    {
        std::cerr << module.getFullPathName() << ": ModuleEntry is missing or failed\n";
        return 1;
    }
#endif

    using GetFactory = IPluginFactory*(PLUGIN_API*) ();
    auto getFactory = reinterpret_cast<GetFactory> (library.getFunction ("GetPluginFactory"));
    auto* factory = getFactory != nullptr ? getFactory() : nullptr;
    int created = 0, unnamedPrograms = 0;

    // Doesn't return early, so the module is still exited below; created stays 0 and the result is
    // FAILED.
    if (factory == nullptr)
        std::cerr << module.getFullPathName() << ": no plug-in factory\n";
    else
    {
        PFactoryInfo factoryInfo {};
        factory->getFactoryInfo (&factoryInfo);
        std::cout << "factory: " << factoryInfo.vendor << " (" << factoryInfo.url << ")\n";

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            if (factory->getClassInfo (i, &info) != kResultOk)
                continue;

            std::cout << "class " << i << ": " << info.name << ", " << info.category << "\n";

            // Other classes, such as edit controllers, are only listed here; printPrograms creates
            // a controller through its component. Wrapping the category in a String compares the
            // text, not the pointers.
            if (juce::String (info.category) != kVstAudioEffectClass)
                continue;

            void* object = nullptr;
            // A class that fails is reported and passed over, since one working component is
            // enough for the created count.
            if (factory->createInstance (info.cid, Vst::IComponent_iid, &object) != kResultOk || object == nullptr)
            {
                std::cerr << "    cannot be created\n";
                continue;
            }

            auto* component = static_cast<Vst::IComponent*> (object);
            if (component->initialize (nullptr) == kResultOk)
            {
                printBuses (*component, Vst::kInput, "input");
                printBuses (*component, Vst::kOutput, "output");
                printArrangements (*component);
                unnamedPrograms += printPrograms (*factory, *component);
                component->terminate();
                ++created;
            }
            else
                std::cerr << "    cannot be initialised\n";

            component->release();
        }

        // Comes after each component's release and before the module exit, because the factory's
        // code and data belong to the module.
        factory->release();
    }

#if ! JUCE_WINDOWS
    exit();
#endif

    // One component without program lists passes (1 created, 0 unnamed); two components with a
    // single unnamed program between them fail.
    const bool ok = created > 0 && unnamedPrograms == 0;
    std::cout << (ok ? "loaded" : "FAILED") << "\n";
    return ok ? 0 : 1;
}
