// Saving and restoring the parameter state as a blob.

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "presets/FactoryPresets.h"
#include "processor/KnobState.h"
#include "standalone/StoredState.h"

#include <map>
#include <optional>

using namespace fixtures;

namespace
{
juce::MemoryBlock save (FerroWreckAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

// Goes through setStateInformation, the call a host makes, which reports no failure. Tests
// therefore judge the outcome by the parameter values.
void restore (FerroWreckAudioProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

// A blob in the saved layout: magic, length, text, zero byte. The length field may lie.
juce::MemoryBlock makeBlob (const juce::String& text, juce::uint32 magic = 0x21324356,
                            std::optional<juce::uint32> lengthField = {})
{
    juce::MemoryOutputStream out;
    // MemoryOutputStream writes integers with the lowest byte first, so the default magic appears
    // as the bytes 56 43 32 21.
    out.writeInt ((int) magic);
    // The length counts the UTF-8 bytes of the text, without the eight header bytes or the final
    // zero.
    out.writeInt ((int) lengthField.value_or ((juce::uint32) text.getNumBytesAsUTF8()));
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String document (const juce::String& root, const juce::String& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root + ">" + children + "</" + root + ">";
}

// The value goes in as text without escaping or checking, so tests can store "nan" or an
// out-of-range number.
juce::String param (const char* id, const juce::String& value)
{
    return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

// Moves every knob away from its default.
void moveEveryKnob (FerroWreckAudioProcessor& p)
{
    setParameter (p, ParameterIds::wow, 12.3f);
    setParameter (p, ParameterIds::flutter, 4.56f);
    setParameter (p, ParameterIds::bitCrusher, 9.5f);
    setParameter (p, ParameterIds::rateCrush, 0.42f);
    setParameter (p, ParameterIds::dryWet, 0.8f);
    setParameter (p, ParameterIds::lowPass, 1234.5f);
}

// The order is fixed: index 0 is wow and 5 is low-pass. Tests that build an expected list change
// entries by these positions.
std::vector<float> allValues (FerroWreckAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* id : { ParameterIds::wow, ParameterIds::flutter, ParameterIds::bitCrusher, ParameterIds::rateCrush,
                      ParameterIds::dryWet, ParameterIds::lowPass })
        values.push_back (parameterValue (p, id));
    return values;
}
}  // namespace

TEST (SavedState, RoundTripsDefaultsAndMovedKnobs)
{
    FerroWreckAudioProcessor fresh, restoredFresh;
    restore (restoredFresh, save (fresh));
    EXPECT_EQ (allValues (restoredFresh), allValues (fresh));

    FerroWreckAudioProcessor moved, restoredMoved;
    moveEveryKnob (moved);
    restore (restoredMoved, save (moved));
    EXPECT_EQ (allValues (restoredMoved), allValues (moved));
    // Makes sure the knobs really moved. If they had not, the comparison above would hold even for
    // a restore that did nothing.
    EXPECT_NE (allValues (restoredMoved), allValues (fresh));
}

TEST (SavedState, BlobHasMagicLengthSingleLineXmlAndTrailingZero)
{
    FerroWreckAudioProcessor processor;
    juce::MemoryBlock blob;
    blob.fillWith (0xab);
    blob.setSize (10000);
    processor.getStateInformation (blob);  // replaces, never appends

    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());
    // Nine bytes are the overhead: four of magic, four of length and the final zero. Asserted
    // first because the lines below index into the data and subtract 9.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    // The text begins after the eight header bytes and stops before the zero.
    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) blob.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "FerroWreck");
    // One child per parameter, those at their defaults included.
    EXPECT_EQ (xml->getNumChildElements(), 6);
    EXPECT_EQ (xml->getChildByAttribute ("id", "LOWPASS")->getDoubleAttribute ("value"), 22000.0);
}

