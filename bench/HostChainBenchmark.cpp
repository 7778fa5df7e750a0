// FerroWreck's LV2 against the peer LV2 chain (Calf Tape Simulator into Calf Crusher, from Debian's
// calf-plugins), both run through lilv as a host runs them, at 48 kHz, in one run:
//   - instances: the first chain ready (instantiated and activated, its libraries loaded), then 63
//     more, the time and the resident memory each further one adds;
//   - per frame: nanoseconds a stereo frame at blocks of 32, 512 and 4096 frames, FerroWreck's LV2
//     at its defaults and with every knob on, the Calf chain at its defaults, and FerroWreck's VST3
//     at its defaults through its own process call (the cost of JUCE's wrapper around the same
//     processor: the knobs do not change it).
// Not a test: figures to read.
//   build/bench/HostChainBenchmark [Google Benchmark's options]
// At idle neither chain starts a thread or wakes (build/tools/PluginIdle measures ours).

#include <benchmark/benchmark.h>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <dlfcn.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int largestBlock = 4096;

const char* const ferroWreck = FERROWRECK_LV2_URI;
const char* const calfChain[] = { "http://calf.sourceforge.net/plugins/TapeSimulator",
                                  "http://calf.sourceforge.net/plugins/Crusher" };

// WOW 30, FLUTTER 10, BITCRUSHER 14, RATECRUSH 1, DRYWETCRUSH 0.5, LOWPASS 1000, by port symbol
// (the processor's benchmark turns them so too).
const std::map<std::string, float> everythingOn = { { "wow", 30.0f },        { "flutter", 10.0f },
                                                    { "bitcrusher", 14.0f }, { "ratecrush", 1.0f },
                                                    { "drywetcrush", 0.5f }, { "lowpass", 1000.0f } };

long residentKilobytes()
{
    std::ifstream statm ("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf (_SC_PAGESIZE) / 1024);
}

// The host's side: lilv's world with every installed plugin and ours, a URID map, the block sizes.
struct Host
{
    Host()
    {
        world = lilv_world_new();
        lilv_world_load_all (world);
        auto* bundle = lilv_new_file_uri (world, nullptr, FERROWRECK_LV2_BUNDLE "/");
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        const auto intType = map (LV2_ATOM__Int);
        options[0] = { LV2_OPTIONS_INSTANCE, 0,       map (LV2_BUF_SIZE__maxBlockLength),
                       sizeof (int32_t),     intType, &blockLength };
        options[1] = { LV2_OPTIONS_INSTANCE, 0,       map (LV2_BUF_SIZE__nominalBlockLength),
                       sizeof (int32_t),     intType, &blockLength };
    }

    ~Host() { lilv_world_free (world); }

    LV2_URID map (const char* uri)
    {
        auto& id = uris[uri];
        if (id == 0)
            id = (LV2_URID) uris.size();
        return id;
    }

    const LilvPlugin* plugin (const char* uri)
    {
        auto* node = lilv_new_uri (world, uri);
        const auto* found = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        return found;
    }

    LilvWorld* world = nullptr;
    std::map<std::string, LV2_URID> uris;
    LV2_URID_Map urid { this,
                        [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<Host*> (h)->map (uri); } };
    int32_t blockLength = largestBlock;
    LV2_Options_Option options[3] {};
    LV2_Feature mapFeature { LV2_URID__map, &urid };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[4] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
};

Host& host()
{
    static Host h;
    return h;
}

// One plugin, activated, its stereo audio ports on the given buffers, every control at its
// default but those named.
class Instance
{
public:
    Instance (const LilvPlugin* plugin, float* const* in, float* const* out, const std::map<std::string, float>& set)
    {
        instance = lilv_plugin_instantiate (plugin, sampleRate, host().features);
        if (instance == nullptr)
            return;

        const auto ports = lilv_plugin_get_num_ports (plugin);
        std::vector<float> minimum (ports), maximum (ports), defaults (ports);
        lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());
        // Room after the last port: Calf's plugins write a little past their last control port's value.
        controls.assign (ports + 16, 0.0f);

        auto* audio = lilv_new_uri (host().world, LV2_CORE__AudioPort);
        auto* input = lilv_new_uri (host().world, LV2_CORE__InputPort);
        int audioIn = 0, audioOut = 0;
        for (uint32_t p = 0; p < ports; ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, p);
            const bool isInput = lilv_port_is_a (plugin, port, input);
            if (lilv_port_is_a (plugin, port, audio))
            {
                float* buffer =
                    isInput ? (audioIn < 2 ? in[audioIn++] : nullptr) : (audioOut < 2 ? out[audioOut++] : nullptr);
                lilv_instance_connect_port (instance, p, buffer);
                continue;
            }
            const auto symbol = std::string (lilv_node_as_string (lilv_port_get_symbol (plugin, port)));
            const auto named = set.find (symbol);
            controls[p] = named != set.end() ? named->second : (std::isnan (defaults[p]) ? 0.0f : defaults[p]);
            lilv_instance_connect_port (instance, p, &controls[p]);
        }
        lilv_node_free (audio);
        lilv_node_free (input);
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool ready() const { return instance != nullptr; }
    void run (uint32_t n) { lilv_instance_run (instance, n); }

private:
    LilvInstance* instance = nullptr;
    std::vector<float> controls;
};

