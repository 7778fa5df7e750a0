// Factory presets and VST3 preset files: the table every form's presets are made from, and the
// .vstpreset reader and writer the renderer (and the installed preset files) use.

#include <gtest/gtest.h>

#include <set>

#include "Fixtures.h"
#include "presets/FactoryPresets.h"
#include "presets/VstPresetFile.h"
#include "processor/ParameterLayout.h"
#include "render/RenderSettings.h"

using namespace fixtures;

namespace
{
// Turns factory presets into processor states, wraps those in VST3 preset files and reads them
// back. The path is setKnobs, getStateInformation and VstPresetFile::write on the way out, then
// read, checkPresetState and loadState on the way in. The two checks divide the work: read judges
// the file's structure and whose class it belongs to, checkPresetState the state inside and its
// values. Both return an empty text when they find nothing to refuse, so the damaged files are
// told apart by the reason given.
juce::MemoryBlock stateOf (const FactoryPreset& preset)
{
    FerroWreckAudioProcessor processor;
    processor.setKnobs (preset.values);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

// Reads the knobs back in the order of ParameterDefinitions::all, which is also the order of a
// preset's values, so the two arrays can be compared index by index.
std::array<float, 6> knobsOf (FerroWreckAudioProcessor& processor)
{
    std::array<float, 6> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = parameterValue (processor, ParameterDefinitions::all[i].id);
    return values;
}
}  // namespace

TEST (Presets, EveryValueIsOnItsKnobsRangeAndStepAndEveryNameIsItsOwn)
{
    std::set<juce::String> names, slugs;

    for (const auto& preset : factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        // The lookup below ignores case, so two names differing only in case would be ambiguous.
        // insert() reports false in second for a duplicate.
        EXPECT_TRUE (names.insert (juce::String (preset.name).toLowerCase()).second);
        EXPECT_TRUE (slugs.insert (presetSlug (preset)).second);
        // Compares addresses: the lookup must return the table's own entry, not merely an equal
        // one.
        EXPECT_EQ (findFactoryPreset (juce::String (preset.name).toUpperCase()), &preset);
        EXPECT_FALSE (juce::String (preset.description).isEmpty());

        // Applied to a processor, each knob reads back exactly: in range and on its step.
        FerroWreckAudioProcessor processor;
        processor.setKnobs (preset.values);
        const auto applied = knobsOf (processor);
        // The tolerance is absolute up to 1 and relative above it: 0.00001 for a value of 0.5,
        // 0.22 for 22000. It leaves room for float rounding on the way through the normalised
        // scale.
        for (size_t i = 0; i < applied.size(); ++i)
            EXPECT_NEAR (applied[i], preset.values[i], 1e-5f * std::max (1.0f, preset.values[i]))
                << ParameterDefinitions::all[i].id;
    }

    EXPECT_EQ (findFactoryPreset ("no such sound"), nullptr);
    ASSERT_NE (findFactoryPreset ("Defaults"), nullptr);
    FerroWreckAudioProcessor fresh;
    juce::MemoryBlock freshState;
    fresh.getStateInformation (freshState);
    // The Defaults preset must give the same bytes as a processor nobody has touched.
    EXPECT_EQ (stateOf (*findFactoryPreset ("Defaults")), freshState);
}

TEST (Presets, APresetFileCarriesTheStateAndTheNameToAnotherInstance)
{
    const auto& preset = *findFactoryPreset ("Worn Cassette");
    const auto file = VstPresetFile::write (stateOf (preset), preset.name);

    // The class ID is 32 ASCII characters after the 4-byte file marker and the 4-byte version,
    // hence the offset of 8.
    EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (file.getData()) + 8), 32),
               "ABCDEF019182FAEB4672776B4672776B");  // the class ID VST3 hosts know FerroWreck's VST3 by
    // Built with an explicit size because the binary file contains zero bytes, which would end a C
    // string early.
    const std::string raw (static_cast<const char*> (file.getData()), file.getSize());
    EXPECT_NE (raw.find ("<Attr id=\"Name\" value=\"Worn Cassette\""), std::string::npos);

    const auto read = VstPresetFile::read (file.getData(), file.getSize());
    ASSERT_EQ (read.error, "");
    EXPECT_EQ (read.componentState, stateOf (preset));
    EXPECT_EQ (VstPresetFile::checkPresetState (read.componentState), "");

    FerroWreckAudioProcessor processor;
    ASSERT_TRUE (processor.loadState (read.componentState.getData(), (int) read.componentState.getSize()));
    // The expected knobs also go through a processor, so both sides carry the same rounding and
    // can be compared exactly.
    FerroWreckAudioProcessor applied;
    applied.setKnobs (preset.values);
    EXPECT_EQ (knobsOf (processor), knobsOf (applied));
}