// Each blob is damaged in one way around content that would otherwise matter, and is restored over
// moved knobs. Values, the parameter tree and the list of reported changes all have to stay as
// they were.
TEST (SavedState, UnacceptableBlobsChangeNothing)
{
    // WOW at 20 differs from the moved value 12.3, so a blob accepted by mistake would show.
    const auto validText = document ("FerroWreck", param ("WOW", "20"));
    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    // The second magic is one more than the right one. The incomplete row keeps the whole text but
    // declares 20 bytes fewer, so the closing tag is cut off.
    const Case cases[] = {
        { "eight bytes", juce::MemoryBlock (makeBlob (validText).getData(), 8) },
        { "wrong magic", makeBlob (validText, 0x21324357) },
        { "length field 0", makeBlob (validText, 0x21324356, 0) },
        { "length field with top bit set", makeBlob (validText, 0x21324356, 0x80000010u) },
        { "not XML", makeBlob ("this is not xml at all") },
        { "incomplete XML", makeBlob (validText, 0x21324356, (juce::uint32) validText.getNumBytesAsUTF8() - 20) },
        { "another root", makeBlob (document ("FerroWrecks", param ("WOW", "20"))) },
        { "empty", juce::MemoryBlock() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RecordingProcessor processor;
        moveEveryKnob (processor);
        // Moving the knobs is itself recorded, so the list is emptied before the restore.
        processor.changes.clear();
        const auto before = allValues (processor);
        // The tree can hold elements that belong to no parameter, so comparing values alone would
        // miss a change there.
        const auto treeBefore = processor.apvts.copyState().toXmlString();

        restore (processor, c.blob);

        EXPECT_EQ (allValues (processor), before);
        EXPECT_EQ (processor.apvts.copyState().toXmlString(), treeBefore);
        EXPECT_TRUE (processor.changes.empty());
    }

    FerroWreckAudioProcessor processor;
    // A null pointer with a size that claims data: nothing may be read, and WOW stays at its
    // default of 0.
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (parameterValue (processor, ParameterIds::wow), 0.0f);
}

TEST (SavedState, RootNameIsMatchedWithoutRegardToCase)
{
    for (const char* root : { "FerroWreck", "FERROWRECK", "ferrowreck" })
    {
        SCOPED_TRACE (root);
        FerroWreckAudioProcessor processor;
        restore (processor, makeBlob (document (root, param ("WOW", "20"))));
        EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::wow), 20.0f);
    }
}

TEST (SavedState, LengthFieldLongerThanTheDataIsCutToTheData)
{
    const auto text = document ("FerroWreck", param ("WOW", "20"));
    FerroWreckAudioProcessor processor;
    // The field claims 1000 bytes more than exist. The text itself is complete, so it is read up
    // to the end of the data and accepted.
    restore (processor, makeBlob (text, 0x21324356, (juce::uint32) text.getNumBytesAsUTF8() + 1000));
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::wow), 20.0f);
}

TEST (SavedState, RestoredValuesAreClampedAndSnappedToTheirSteps)
{
    struct Case
    {
        const char* id;
        const char* stored;
        float restored;
    };
    // Two rows lie above the range and two below it; the fifth is in range but between steps: 5.57
    // goes to 5.6 because WOW moves in steps of 0.1.
    const Case cases[] = { { "LOWPASS", "50000", 22000.0f },
                           { "RATECRUSH", "0", 0.0075f },
                           { "WOW", "5.57", 5.6f },
                           { "WOW", "-4", 0.0f },
                           { "BITCRUSHER", "99", 14.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + c.stored);
        FerroWreckAudioProcessor processor;
        restore (processor, makeBlob (document ("FerroWreck", param (c.id, c.stored))));
        // The tolerance grows with the value: about 2.2 at 22000, and 0.000001 where 0 is
        // expected, for which a relative tolerance alone would be nothing.
        EXPECT_NEAR (parameterValue (processor, c.id), c.restored, 1.0e-4f * std::abs (c.restored) + 1.0e-6f);
    }
}

TEST (SavedState, NonFiniteStoredValuesKeepTheCurrentValue)
{
    // "nan" reads as NaN, which no range clamp catches; none of these may reach a parameter, not
    // even from a second child naming the same parameter (the parameter state takes the last one;
    // found by fuzzing), nor a number too large for a float.
    for (const char* stored : { "nan", "NaN", "inf", "-inf", "-nan", "1e39" })
        for (const bool second : { false, true })
        {
            SCOPED_TRACE (juce::String (stored) + (second ? " in a second child" : ""));
            FerroWreckAudioProcessor processor;
            moveEveryKnob (processor);
            const auto before = allValues (processor);
            // With two children the first holds a usable 800, yet the expected result is still the
            // earlier value: the last child decides, and an unusable one keeps what was there.
            const auto lowPass =
                second ? param ("LOWPASS", "800") + param ("LOWPASS", stored) : param ("LOWPASS", stored);
            restore (processor, makeBlob (document ("FerroWreck", lowPass + param ("WOW", "7"))));

            auto expected = before;
            // The valid WOW in the same document is applied, so one bad number does not cause the
            // whole state to be refused.
            expected[0] = 7.0f;
            EXPECT_EQ (allValues (processor), expected);
            // Processing a block gives the engine a chance to take over the parameters; its filter
            // is then checked too, in case a bad number got past the parameter.
            processEmptyBlock (processor);
            EXPECT_EQ (processor.getEngine().getOutputLowPass().getFrequency(), (double) before[5]);
        }
}

