// The audio thread allocates nothing, and knob moves from another thread never race a block.

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "processor/RealtimeScope.h"
#if FERROWRECK_TEST_LV2
#include "Lv2TestHost.h"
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