// A chain of plugins on a stereo track, each reading the one before's outputs.
class Chain
{
public:
    Chain (const std::vector<const char*>& uris, const std::map<std::string, float>& set = {})
    {
        for (auto& channel : buffers)
            channel.assign (largestBlock, 0.0f);
        for (size_t i = 0; i < uris.size(); ++i)
        {
            float* in[] = { buffers[(i % 2) * 2].data(), buffers[(i % 2) * 2 + 1].data() };
            float* out[] = { buffers[((i + 1) % 2) * 2].data(), buffers[((i + 1) % 2) * 2 + 1].data() };
            const auto* plugin = host().plugin (uris[i]);
            plugins.push_back (plugin != nullptr ? std::make_unique<Instance> (plugin, in, out, set) : nullptr);
        }
    }

    bool ready() const
    {
        for (const auto& p : plugins)
            if (p == nullptr || ! p->ready())
                return false;
        return ! plugins.empty();
    }

    float* input (int channel) { return buffers[(size_t) channel].data(); }

    void run (uint32_t n)
    {
        for (auto& p : plugins)
            p->run (n);
    }

private:
    std::vector<float> buffers[4];
    std::vector<std::unique_ptr<Instance>> plugins;
};

// The first chain ready, then 63 more: time and memory.
void printInstances (const char* name, const std::vector<const char*>& uris)
{
    using clock = std::chrono::steady_clock;
    const auto ms = [] (auto from, auto to) { return std::chrono::duration<double, std::milli> (to - from).count(); };
    std::vector<std::unique_ptr<Chain>> chains;

    const long before = residentKilobytes();
    const auto started = clock::now();
    chains.push_back (std::make_unique<Chain> (uris));
    chains.back()->run (512);
    const auto first = clock::now();
    const long afterFirst = residentKilobytes();
    for (int i = 1; i < 64; ++i)
    {
        chains.push_back (std::make_unique<Chain> (uris));
        chains.back()->run (512);
    }
    const auto all = clock::now();
    const long afterAll = residentKilobytes();

    if (! chains.front()->ready())
    {
        std::printf ("%s: not installed or cannot be instantiated\n", name);
        return;
    }
    std::printf ("%s: the first ready in %.2f ms (%ld kB, its libraries loaded); 64 ready in %.2f ms; each further "
                 "one %.3f ms and %ld kB\n",
                 name, ms (started, first), afterFirst - before, ms (started, all), ms (first, all) / 63,
                 (afterAll - afterFirst) / 63);
}

// The built VST3, set up as a host sets it up: stereo, 48 kHz, blocks of up to 4096.
class Vst3Instance
{
public:
    Vst3Instance()
    {
        using namespace Steinberg;
        library = dlopen (FERROWRECK_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        auto moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (library, "ModuleEntry"));
        auto getFactory = reinterpret_cast<IPluginFactory*(PLUGIN_API*) ()> (dlsym (library, "GetPluginFactory"));
        if (moduleEntry == nullptr || getFactory == nullptr || ! moduleEntry (library))
            return;
        auto* factory = getFactory();
        PClassInfo info {};
        void* object = nullptr;
        if (factory->getClassInfo (0, &info) != kResultOk
            || factory->createInstance (info.cid, Vst::IComponent_iid, &object) != kResultOk)
            return;
        component = static_cast<Vst::IComponent*> (object);
        void* processorObject = nullptr;
        if (component->initialize (nullptr) != kResultOk
            || component->queryInterface (Vst::IAudioProcessor_iid, &processorObject) != kResultOk)
            return;
        processor = static_cast<Vst::IAudioProcessor*> (processorObject);

        Vst::SpeakerArrangement in = Vst::SpeakerArr::kStereo, out = Vst::SpeakerArr::kStereo;
        processor->setBusArrangements (&in, 1, &out, 1);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, largestBlock, sampleRate };
        processor->setupProcessing (setup);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        component->setActive (true);
        processor->setProcessing (true);