TEST (SavedState, TextTheXmlParserCannotSurviveIsIgnored)
{
    // Found by fuzzing: a text cut inside a multi-byte character, or ending inside a hexadecimal
    // character reference ("&#x41" with no ';'), made JUCE's parser read past its end; a processing
    // instruction followed by text inside an element made it loop forever, also when its '<' was
    // spelt as an overlong UTF-8 sequence (C0 BC), which JUCE decodes as '<'; an unknown entity
    // whose name starts with '<' is parsed again as markup, from a copy ending at its ';'.
    struct Case
    {
        const char* name;
        std::string text;  // raw bytes, not characters
        bool accepted;
    };
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string wow = "<PARAM id=\"WOW\" value=\"7\"/>";
    // The accepted rows matter as much as the refused ones: they hold ordinary entities, a closed
    // character reference and valid multi-byte text, so a filter that is too strict fails as well.
    const Case cases[] = {
        { "cut inside a character", declaration + "<FerroWreck>" + wow + "</FerroWreck>\xf0\x9f", false },
        { "stray continuation byte", declaration + "<FerroWreck>" + wow + "\x80</FerroWreck>", false },
        { "instruction inside the root, then text", declaration + "<FerroWreck>" + wow + "<?x?>text</FerroWreck>",
          false },
        { "instruction inside an element",
          declaration + "<FerroWreck><PARAM id=\"WOW\" value=\"7\"><?x?>a</PARAM></FerroWreck>", false },
        { "text ending in a hex character reference", declaration + "<FerroWreck>" + wow + "&#xEBB", false },
        { "attribute ending in a hex character reference", declaration + "<FerroWreck>" + wow + "<A b=\"&#X", false },
        { "hex character reference cut by a zero byte",
          declaration + "<FerroWreck>" + wow + "&#x4" + std::string (1, '\0') + "1;</FerroWreck>", false },
        { "overlong '<' hiding an instruction", declaration + "<FerroWreck>" + wow + "\xc0\xbc?x?>text</FerroWreck>",
          false },
        { "three-byte overlong", declaration + "<FerroWreck>" + wow + "<EXTRA name=\"\xe0\x80\xbc\"/></FerroWreck>",
          false },
        { "four-byte overlong", declaration + "<FerroWreck>" + wow + "<EXTRA name=\"\xf0\x80\x80\xbc\"/></FerroWreck>",
          false },
        { "unknown entity read again as markup", declaration + "<FerroWreck>" + wow + "<A>&<b>&#x;</A></FerroWreck>",
          false },
        { "entity a DTD defines",
          "<!DOCTYPE FerroWreck [<!ENTITY e \"<b>&#x\">]><FerroWreck>" + wow + "&e;</FerroWreck>", false },
        { "every entity a saved state holds",
          declaration + "<FerroWreck>" + wow + "<EXTRA a=\"&amp;&quot;&apos;&lt;&gt;&#65;&#x41;\"/></FerroWreck>",
          true },
        { "closed hex character reference",
          declaration + "<FerroWreck>" + wow + "<EXTRA name=\"&#x41;\"/></FerroWreck>", true },
        { "plain state", declaration + "<FerroWreck>" + wow + "</FerroWreck>", true },
        { "non-ASCII that is valid UTF-8",
          declaration + "<FerroWreck>" + wow
              + "<EXTRA name=\"caf\xc3\xa9 \xe0\xa4\x85 \xf0\x9f\x8e\xb5\"/></FerroWreck>",
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FerroWreckAudioProcessor processor;

        // Built by hand instead of with makeBlob, which takes a juce::String. Malformed UTF-8 and
        // the embedded zero byte would not survive that type.
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) c.text.size());
        out.write (c.text.data(), c.text.size());
        out.writeByte (0);
        restore (processor, out.getMemoryBlock());

        // The moved value 7 means the text was accepted; 0 is the default of a new processor and
        // means it was ignored.
        EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::wow), c.accepted ? 7.0f : 0.0f);
    }
}

