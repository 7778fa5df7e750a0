// Every sound a released version saved restores, and sounds the same, in this one: the fixtures in
// tests/compat/<version>/ were saved by that version's forms (tests/compat/record.py) with the
// renderer's output of tests/compat/signal.wav beside them. A release adds its folder; an older
// folder is never edited, so a change of sound fails here by name.

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "Fixtures.h"
#include "render/FileRenderer.h"

#if FERROWRECK_TEST_LV2
#include "Lv2TestHost.h"
#endif

using namespace fixtures;

namespace
{
enum class Form
{
    stateFile,
    appSettings,
    lv2
};

struct SavedSound
{
    const char* version;
    const char* file;
    Form form;
    const char* expected;  // the render in <version>/expected/
    bool flutter;          // noise that only forms which can fix its seed reproduce sample for sample
};

const SavedSound savedSounds[] = {
    { "1.0.2", "cassette.state", Form::stateFile, "cassette.wav", false },
    { "1.0.2", "defaults.state", Form::stateFile, "defaults.wav", false },
    { "1.0.2", "warped.state", Form::stateFile, "warped.wav", true },
    { "1.0.2", "FerroWreck.settings", Form::appSettings, "cassette.wav", false },
    { "1.0.2", "cassette.lv2state", Form::lv2, "cassette.wav", false },
    { "1.0.2", "defaults.lv2state", Form::lv2, "defaults.wav", false },
    { "1.0.2", "warped.lv2state", Form::lv2, "warped.wav", true },
};

juce::File compatFolder()
{
    return juce::File (FERROWRECK_COMPAT_DIR);
}

juce::MemoryBlock stateIn (const juce::File& file, Form form)
{
    juce::MemoryBlock state;

    if (form == Form::stateFile)
    {
        file.loadFileAsData (state);
    }
    else if (form == Form::appSettings)
    {
        // As the app reads its settings file at start-up.
        juce::PropertiesFile settings (file, {});
        state.fromBase64Encoding (settings.getValue ("filterState"));
    }

    return state;
}

// The signal through the processor, as the app, a plugin host or the renderer run it: the state
// restored before the first block, noise seeded as the renderer seeds it.
juce::AudioBuffer<float> throughProcessor (const juce::MemoryBlock& state, const juce::AudioBuffer<float>& signal)
{
    FerroWreckAudioProcessor processor;
    processor.getEngine().setNoiseSeed (1);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    processor.prepareToPlay (48000.0, renderBlockSize);
    auto audio = signal;
    processInBlocks (processor, audio, renderBlockSize);
    return audio;
}

#if FERROWRECK_TEST_LV2
// Through the LV2 plugin, as a host restoring a session does: the saved StateString property given
// back, ports left as they were (sessions of the earlier LV2 build have no port values).
juce::AudioBuffer<float> throughLv2 (const juce::File& file, const juce::AudioBuffer<float>& signal)
{
    Lv2TestHost host (48000.0, renderBlockSize);
    host.properties[Lv2Ports::stateKeyUri] = { Lv2TestHost::stringType, file.loadFileAsString().toStdString() };
    EXPECT_EQ (host.restore(), LV2_STATE_SUCCESS);

    auto audio = signal;
    for (int start = 0; start < audio.getNumSamples(); start += renderBlockSize)
    {
        const int n = std::min (renderBlockSize, audio.getNumSamples() - start);
        for (int c = 0; c < 2; ++c)
            std::copy_n (audio.getReadPointer (c, start), n, host.input (c));
        host.run ((uint32_t) n);
        for (int c = 0; c < 2; ++c)
            std::copy_n (host.channel (c), n, audio.getWritePointer (c, start));
    }
    return audio;
}
#endif
}  // namespace

TEST (Compatibility, EverySavedSoundRestoresAndSoundsAsItDidWhenSaved)
{
    const auto signal = readFile (compatFolder().getChildFile ("signal.wav")).audio;
    ASSERT_EQ (signal.getNumChannels(), 2);

    for (const auto& sound : savedSounds)
    {
        const auto folder = compatFolder().getChildFile (sound.version);
        const auto file = folder.getChildFile (sound.file);
        SCOPED_TRACE (juce::String (sound.version) + "/" + sound.file);
        ASSERT_TRUE (file.existsAsFile());

        juce::AudioBuffer<float> output;
        if (sound.form == Form::lv2)
        {
#if FERROWRECK_TEST_LV2
            output = throughLv2 (file, signal);
#else
            continue;  // the LV2 plugin exists on Linux only
#endif
        }
        else
        {
            output = throughProcessor (stateIn (file, sound.form), signal);
        }

        const auto expected = readFile (folder.getChildFile ("expected").getChildFile (sound.expected)).audio;
        ASSERT_EQ (expected.getNumSamples(), output.getNumSamples());

        for (int c = 0; c < 2; ++c)
        {
            if (sound.flutter && sound.form == Form::lv2)
            {
                // The host's noise has its own seed: the same level, within 0.1 dB.
                const auto difference = decibels (rms (output, c, 0, output.getNumSamples())
                                                  / rms (expected, c, 0, expected.getNumSamples()));
                EXPECT_NEAR (difference, 0.0, 0.1) << "channel " << c << " level differs by " << difference << " dB";
                continue;
            }

            // Flutter noise lies on a fixed grid since these were recorded: a file's last, partial
            // block now draws its noise as a whole block does, where it drew only the block's
            // length. A recording with flutter keeps its level there, and every whole block its samples.
            const int length = output.getNumSamples();
            const int exactUntil = sound.flutter ? length / renderBlockSize * renderBlockSize : length;
            if (exactUntil < length)
            {
                const auto tail = decibels (rms (output, c, exactUntil, length - exactUntil)
                                            / rms (expected, c, exactUntil, length - exactUntil));
                EXPECT_NEAR (tail, 0.0, 0.5)
                    << "channel " << c << ": the last block's level differs by " << tail << " dB";
            }

            // The recording is 24-bit; 1e-5 leaves room for another platform's maths library.
            float largest = 0.0f;
            int at = 0;
            for (int i = 0; i < exactUntil; ++i)
            {
                const auto d = std::abs (output.getSample (c, i) - expected.getSample (c, i));
                if (d > largest)
                    largest = d, at = i;
            }
            EXPECT_LE (largest, 1.0e-5f) << "channel " << c << " differs by " << largest << " at sample " << at;
        }
    }
}

// A state saved by a later version, with a parameter, attributes and an element this one does not
// know: the known values load, and saving again keeps the rest.
TEST (Compatibility, AStateFromALaterVersionLoadsWhatItKnowsAndKeepsTheRest)
{
    juce::MemoryBlock later;
    ASSERT_TRUE (compatFolder().getChildFile ("later/unknown-parts.state").loadFileAsData (later));

    FerroWreckAudioProcessor processor;
    processor.setStateInformation (later.getData(), (int) later.getSize());
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::wow), 12.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::lowPass), 5000.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::flutter), ParameterDefinitions::flutter.defaultValue);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("savedBy"), "FerroWreck 2.0");
    EXPECT_NE (xml->getChildByAttribute ("id", "SATURATION"), nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "WOW")->getStringAttribute ("curve"), "exponential");
    EXPECT_NE (xml->getChildByName ("MIDIMAP"), nullptr);
}