        for (auto& channel : channels)
            channel.assign (largestBlock, 0.0f);
        inputs[0] = channels[0].data();
        inputs[1] = channels[1].data();
        outputs[0] = channels[2].data();
        outputs[1] = channels[3].data();
        inputBus.numChannels = outputBus.numChannels = 2;
        inputBus.channelBuffers32 = inputs;
        outputBus.channelBuffers32 = outputs;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
    }

    bool ready() const { return processor != nullptr; }
    float* input (int channel) { return inputs[channel]; }

    void run (uint32_t n)
    {
        data.numSamples = (Steinberg::int32) n;
        processor->process (data);
    }

private:
    void* library = nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    std::vector<float> channels[4];
    float* inputs[2] {};
    float* outputs[2] {};
    Steinberg::Vst::AudioBusBuffers inputBus {}, outputBus {};
    Steinberg::Vst::ProcessData data {};
};

// One second of a 440 Hz tone fed block by block into a plugin's two inputs (`process` runs the
// block), as stereo frames per second.
template <typename Plugin> void runBlocks (benchmark::State& state, Plugin& plugin)
{
    const auto blockSize = (size_t) state.range (0);
    if (! plugin.ready())
    {
        state.SkipWithError ("not installed or cannot be instantiated");
        return;
    }

    std::vector<float> source ((size_t) sampleRate);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = 0.5f * (float) std::sin (2.0 * M_PI * 440.0 * (double) i / sampleRate);
    size_t position = 0;

    for (auto _ : state)
    {
        if (position + blockSize > source.size())
            position = 0;
        for (int c = 0; c < 2; ++c)
            std::memcpy (plugin.input (c), source.data() + position, blockSize * sizeof (float));
        position += blockSize;
        plugin.run ((uint32_t) blockSize);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) blockSize);  // items are stereo frames
}

void runChain (benchmark::State& state, const std::vector<const char*>& uris, const std::map<std::string, float>& set)
{
    Chain chain (uris, set);
    runBlocks (state, chain);
}

void FerroWreckVst3Defaults (benchmark::State& state)
{
    static Vst3Instance vst3;  // made once: JUCE's wrapper keeps its message thread while it lives
    runBlocks (state, vst3);
}

void FerroWreckDefaults (benchmark::State& state)
{
    runChain (state, { ferroWreck }, {});
}
void FerroWreckEverythingOn (benchmark::State& state)
{
    runChain (state, { ferroWreck }, everythingOn);
}
void CalfChainDefaults (benchmark::State& state)
{
    runChain (state, { calfChain[0], calfChain[1] }, {});
}

// The console's table, then each row as nanoseconds per stereo frame.
class FrameReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (const auto found = run.counters.find ("items_per_second");
                found != run.counters.end() && found->second.value > 0.0)
                summary += run.benchmark_name() + ": " + std::to_string (1.0e9 / found->second.value)
                           + " ns per stereo frame\n";
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf ("\n%s", summary.c_str());
    }

private:
    std::string summary;
};
}  // namespace

BENCHMARK (FerroWreckDefaults)->Arg (32)->Arg (512)->Arg (4096)->UseRealTime();
BENCHMARK (FerroWreckEverythingOn)->Arg (32)->Arg (512)->Arg (4096)->UseRealTime();
BENCHMARK (CalfChainDefaults)->Arg (32)->Arg (512)->Arg (4096)->UseRealTime();
BENCHMARK (FerroWreckVst3Defaults)->Arg (32)->Arg (512)->Arg (4096)->UseRealTime();

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    printInstances ("FerroWreck LV2", { ferroWreck });
    printInstances ("Calf Tape Simulator into Calf Crusher", { calfChain[0], calfChain[1] });
    std::printf ("\n");
    FrameReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