TEST (SavedState, PartialDocumentChangesOnlyWhatItNames)
{
    FerroWreckAudioProcessor processor;
    moveEveryKnob (processor);
    auto expected = allValues (processor);
    expected[0] = 7.0f;

    restore (processor, makeBlob (document ("FerroWreck", param ("WOW", "7") + "<EXTRA keep=\"yes\"/>")));
    EXPECT_EQ (allValues (processor), expected);

    // The next blob holds all six again, plus what the restored document carried.
    const auto blob = save (processor);
    // JUCE's own reader understands the blob, since the layout is the one copyXmlToBinary writes.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "LOWPASS")->getDoubleAttribute ("value"), expected[5]);
    EXPECT_NE (xml->getChildByName ("EXTRA"), nullptr);

    // Starts from defaults, so matching values must have come from the blob and not from what the
    // processor already held.
    FerroWreckAudioProcessor other;
    restore (other, blob);
    EXPECT_EQ (allValues (other), expected);
}

// A child without a value is a request for the default, unlike an unreadable value, which keeps
// the current one: the rate crusher goes from 0.42 to 0.0075, while WOW, not named at all, keeps
// 12.3.
TEST (SavedState, ParamWithoutValueTakesTheDefaultClampedIntoRange)
{
    FerroWreckAudioProcessor processor;
    moveEveryKnob (processor);
    restore (processor, makeBlob (document ("FerroWreck", "<PARAM id=\"RATECRUSH\"/><PARAM id=\"LOWPASS\"/>")));
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::rateCrush), 0.0075f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::lowPass), 22000.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::wow), 12.3f);
}

TEST (SavedState, RestoreReportsEachChangedParameterWithItsRestoredValue)
{
    FerroWreckAudioProcessor source;
    setParameter (source, ParameterIds::wow, 20.0f);
    setParameter (source, ParameterIds::lowPass, 500.0f);

    RecordingProcessor processor;
    restore (processor, save (source));

    // The blob names six parameters, but four already hold the restored value and are not
    // reported.
    ASSERT_EQ (processor.changes.size(), 2u);
    // Looked up by name, so the test does not depend on the order of the reports.
    std::map<juce::String, float> reported;
    for (const auto& change : processor.changes)
        reported[change.id] = change.value;
    EXPECT_FLOAT_EQ (reported["WOW"], 20.0f);
    EXPECT_FLOAT_EQ (reported["LOWPASS"], 500.0f);
}

