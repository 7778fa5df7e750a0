// The CLAP plugin's boundary, through the built module as a host loads it: its description and
// ports, parameters in the knobs' units with their texts, sample-accurate events, the sound against
// the renderer's, state shared with the other formats, thread checks, and the editor.

#include "ClapTestHost.h"
#include "Fixtures.h"

#include "presets/VstPresetFile.h"
#include "render/FileRenderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace fixtures;

namespace
{
const ParameterDefinition& knob (ParameterDefinitions::Row row)
{
    return ParameterDefinitions::all[row];
}

// Seeds every instance created while it lives, as FERROWRECK_SEED does for a host.
struct SeededInstances
{
    explicit SeededInstances (const char* seed)
    {
#ifdef _WIN32
        _putenv_s ("FERROWRECK_SEED", seed);
#else
        setenv ("FERROWRECK_SEED", seed, 1);
#endif
    }

    ~SeededInstances()
    {
#ifdef _WIN32
        _putenv_s ("FERROWRECK_SEED", "");
#else
        unsetenv ("FERROWRECK_SEED");
#endif
    }
};

// A processor seeded and prepared as the CLAP instance beside it is, to hear what it should play.
std::unique_ptr<FerroWreckAudioProcessor> preparedAlike (juce::int64 seed, int maxBlock)
{
    auto processor = std::make_unique<FerroWreckAudioProcessor>();
    processor->getEngine().setNoiseSeed (seed);
    processor->prepareToPlay (48000.0, maxBlock);
    return processor;
}

juce::MemoryBlock stateOf (FerroWreckAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The renderer's sound for `input` with the knobs of `state` and `seed`: its engine, set up as it
// sets it up, in its blocks.
juce::AudioBuffer<float> renderedAsTheRendererDoes (const juce::AudioBuffer<float>& input,
                                                    const juce::MemoryBlock& state, juce::int64 seed)
{
    RenderRecipe recipe;
    recipe.state = state;
    recipe.seed = seed;
    readKnobs (recipe);
    TapeEngine engine;
    setUpEngine (engine, recipe, 48000.0);

    juce::AudioBuffer<float> audio (input);
    for (int start = 0; start < audio.getNumSamples(); start += renderBlockSize)
    {
        float* channels[] = { audio.getWritePointer (0, start), audio.getWritePointer (1, start) };
        engine.process (channels, 2, std::min (renderBlockSize, audio.getNumSamples() - start));
    }
    return audio;
}
}  // namespace

TEST (ClapPlugin, DescribesOneStereoEffectWithTheKnobTablesParameters)
{
    ClapTestHost host;
    ASSERT_TRUE (host.loaded());
    EXPECT_STREQ (host.descriptor->id, "org.ferrowreck.ferrowreck");
    EXPECT_STREQ (host.descriptor->name, "FerroWreck");
    EXPECT_STREQ (host.descriptor->version, JucePlugin_VersionString);
    EXPECT_STREQ (host.descriptor->features[0], CLAP_PLUGIN_FEATURE_AUDIO_EFFECT);

    const auto& ports = *host.extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    for (const bool input : { true, false })
    {
        ASSERT_EQ (ports.count (host.plugin, input), 1u);
        clap_audio_port_info_t info {};
        ASSERT_TRUE (ports.get (host.plugin, 0, input, &info));
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_EQ (info.flags & CLAP_AUDIO_PORT_IS_MAIN, (uint32_t) CLAP_AUDIO_PORT_IS_MAIN);
        EXPECT_EQ (info.in_place_pair, 0u);
        EXPECT_FALSE (ports.get (host.plugin, 1, input, &info));
    }
    EXPECT_EQ (host.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY)->get (host.plugin), 0u);