TEST (Presets, APresetAHostSavedLoadsWithWhatItsVst3AddedToTheState)
{
    // Ardour keeps the VST3's state in its sessions as a preset file: the component's state there
    // ends with what JUCE's VST3 adds (its bypass), after the state itself.
    const auto session = juce::File (FERROWRECK_COMPAT_DIR).getChildFile ("1.0.2/ardour-vst3/fwcheck.ardour");
    // The session is XML, and the preset file sits in its chunk element as Base64 text.
    const auto text = session.loadFileAsString()
                          .fromFirstOccurrenceOf ("<chunk>", false, false)
                          .upToFirstOccurrenceOf ("</chunk>", false, false);
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, text.trim()));
    const auto file = decoded.getMemoryBlock();

    const auto read = VstPresetFile::read (file.getData(), file.getSize());
    ASSERT_EQ (read.error, "");
    EXPECT_EQ (VstPresetFile::checkPresetState (read.componentState), "");
    FerroWreckAudioProcessor processor;
    ASSERT_TRUE (processor.loadState (read.componentState.getData(), (int) read.componentState.getSize()));
    // Neither value is the default (22000 and 0.5), so a load that changed nothing would fail
    // here.
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::lowPass), 500.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::dryWet), 0.0f);
}

TEST (Presets, DamagedPresetFilesAreRefusedWithTheReason)
{
    const auto good = VstPresetFile::write (stateOf (*findFactoryPreset ("Dictaphone")), "Dictaphone");
    // Gives each case its own copy to damage, so good stays intact for the next one.
    const auto bytes = [&good] { return juce::MemoryBlock (good.getData(), good.getSize()); };
    // The header holds the position of the list of contents as a little-endian 64-bit number at
    // byte 40, right after the class ID (8 + 32).
    const auto listOffset =
        (size_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (good.getData()) + 40);

    // Wraps the XML in a well-formed preset file, so that read accepts it and the refusal has to
    // come from checkPresetState.
    const auto withState = [] (const juce::String& xml)
    {
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), state);
        return VstPresetFile::write (state, "x");
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock file;
        const char* reason;
    };
    std::vector<Case> cases;
    cases.push_back ({ "a state file, not a preset", stateOf (factoryPresets[0]), "not a VST3 preset file" });
    cases.push_back ({ "cut inside the header", juce::MemoryBlock (good.getData(), 20), "not a VST3 preset file" });
    // Four bytes keep the list's marker but drop the entry count behind it.
    cases.push_back ({ "cut before its list", juce::MemoryBlock (good.getData(), listOffset + 4), "list of contents" });
    cases.push_back (
        { "cut inside its list", juce::MemoryBlock (good.getData(), good.getSize() - 3), "runs past the end" });
    {
        auto file = bytes();
        std::memcpy (static_cast<char*> (file.getData()) + 8, "0123456789ABCDEF0123456789ABCDEF", 32);
        cases.push_back ({ "another plugin's class", file, "a preset of another plugin" });
    }
    {
        auto file = bytes();
        const auto huge = (juce::int64) 1 << 40;
        // 8 skips the list's marker and entry count, 12 the first entry's ID (4) and offset (8),
        // which leads to its 8-byte size.
        std::memcpy (static_cast<char*> (file.getData()) + listOffset + 8 + 12, &huge, 8);  // Comp's size
        cases.push_back ({ "a chunk larger than the file", file, "outside the file" });
    }
    {
        auto file = bytes();
        // Renames the component entry to the controller's ID: the list stays well formed, but no
        // entry holds the component state.
        std::memcpy (static_cast<char*> (file.getData()) + listOffset + 8, "Cont", 4);
        cases.push_back ({ "no component state", file, "holds no state of the effect" });
    }
    cases.push_back ({ "another plugin's state", withState ("<Other><PARAM id=\"WOW\" value=\"1\"/></Other>"),
                       "holds no FerroWreck state" });
    cases.push_back ({ "a value out of range",
                       withState ("<FerroWreck><PARAM id=\"LOWPASS\" value=\"90000\"/></FerroWreck>"),
                       "LOWPASS is \"90000\", outside its range 30 to 22000" });
    // Comparisons with NaN are false, so a check that only asks whether a value is below the
    // minimum or above the maximum would let it pass.
    cases.push_back ({ "a value that is not a number",
                       withState ("<FerroWreck><PARAM id=\"WOW\" value=\"nan\"/></FerroWreck>"),
                       "WOW is \"nan\", outside its range" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto read = VstPresetFile::read (c.file.getData(), c.file.getSize());
        // The state is judged only when the file itself was readable, so a structural error keeps
        // its own reason.
        if (read.error.isEmpty())
            read.error = VstPresetFile::checkPresetState (read.componentState);
        EXPECT_TRUE (read.error.contains (c.reason)) << read.error;
    }
}
