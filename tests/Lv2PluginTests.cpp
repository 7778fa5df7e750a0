// The LV2 plugin's boundary: control ports in the knobs' units, the latency report, and the state
// extension carrying the processor's own state.

#include "Fixtures.h"
#include "Lv2TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace fixtures;

namespace
{
struct PortSetting
{
    const char* id;
    float value;
};

// Runs a 440 Hz sine through the LV2 plugin (activated, then its ports set before the first run,
// as lv2apply and every host starting an instance already set do) and through the processor with
// the knobs set before preparing (as the renderer does), block by block: the same from the first
// sample on, whether the host processes in place or gives the outputs buffers of their own.
void expectSameOutput (std::initializer_list<PortSetting> settings, Lv2TestHost::Buffers buffers)
{
    constexpr int blockSize = 512, blocks = 12;
    Lv2TestHost host (48000.0, blockSize, buffers);
    FerroWreckAudioProcessor processor;

    for (const auto& s : settings)
    {
        host.control (s.id) = s.value;
        setParameter (processor, s.id, s.value);
    }

    processor.prepareToPlay (48000.0, blockSize);

    const auto input = sine (2, blockSize * blocks, 440.0, 48000.0, 0.5f);
    juce::AudioBuffer<float> expected (input);
    processInBlocks (processor, expected, blockSize);

    int differing = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n (input.getReadPointer (c, b * blockSize), blockSize, host.input (c));
        host.run (blockSize);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                differing += host.channel (c)[i] != expected.getSample (c, b * blockSize + i);
    }

    EXPECT_EQ (differing, 0) << (buffers == Lv2TestHost::Buffers::inPlace ? "in place" : "separate buffers");
    EXPECT_EQ (host.latency, 0.0f);
}

juce::MemoryBlock savedBlob (Lv2TestHost& host)
{
    EXPECT_EQ (host.save(), LV2_STATE_SUCCESS);
    const auto& [type, text] = host.properties.at (Lv2Ports::stateKeyUri);
    EXPECT_EQ (type, Lv2TestHost::stringType);
    juce::MemoryBlock blob;
    EXPECT_TRUE (blob.fromBase64Encoding (juce::String::fromUTF8 (text.c_str())));
    return blob;
}

float savedValue (Lv2TestHost& host, const char* id)
{
    const auto blob = savedBlob (host);
    FerroWreckAudioProcessor p;
    EXPECT_TRUE (p.loadState (blob.getData(), (int) blob.getSize()));
    return parameterValue (p, id);
}
}  // namespace

TEST (Lv2Plugin, ControlPortsSoundExactlyAsTheKnobsDo)
{
    for (const auto buffers : { Lv2TestHost::Buffers::inPlace, Lv2TestHost::Buffers::separate })
    {
        expectSameOutput ({}, buffers);
        expectSameOutput ({ { ParameterIds::lowPass, 500.0f }, { ParameterIds::dryWet, 0.0f } }, buffers);
        expectSameOutput (
            { { ParameterIds::bitCrusher, 10.0f }, { ParameterIds::rateCrush, 0.5f }, { ParameterIds::dryWet, 1.0f } },
            buffers);
        expectSameOutput ({ { ParameterIds::wow, 12.0f } }, buffers);
        // Out of range and off the step grid: clamped and snapped as the knob would be.
        expectSameOutput (
            { { ParameterIds::lowPass, 50000.0f }, { ParameterIds::wow, 5.57f }, { ParameterIds::rateCrush, 0.0f } },
            buffers);
    }
}

TEST (Lv2Plugin, StateIsTheProcessorsOwnBlob)
{
    Lv2TestHost host;
    host.control (ParameterIds::lowPass) = 500.0f;
    host.control (ParameterIds::wow) = 12.3f;
    host.run (64);

    const auto blob = savedBlob (host);
    FerroWreckAudioProcessor p;
    ASSERT_TRUE (p.loadState (blob.getData(), (int) blob.getSize()));
    EXPECT_FLOAT_EQ (parameterValue (p, ParameterIds::lowPass), 500.0f);
    EXPECT_NEAR (parameterValue (p, ParameterIds::wow), 12.3f, 1e-5f);

    juce::MemoryBlock again;
    p.getStateInformation (again);
    EXPECT_EQ (again, blob);
}