    const auto& params = host.params();
    ASSERT_EQ (params.count (host.plugin), (uint32_t) ParameterDefinitions::count);
    FerroWreckAudioProcessor fresh;
    for (uint32_t i = 0; i < ParameterDefinitions::count; ++i)
    {
        const auto& row = ParameterDefinitions::all[i];
        SCOPED_TRACE (row.id);
        clap_param_info_t info {};
        ASSERT_TRUE (params.get_info (host.plugin, i, &info));
        EXPECT_EQ (info.id, row.clapId);
        EXPECT_STREQ (info.name, row.name);
        EXPECT_EQ (info.flags, (uint32_t) CLAP_PARAM_IS_AUTOMATABLE);
        EXPECT_EQ (info.min_value, row.minimum);
        EXPECT_EQ (info.max_value, row.maximum);
        // The defaults a fresh processor holds (RATECRUSH's clamped into its range).
        EXPECT_EQ (info.default_value, parameterValue (fresh, row.id));
        EXPECT_EQ (host.value (row.clapId), parameterValue (fresh, row.id));
    }
    clap_param_info_t none {};
    EXPECT_FALSE (params.get_info (host.plugin, (uint32_t) ParameterDefinitions::count, &none));
    double v = 0.0;
    EXPECT_FALSE (params.get_value (host.plugin, 999, &v));
}