TEST (StoredState, OnlyTextsTheEncoderCouldHaveWrittenAreDecoded)
{
    FerroWreckAudioProcessor processor;
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    struct Case
    {
        const char* name;
        juce::String text;
        bool decodable;
    };
    // JUCE's encoder writes the size in decimal, a dot, then the characters. The first row is a
    // real state encoded that way; the others break one part each.
    const Case cases[] = {
        { "a saved state", blob.toBase64Encoding(), true },
        { "negative size", "-1.abcd", false },
        { "size past 1 MiB", "2000000000.abcd", false },
        { "size that is no number", "12x.abcd", false },
        { "no size", ".abcd", false },
        { "no dot", "abcd", false },
        { "a character the encoder never writes", "4.ab!d", false },
        { "empty", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (isDecodableStoredState (c.text), c.decodable);

        // An unreadable one is moved aside, not lost; a readable one stays where the app reads it.
        // On Linux the app's settings read through a fallback that is the same file loaded again.
        for (const bool inFallback : { false, true })
        {
            juce::PropertySet settings, fallback;
            (inFallback ? fallback : settings).setValue ("filterState", c.text);
            if (inFallback)
                settings.setFallbackPropertySet (&fallback);

            // An empty text cannot be decoded, but there is nothing to preserve either, so it is
            // not moved.
            const bool setAside = ! c.decodable && c.text.isNotEmpty();
            EXPECT_EQ (setAsideUnreadableStoredState (settings), setAside);
            // Read through settings, so once a text is set aside, the copy held by the fallback
            // must not show through.
            EXPECT_EQ (settings.getValue ("filterState"), c.decodable ? c.text : juce::String());
            EXPECT_EQ (settings.getValue ("filterStateUnreadable"), setAside ? c.text : juce::String());
        }
    }
}

// The renderer and the Python module read and write states with KnobState, not through the
// plugin's parameters: every state must come out the same either way.
TEST (EngineState, ReadsEveryStateAsThePluginsParametersDo)
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> blobs;
    for (const auto& file : juce::File (FERROWRECK_STATE_CORPUS_DIR).findChildFiles (juce::File::findFiles, false))
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        blobs.emplace_back (file.getFileName(), bytes);
    }
    // A wrong or empty folder yields no files, and the loop below would then pass without having
    // compared the corpus.
    ASSERT_GT (blobs.size(), 100u) << "the fuzzers' corpus is missing";

    const std::pair<const char*, juce::String> documents[] = {
        { "the same knob twice, the last one a NaN",
          document ("FerroWreck", param ("LOWPASS", "800") + param ("LOWPASS", "nan")) },
        { "the same knob twice", document ("FerroWreck", param ("WOW", "3") + param ("WOW", "9.87")) },
        { "no value", document ("FerroWreck", "<PARAM id=\"RATECRUSH\"/><PARAM id=\"LOWPASS\"/>") },
        { "between steps and outside the range",
          document ("FerroWreck", param ("WOW", "5.57") + param ("BITCRUSHER", "99") + param ("RATECRUSH", "0.6")) },
        { "another element naming a knob", document ("FerroWreck", "<OTHER id=\"FLUTTER\" value=\"2.5\"/>") },
        { "the root in capitals", document ("FERROWRECK", param ("DRYWETCRUSH", "0.25")) },
        { "another root", document ("Other", param ("WOW", "20")) },
        { "the current value again", document ("FerroWreck", param ("WOW", "12.3") + param ("LOWPASS", "1234.5")) },
    };
    for (const auto& [name, text] : documents)
        blobs.emplace_back (name, makeBlob (text));

    for (const auto& [name, blob] : blobs)
    {
        // Both starting points are needed: a knob the state leaves out keeps its earlier value,
        // which over the defaults could not be told from a reset.
        for (const bool moved : { false, true })
        {
            SCOPED_TRACE (name + (moved ? " over moved knobs" : " over the defaults"));
            FerroWreckAudioProcessor processor;
            if (moved)
                moveEveryKnob (processor);

            // Read before loadState changes the processor, so that both ways of reading start from
            // the same values.
            KnobValues before {};
            for (size_t i = 0; i < ParameterDefinitions::count; ++i)
                before[i] = parameterValue (processor, ParameterDefinitions::all[i].id);

            const auto read = KnobState::read (blob.getData(), (int) blob.getSize(), before);
            // loadState runs inside this check and moves the parameters, which the loop below then
            // compares. Both must also agree on whether the blob is acceptable.
            EXPECT_EQ (read.has_value(), processor.loadState (blob.getData(), (int) blob.getSize()));

            for (size_t i = 0; i < ParameterDefinitions::count; ++i)
                EXPECT_EQ (read.value_or (before)[i], parameterValue (processor, ParameterDefinitions::all[i].id))
                    << ParameterDefinitions::all[i].id;
        }
    }
}

TEST (EngineState, StartsAtWhatFreshParametersHoldAndWritesWhatThePluginSaves)
{
    FerroWreckAudioProcessor fresh;
    const auto defaults = KnobState::defaults();
    for (size_t i = 0; i < ParameterDefinitions::count; ++i)
        EXPECT_EQ (defaults[i], parameterValue (fresh, ParameterDefinitions::all[i].id))
            << ParameterDefinitions::all[i].id;
    // No block has been processed yet, so the engine has to start at the defaults by itself.
    EXPECT_EQ (fresh.getEngine().getValuesInEffect(), defaults);

    // The empty value sets for the first two entries are placeholders; the loop fills them with
    // what the processor holds.
    std::vector<std::pair<juce::String, KnobValues>> settings { { "defaults", {} }, { "moved", {} } };
    for (const auto& preset : factoryPresets)
        settings.emplace_back (preset.name, preset.values);

    // Taken by reference without const, because the values are replaced below before being
    // written.
    for (auto& [name, values] : settings)
    {
        SCOPED_TRACE (name);
        FerroWreckAudioProcessor processor;
        if (name == "moved")
            moveEveryKnob (processor);
        else if (name != "defaults")
            processor.setKnobs (values);

        for (size_t i = 0; i < ParameterDefinitions::count; ++i)
        {
            const auto held = parameterValue (processor, ParameterDefinitions::all[i].id);
            if (name != "defaults" && name != "moved")
            {
                // setByHost must predict what a parameter holds after being given the preset's
                // value, which can differ from that value by rounding.
                EXPECT_EQ (KnobState::setByHost (i, values[i]), held) << ParameterDefinitions::all[i].id;
            }
            // Comes after the check above, which still needs the original. From here on, values
            // holds what the plugin would save.
            values[i] = held;
        }

        juce::MemoryBlock written;
        KnobState::write (values, written);
        // Equality of the whole blob, so the header, the order of the children and the way numbers
        // are written have to agree too.
        EXPECT_EQ (written, save (processor));
    }
}
