// The audio thread allocates nothing, and knob moves from another thread never race a block.

#include <gtest/gtest.h>

#if FERROWRECK_REALTIME_SANITIZER && defined(FERROWRECK_VST3_MODULE)
#include <dlfcn.h>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#endif

#include "Fixtures.h"
#include "processor/RealtimeScope.h"
#if FERROWRECK_TEST_LV2
#include "Lv2TestHost.h"
#endif
#if defined(FERROWRECK_CLAP_MODULE)
#include "ClapTestHost.h"
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#ifdef _WIN32
#include <malloc.h>
#endif
#include <new>
#include <thread>

using namespace fixtures;

// Every allocation and free made by this executable is counted on the thread that armed the counter.
namespace
{
thread_local bool countingThisThread = false;
std::atomic<long> allocations { 0 };
std::atomic<long> frees { 0 };

void* countedAllocation (std::size_t size, std::size_t alignment = alignof (std::max_align_t))
{
    if (countingThisThread)
        ++allocations;
    alignment = std::max (alignment, alignof (std::max_align_t));
    size = std::max<std::size_t> (size, 1);
#ifdef _WIN32
    void* p = _aligned_malloc (size, alignment);
#else
    void* p = std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
#endif
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void countedFree (void* p) noexcept
{
    if (countingThisThread && p != nullptr)
        ++frees;
#ifdef _WIN32
    _aligned_free (p);
#else
    std::free (p);
#endif
}

struct AllocationCounter
{
    AllocationCounter()
    {
        allocations = 0;
        frees = 0;
        countingThisThread = true;
    }
    ~AllocationCounter() { countingThisThread = false; }
    long allocated() const { return allocations.load(); }
    long freed() const { return frees.load(); }
};
}  // namespace

void* operator new (std::size_t size)
{
    return countedAllocation (size);
}
void* operator new[] (std::size_t size)
{
    return countedAllocation (size);
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return countedAllocation (size, (std::size_t) a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return countedAllocation (size, (std::size_t) a);
}
void operator delete (void* p) noexcept
{
    countedFree (p);
}
void operator delete[] (void* p) noexcept
{
    countedFree (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    countedFree (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    countedFree (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    countedFree (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    countedFree (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    countedFree (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    countedFree (p);
}

namespace
{
struct KnobMove
{
    const char* id;
    float value;
};

// Every knob, including low-pass redesigns, depth and mix ramps and hold-length changes.
const KnobMove knobMoves[] = {
    { "WOW", 30.0f },        { "FLUTTER", 10.0f },   { "BITCRUSHER", 14.0f }, { "RATECRUSH", 1.0f },
    { "DRYWETCRUSH", 0.1f }, { "LOWPASS", 1000.0f }, { "WOW", 2.0f },         { "FLUTTER", 0.5f },
    { "BITCRUSHER", 3.0f },  { "RATECRUSH", 0.3f },  { "DRYWETCRUSH", 0.9f }, { "LOWPASS", 15000.0f },
};
}  // namespace

TEST (RealtimeSafety, AllocationCounterSeesAllocations)
{
    AllocationCounter counter;
    auto* p = new int (3);
    delete p;
    EXPECT_EQ (counter.allocated(), 1);
    EXPECT_EQ (counter.freed(), 1);
}

TEST (RealtimeSafety, BlocksAndListenerCallsAllocateAndFreeNothing)
{
    for (int blockSize : { 512, 64, 1 })
    {
        SCOPED_TRACE (blockSize);
        FerroWreckAudioProcessor p;
        p.prepareToPlay (44100.0, 512);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        std::vector<juce::String> automatedIds;  // made here: building a String allocates
        for (const auto& move : knobMoves)
            automatedIds.push_back (move.id);

        long allocated = 0, freed = 0;
        for (int round = 0; round < 200; ++round)
        {
            const auto& move = knobMoves[(size_t) round % std::size (knobMoves)];
            // Knob moves between blocks go through the parameter, as from the editor (not counted).
            setParameter (p, move.id, move.value);

            AllocationCounter counter;
            for (int b = 0; b < 4; ++b)
            {
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (0, i, 0.5f * (float) std::sin (0.05 * (round * blockSize + i)));
                block.copyFrom (1, 0, block, 0, 0, blockSize);
                p.processBlock (block, midi);
            }
            // Host automation calls the listener on the audio thread: it must not allocate either.
            const auto automated = (size_t) (round + 5) % std::size (knobMoves);
            p.parameterChanged (automatedIds[automated], knobMoves[automated].value);
            allocated += counter.allocated();
            freed += counter.freed();
        }

        EXPECT_EQ (allocated, 0);
        EXPECT_EQ (freed, 0);
        EXPECT_TRUE (allFinite (block));
    }
}

#if FERROWRECK_TEST_LV2
// The LV2 plugin's run(), with a control port moving before every few blocks: the moves reach the
// processor as host automation does (the only locks on the way are JUCE's parameter listener locks,
// which nothing else takes once the plugin is running).
TEST (RealtimeSafety, Lv2RunAllocatesAndFreesNothingWhilePortsMove)
{
    for (const uint32_t blockSize : { 512u, 64u, 1u })
    {
        SCOPED_TRACE (blockSize);
        Lv2TestHost host (44100.0, 512);
        long allocated = 0, freed = 0;

        for (int round = 0; round < 200; ++round)
        {
            const auto& move = knobMoves[(size_t) round % std::size (knobMoves)];
            auto& port = host.control (move.id);  // finding the port builds strings: not counted
            port = move.value;

            AllocationCounter counter;
            for (int b = 0; b < 4; ++b)
            {
                for (uint32_t i = 0; i < blockSize; ++i)
                    host.channel (0)[i] = host.channel (1)[i] =
                        0.5f * (float) std::sin (0.05 * (round * (int) blockSize + (int) i));
                host.run (blockSize);
            }
            allocated += counter.allocated();
            freed += counter.freed();
        }

        EXPECT_EQ (allocated, 0);
        EXPECT_EQ (freed, 0);
        EXPECT_TRUE (std::isfinite (host.channel (0)[0]));
    }
}
#endif

#if defined(FERROWRECK_CLAP_MODULE)
// The built CLAP through its own process call, as a host drives it, with parameter events inside
// the blocks (which the plugin processes in stretches between them).
TEST (RealtimeSafety, ClapProcessAllocatesAndFreesNothingWhileParametersMove)
{
    for (const uint32_t blockSize : { 512u, 64u, 1u })
    {
        SCOPED_TRACE (blockSize);
        fixtures::ClapTestHost host;
        ASSERT_TRUE (host.loaded());
        ASSERT_TRUE (host.activate (44100.0, 512));
        long allocated = 0, freed = 0;

        for (int round = 0; round < 200; ++round)
        {
            const auto& move = knobMoves[(size_t) round % std::size (knobMoves)];
            const auto row = ParameterDefinitions::rowOf (move.id);
            host.queueValue (ParameterDefinitions::all[row].clapId, move.value, blockSize / 2);  // not counted

            AllocationCounter counter;
            {
                const RealtimeScope audioPath;
                for (int b = 0; b < 4; ++b)
                {
                    for (uint32_t i = 0; i < blockSize; ++i)
                        host.in (0)[i] = host.in (1)[i] =
                            0.5f * (float) std::sin (0.05 * (round * (int) blockSize + (int) i));
                    host.process (blockSize);
                }
            }
            allocated += counter.allocated();
            freed += counter.freed();
        }

        EXPECT_EQ (allocated, 0);
        EXPECT_EQ (freed, 0);
        EXPECT_TRUE (std::isfinite (host.out (0)[0]));
    }
}
#endif

#if FERROWRECK_REALTIME_SANITIZER
// The sanitizer's runtime is linked into this program: proof that it watches the audio path, so the
// chain, automation and listener tests above and elsewhere would fail on any allocation or lock.
TEST (RealtimeSafety, SanitizerAbortsOnAnAllocationInTheAudioPath)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_DEATH (
        {
            const RealtimeScope audioPath;
            void* volatile memory = std::malloc (16);
            std::free (memory);
        },
        "Real-time violation");
}
#endif

#if FERROWRECK_REALTIME_SANITIZER && defined(FERROWRECK_VST3_MODULE)
namespace
{
// Loads the built VST3 as a host does, sets it up for stereo at 48 kHz, runs 100 blocks of 32 frames
// and then one more inside a real-time scope. Meant to run in a death test's child.
void driveTheVst3ThroughItsProcessCall()
{
    using namespace Steinberg;
    void* library = dlopen (FERROWRECK_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    auto moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (library, "ModuleEntry"));
    auto getFactory = reinterpret_cast<IPluginFactory*(PLUGIN_API*) ()> (dlsym (library, "GetPluginFactory"));
    ASSERT_TRUE (moduleEntry != nullptr && getFactory != nullptr && moduleEntry (library));

    auto* factory = getFactory();
    PClassInfo info {};
    ASSERT_EQ (factory->getClassInfo (0, &info), kResultOk);
    void* object = nullptr;
    ASSERT_EQ (factory->createInstance (info.cid, Vst::IComponent_iid, &object), kResultOk);
    auto* component = static_cast<Vst::IComponent*> (object);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);
    void* processorObject = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor_iid, &processorObject), kResultOk);
    auto* processor = static_cast<Vst::IAudioProcessor*> (processorObject);

    Vst::SpeakerArrangement in = Vst::SpeakerArr::kStereo, out = Vst::SpeakerArr::kStereo;
    processor->setBusArrangements (&in, 1, &out, 1);
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 4096, 48000.0 };
    processor->setupProcessing (setup);
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    component->setActive (true);
    processor->setProcessing (true);

    std::vector<float> channels[4];
    for (auto& channel : channels)
        channel.assign (4096, 0.0f);
    float* inputs[] = { channels[0].data(), channels[1].data() };
    float* outputs[] = { channels[2].data(), channels[3].data() };
    Vst::AudioBusBuffers inputBus {}, outputBus {};
    inputBus.numChannels = outputBus.numChannels = 2;
    inputBus.channelBuffers32 = inputs;
    outputBus.channelBuffers32 = outputs;
    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = 32;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;

    for (int block = 0; block < 100; ++block)
        processor->process (data);

    const RealtimeScope audioPath;
    processor->process (data);
}
}  // namespace

// The VST3 through its own process call, as a host drives it. Our processBlock is clean (the tests
// above), but JUCE 7.0.5's VST3 wrapper around it is not: on every block,
// ClientBufferMapperData::setUpInputChannels copies each bus's channel mapping by value (an
// AudioChannelSet and a std::vector: an allocation and a free), and processAudio takes the
// processor's callback lock. Neither comes from our bus layouts or settings, and a plugin cannot
// change them without changing JUCE. Pinned: a JUCE whose wrapper is clean makes this fail, and it
// then becomes a test that the call is clean.
TEST (RealtimeSafety, TheVst3sProcessCallAllocatesInJucesWrapperOnly)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_DEATH (driveTheVst3ThroughItsProcessCall(), "Real-time violation.*(alloc|free)");
}
#endif

// Built with ThreadSanitizer by the test script: any data race between a block and a knob move fails it.
TEST (Concurrency, KnobMovesFromAnotherThreadWhileBlocksRun)
{
    FerroWreckAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    std::atomic<bool> running { true };

    std::thread knobs (
        [&]
        {
            for (int round = 0; running.load(); ++round)
            {
                const auto& move = knobMoves[(size_t) round % std::size (knobMoves)];
                setParameter (p, move.id, move.value * (0.5f + 0.5f * (float) (round % 7) / 7.0f));
            }
        });

    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    bool finite = true;
    for (int b = 0; b < 3000; ++b)
    {
        for (int i = 0; i < 256; ++i)
            block.setSample (0, i, 0.5f * (float) std::sin (0.03 * (b * 256 + i)));
        block.copyFrom (1, 0, block, 0, 0, 256);
        p.processBlock (block, midi);
        finite = finite && allFinite (block);
    }

    running = false;
    knobs.join();
    EXPECT_TRUE (finite);
}