// Each knob's text is the VST3's (the parameter's own) with the unit after it, and reads back as the
// value it shows; a number alone or with its unit reads, anything else is refused.
TEST (ClapPlugin, ParameterTextsReadBackAsTheValuesTheyShow)
{
    ClapTestHost host;
    ASSERT_TRUE (host.loaded());
    const auto& params = host.params();
    FerroWreckAudioProcessor processor;

    struct Case
    {
        ParameterDefinitions::Row row;
        double value;
        const char* text;
    };
    const Case cases[] = {
        { ParameterDefinitions::wowRow, 12.5, "12.5 ms" },
        { ParameterDefinitions::flutterRow, 3.25, "3.25" },
        { ParameterDefinitions::bitCrusherRow, 14.0, "14.00" },
        { ParameterDefinitions::lowPassRow, 22000.0, "22000.0 Hz" },
        { ParameterDefinitions::dryWetRow, 0.5, "0.50" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        char text[CLAP_NAME_SIZE] = {};
        ASSERT_TRUE (params.value_to_text (host.plugin, knob (c.row).clapId, c.value, text, sizeof (text)));
        auto& parameter = fixtures::parameter (processor, knob (c.row).id);
        const juce::String unit (knob (c.row).unit);
        EXPECT_EQ (juce::String (text), parameter.getText (parameter.convertTo0to1 ((float) c.value), 64)
                                            + (unit.isEmpty() ? "" : " " + unit));
        EXPECT_STREQ (text, c.text);

        double back = -1.0;
        ASSERT_TRUE (params.text_to_value (host.plugin, knob (c.row).clapId, text, &back));
        EXPECT_NEAR (back, c.value, 1e-3);
    }

    double value = -1.0;
    EXPECT_TRUE (params.text_to_value (host.plugin, knob (ParameterDefinitions::wowRow).clapId, " 7.3ms ", &value));
    EXPECT_NEAR (value, 7.3, 1e-4);
    EXPECT_TRUE (params.text_to_value (host.plugin, knob (ParameterDefinitions::lowPassRow).clapId, "99999", &value));
    EXPECT_EQ (value, 22000.0) << "clamped to the knob's range";
    for (const char* bad : { "", "loud", "12 dB", "nan", "1e999" })
        EXPECT_FALSE (params.text_to_value (host.plugin, knob (ParameterDefinitions::wowRow).clapId, bad, &value))
            << bad;
    char tiny[4] = {};
    EXPECT_TRUE (params.value_to_text (host.plugin, knob (ParameterDefinitions::lowPassRow).clapId, 1000.0, tiny, 4));
    EXPECT_STREQ (tiny, "100") << "cut to the host's buffer";
    EXPECT_FALSE (params.value_to_text (host.plugin, 999, 1.0, tiny, 4));
}

// With every knob moving the tape and the crusher, the CLAP sounds sample for sample as the
// renderer does with the same state and seed, whatever blocks the host processes in, in place or
// not.
TEST (ClapPlugin, SoundsSampleForSampleAsTheRendererInAnyBlocks)
{
    const SeededInstances seeded ("4242");
    const auto input = sine (2, 48000, 330.0, 48000.0, 0.6f);

    FerroWreckAudioProcessor settings;
    setParameter (settings, ParameterIds::wow, 20.0f);
    setParameter (settings, ParameterIds::flutter, 6.0f);
    setParameter (settings, ParameterIds::bitCrusher, 9.0f);
    setParameter (settings, ParameterIds::rateCrush, 0.4f);
    setParameter (settings, ParameterIds::dryWet, 0.8f);
    setParameter (settings, ParameterIds::lowPass, 6000.0f);
    const auto state = stateOf (settings);
    const auto expected = renderedAsTheRendererDoes (input, state, 4242);

    juce::Random random (7);
    for (const int blockSize : { 1, 64, 480, 2048, 4096, 0 })
        for (const bool inPlace : { false, true })
        {
            SCOPED_TRACE (juce::String (blockSize) + (inPlace ? " in place" : ""));
            ClapTestHost host;
            ASSERT_TRUE (host.loaded());
            ASSERT_TRUE (host.load (state));
            ASSERT_TRUE (host.activate (48000.0, 4096));

            int differing = 0, firstDifference = -1;
            for (int start = 0; start < input.getNumSamples();)
            {
                // 0: blocks of random lengths.
                const int n =
                    std::min (blockSize > 0 ? blockSize : 1 + random.nextInt (4096), input.getNumSamples() - start);
                for (int c = 0; c < 2; ++c)
                    std::copy_n (input.getReadPointer (c, start), n, host.in (c));
                ASSERT_EQ (host.process ((uint32_t) n, inPlace), CLAP_PROCESS_CONTINUE);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        if (host.out (c, inPlace)[i] != expected.getSample (c, start + i) && differing++ == 0)
                            firstDifference = start + i;
                start += n;
            }
            EXPECT_EQ (differing, 0) << "first at " << firstDifference;
        }
}

// A parameter event sounds from its own sample on: the block sounds as the processor does with the
// change made between the two stretches.
TEST (ClapPlugin, AParameterEventSoundsFromItsOwnSample)
{
    const SeededInstances seeded ("9");
    ClapTestHost host;
    ASSERT_TRUE (host.loaded());
    ASSERT_TRUE (host.activate (48000.0, 512));
    auto processor = preparedAlike (9, 512);

    const auto input = sine (2, 512, 440.0, 48000.0, 0.5f);
    for (int c = 0; c < 2; ++c)
        std::copy_n (input.getReadPointer (c), 512, host.in (c));
    host.queueValue (knob (ParameterDefinitions::bitCrusherRow).clapId, 12.0, 100);
    host.queueValue (knob (ParameterDefinitions::lowPassRow).clapId, 800.0, 300);
    host.process (512);

    juce::AudioBuffer<float> expected (input);
    juce::MidiBuffer midi;
    const auto stretch = [&] (int start, int n)
    {
        juce::AudioBuffer<float> part (expected.getArrayOfWritePointers(), 2, start, n);
        processor->processBlock (part, midi);
    };
    stretch (0, 100);
    setParameter (*processor, ParameterIds::bitCrusher, 12.0f);
    stretch (100, 200);
    setParameter (*processor, ParameterIds::lowPass, 800.0f);
    stretch (300, 212);

    int differing = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            differing += host.out (c)[i] != expected.getSample (c, i);
    EXPECT_EQ (differing, 0);
    EXPECT_EQ (host.value (knob (ParameterDefinitions::lowPassRow).clapId), 800.0);
}

// A mono buffer on the stereo port (hosts that offer a mono track) is processed as the mono VST3 is.
TEST (ClapPlugin, AMonoBufferIsProcessedAsMono)
{
    const SeededInstances seeded ("5");
    ClapTestHost host;
    ASSERT_TRUE (host.loaded());
    ASSERT_TRUE (host.activate (48000.0, 256));
    auto processor = preparedAlike (5, 256);

    auto expected = sine (1, 256, 440.0, 48000.0, 0.5f);
    std::copy_n (expected.getReadPointer (0), 256, host.in (0));
    EXPECT_EQ (host.process (256, false, 1), CLAP_PROCESS_CONTINUE);

    juce::MidiBuffer midi;
    processor->processBlock (expected, midi);
    EXPECT_TRUE (std::equal (host.out (0), host.out (0) + 256, expected.getReadPointer (0)));
}

// Values the host sets reach the saved state and the knobs' listeners through the main thread,
// which the plugin asks for; a restored state is announced for the host to read again.
TEST (ClapPlugin, HostValuesReachTheStateAndRestoredStatesAreAnnounced)
{
    ClapTestHost host;
    ASSERT_TRUE (host.loaded());
    const auto wowId = knob (ParameterDefinitions::wowRow).clapId;

    // Inactive: a flush on the main thread.
    host.queueValue (wowId, 11.04);  // snapped to its step
    host.flush();
    EXPECT_NEAR (host.value (wowId), 11.0, 1e-4);
    EXPECT_EQ (host.callbacksRequested, 1);
    host.plugin->on_main_thread (host.plugin);

    // Active: values in process calls, announced once per request.
    ASSERT_TRUE (host.activate());
    host.queueValue (knob (ParameterDefinitions::lowPassRow).clapId, 1234.5);
    host.queueValue (knob (ParameterDefinitions::dryWetRow).clapId, 0.25, 10);
    host.process (64);
    host.queueValue (knob (ParameterDefinitions::dryWetRow).clapId, 0.75, 3);
    host.process (64);
    EXPECT_EQ (host.callbacksRequested, 2) << "one request until the main thread has run";

    const auto saved = host.save();  // announces what is pending first
    FerroWreckAudioProcessor app;
    ASSERT_TRUE (app.loadState (saved.getData(), (int) saved.getSize()));
    EXPECT_NEAR (parameterValue (app, ParameterIds::wow), 11.0f, 1e-4f);
    EXPECT_NEAR (parameterValue (app, ParameterIds::lowPass), 1234.5f, 0.01f);
    EXPECT_FLOAT_EQ (parameterValue (app, ParameterIds::dryWet), 0.75f);

    EXPECT_EQ (host.valueRescans, 0);
    setParameter (app, ParameterIds::flutter, 4.0f);
    ASSERT_TRUE (host.load (stateOf (app)));
    EXPECT_EQ (host.valueRescans, 1);
    EXPECT_EQ (host.value (knob (ParameterDefinitions::flutterRow).clapId), 4.0);
    EXPECT_TRUE (host.outputValues.empty()) << "a restored state is not sent back as the user's changes";
}

// One state for every face: the CLAP saves what the app and the LV2 save, reads the VST3's (with
// JUCE's private data after ours, as a preset saved by Ardour holds it) and what the renderer's
// --state reads.
TEST (ClapPlugin, StatesMoveBetweenTheCLAPAndTheOtherFormats)
{
    FerroWreckAudioProcessor app;
    setParameter (app, ParameterIds::lowPass, 700.0f);
    setParameter (app, ParameterIds::wow, 9.5f);

    ClapTestHost host;
    ASSERT_TRUE (host.loaded());
    ASSERT_TRUE (host.load (stateOf (app)));
    EXPECT_EQ (host.save(), stateOf (app));

    const auto preset =
        juce::File (FERROWRECK_STATE_CORPUS_DIR).getSiblingFile ("vstpresetfuzzer").getChildFile ("saved-by-ardour");
    juce::MemoryBlock presetBytes;
    ASSERT_TRUE (preset.loadFileAsData (presetBytes)) << preset.getFullPathName();
    const auto contents = VstPresetFile::read (presetBytes.getData(), presetBytes.getSize());
    ASSERT_TRUE (contents.error.isEmpty()) << contents.error;
    ASSERT_TRUE (host.load (contents.componentState));
    FerroWreckAudioProcessor vst3;
    ASSERT_TRUE (vst3.loadState (contents.componentState.getData(), (int) contents.componentState.getSize()));
    for (const auto& row : ParameterDefinitions::all)
        EXPECT_FLOAT_EQ ((float) host.value (row.clapId), parameterValue (vst3, row.id)) << row.id;
    EXPECT_EQ (host.save(), stateOf (vst3));

    const juce::TemporaryFile stateFile (".state");
    ASSERT_TRUE (stateFile.getFile().replaceWithData (host.save().getData(), host.save().getSize()));
    RenderSettings settings;
    settings.stateFile = stateFile.getFile();
    juce::MemoryBlock recipeState;
    ASSERT_TRUE (makeRecipeState (settings, recipeState).isEmpty());
    RenderRecipe recipe;
    recipe.state = recipeState;
    for (size_t i = 0; i < ParameterDefinitions::count; ++i)
        EXPECT_FLOAT_EQ (knobsOf (recipe)[i], parameterValue (vst3, ParameterDefinitions::all[i].id));
}

TEST (ClapPlugin, ForeignStatesAreRefusedAndChangeNothing)
{
    ClapTestHost host;
    ASSERT_TRUE (host.loaded());
    host.queueValue (knob (ParameterDefinitions::lowPassRow).clapId, 900.0);
    host.flush();
    const auto before = host.save();

    FerroWreckAudioProcessor app;
    auto ours = stateOf (app);
    juce::MemoryBlock huge (2 << 20, true);
    std::memcpy (huge.getData(), ours.getData(), ours.getSize());
    const juce::MemoryBlock cases[] = {
        {},
        juce::MemoryBlock ("not a state", 11),
        juce::MemoryBlock (ours.getData(), ours.getSize() / 2),
        huge,
    };
    for (const auto& bad : cases)
    {
        EXPECT_FALSE (host.load (bad)) << bad.getSize() << " bytes";
        EXPECT_EQ (host.save(), before);
    }
    EXPECT_FALSE (host.load (ours, 10)) << "a stream that fails part way";
    EXPECT_EQ (host.save(), before);
    EXPECT_FALSE (host.load (ours, (int64_t) ours.getSize())) << "a stream that fails where it should end";
    EXPECT_EQ (host.save(), before);
    EXPECT_EQ (host.valueRescans, 0);
}

#if ! defined(_WIN32)
// In the tests' build of the plugin (as in a debug build), calls the host's thread-check places on
// the wrong thread are reported; calls on the right ones are not.
TEST (ClapPlugin, CallsOnTheWrongThreadAreReported)
{
    ClapTestHost host ({ FERROWRECK_CLAP_CHECKED_MODULE, true });
    ASSERT_TRUE (host.loaded());

    testing::internal::CaptureStderr();
    ASSERT_TRUE (host.activate());
    host.process (32);
    host.queueValue (knob (ParameterDefinitions::wowRow).clapId, 3.0);
    host.process (32);
    host.plugin->on_main_thread (host.plugin);
    host.save();
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    std::thread other ([&] { host.params().count (host.plugin); });
    other.join();
    clap_process_t empty {};
    host.plugin->process (host.plugin, &empty);  // from the main thread
    const auto reported = testing::internal::GetCapturedStderr();
    EXPECT_NE (reported.find ("params.count was called off the host's main thread"), std::string::npos) << reported;
    EXPECT_NE (reported.find ("process was called off the host's audio thread"), std::string::npos) << reported;
}
#endif

#if JUCE_LINUX
// An instance whose editor is not open starts no thread and so never wakes, as the LV2 plugin.
TEST (ClapPlugin, AnInstanceWithoutItsEditorStartsNoThread)
{
    const auto threads = []
    { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); };
    const int before = threads();
    {
        ClapTestHost host;
        ASSERT_TRUE (host.loaded());
        ASSERT_TRUE (host.activate());
        host.queueValue (knob (ParameterDefinitions::wowRow).clapId, 6.0);
        for (int i = 0; i < 20; ++i)
            host.process (256);
        host.plugin->on_main_thread (host.plugin);
        ASSERT_TRUE (host.load (host.save()));
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        EXPECT_EQ (threads(), before) << "an instance without its editor started a thread";
    }
    EXPECT_EQ (threads(), before);
}
#endif