TEST (Lv2Plugin, RestoredStateHoldsUntilAPortMoves)
{
    Lv2TestHost saved;
    saved.control (ParameterIds::lowPass) = 500.0f;
    saved.run (64);
    ASSERT_EQ (saved.save(), LV2_STATE_SUCCESS);

    // A host that restores only the state (ports left at their defaults), as sessions saved by the
    // earlier build, which had no control ports, do.
    Lv2TestHost restored;
    restored.properties = saved.properties;
    ASSERT_EQ (restored.restore(), LV2_STATE_SUCCESS);
    restored.run (64);
    EXPECT_FLOAT_EQ (savedValue (restored, ParameterIds::lowPass), 500.0f);

    restored.control (ParameterIds::lowPass) = 1000.0f;
    restored.run (64);
    EXPECT_FLOAT_EQ (savedValue (restored, ParameterIds::lowPass), 1000.0f);
}

TEST (Lv2Plugin, ForeignStateIsRefusedAndChangesNothing)
{
    juce::MemoryBlock notOurs;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomethingElse"), notOurs);

    struct Case
    {
        const char* name;
        const char* type;
        std::string text;
        LV2_State_Status expected;
    };
    const Case cases[] = {
        { "no property", nullptr, {}, LV2_STATE_ERR_NO_PROPERTY },
        { "not a string", LV2_ATOM__Int, "1234", LV2_STATE_ERR_BAD_TYPE },
        { "not base64", LV2_ATOM__String, "hello, world", LV2_STATE_ERR_UNKNOWN },
        { "not our document", LV2_ATOM__String, notOurs.toBase64Encoding().toStdString(), LV2_STATE_ERR_UNKNOWN },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Lv2TestHost host;
        host.control (ParameterIds::lowPass) = 700.0f;
        host.run (64);
        const auto before = savedBlob (host);

        host.properties.clear();
        if (c.type != nullptr)
            host.properties[Lv2Ports::stateKeyUri] = { c.type, c.text };

        EXPECT_EQ (host.restore(), c.expected);
        host.run (64);
        EXPECT_EQ (savedBlob (host), before);
    }
}

#if JUCE_LINUX
// An instance whose UI is not open costs nothing while the host is idle: it starts no thread (so
// nothing of it can wake), and it runs, saves and restores all the same.
TEST (Lv2Plugin, AnInstanceWithoutItsUiStartsNoThread)
{
    const auto threads = []
    { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); };
    const int before = threads();
    {
        Lv2TestHost host;
        host.control (ParameterIds::wow) = 6.0f;
        for (int i = 0; i < 20; ++i)
            host.run (256);
        const auto saved = savedBlob (host);
        EXPECT_EQ (host.restore(), LV2_STATE_SUCCESS);
        EXPECT_EQ (savedBlob (host), saved);
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        EXPECT_EQ (threads(), before) << "an instance without its UI started a thread";
    }
    EXPECT_EQ (threads(), before);
}
#endif

// A host may save state on another thread while the audio thread runs (LV2 allows it); under
// ThreadSanitizer this shows that the two never race.
TEST (Concurrency, Lv2StateSavedWhileRunMovesPorts)
{
    Lv2TestHost host (48000.0, 256);
    std::atomic<bool> running { true };
    auto& lowPass = host.control (ParameterIds::lowPass);
    auto& wow = host.control (ParameterIds::wow);

    std::thread audio (
        [&]
        {
            for (int block = 0; running; ++block)
            {
                lowPass = 200.0f + (float) (block % 100) * 150.0f;
                wow = (float) (block % 30);
                host.run (256);
            }
        });

    float lastSaved = 0.0f;
    for (int i = 0; i < 200; ++i)
    {
        FerroWreckAudioProcessor p;
        const auto blob = savedBlob (host);
        ASSERT_TRUE (p.loadState (blob.getData(), (int) blob.getSize()));
        lastSaved = parameterValue (p, ParameterIds::lowPass);
    }

    running = false;
    audio.join();
    EXPECT_GE (lastSaved, 30.0f);
}
