/*
 * Packs a plugin state into a VST3 preset file and gets it back out. The file is a fixed header,
 * the data parts, then a list saying where each part lies; the header holds the list's offset, so
 * writing ends by going back to fill it in, and reading starts from there. Reading checks only the
 * container and returns the state's bytes; whether they hold usable knob values is a separate
 * check on those bytes.
 */
#include "presets/VstPresetFile.h"

#include "processor/KnobState.h"

namespace
{
constexpr int classIdSize = 32;
// 4 + 4 + 32 + 8 = 48 bytes, with the list's offset in the last eight, from byte 40.
constexpr int headerSize = 4 + 4 + classIdSize + 8;
constexpr int listEntrySize = 4 + 8 + 8;
constexpr int maximumEntries = 128;  // the SDK's own reader stops there too

// Pads to eight digits, as toHexString drops leading zeros: 0x1234 gives 00001234. Four such words
// then fill the 32 characters of a class ID exactly.
juce::String hex (juce::uint32 value)
{
    return juce::String::toHexString ((juce::int64) value).toUpperCase().paddedLeft ('0', 8);
}

juce::String metaInfo (const juce::String& name)
{
    juce::XmlElement info ("MetaInfo");
    const auto attribute = [&info] (const char* id, const juce::String& value)
    {
        auto* attr = info.createNewChildElement ("Attr");
        attr->setAttribute ("id", id);
        attr->setAttribute ("value", value);
        attr->setAttribute ("type", "string");
    };
    attribute ("MediaType", "VstPreset");
    attribute ("PlugInName", JucePlugin_Name);
    attribute ("PlugInCategory", "Fx");
    attribute ("Name", name);
    juce::XmlElement::TextFormat format;
    // Sets only the encoding named in the XML declaration; the text becomes UTF-8 bytes when it is
    // written out.
    format.customEncoding = "utf-8";
    return info.toString (format);
}
}  // namespace

namespace VstPresetFile
{
juce::String classId()
{
    // JUCE's VST3 wrapper builds its component's ID from two fixed words and the two codes.
    return hex (0xABCDEF01u) + hex (0x9182FAEBu) + hex ((juce::uint32) JucePlugin_ManufacturerCode)
           + hex ((juce::uint32) JucePlugin_PluginCode);
}

juce::MemoryBlock write (const juce::MemoryBlock& componentState, const juce::String& name)
{
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (classId().toRawUTF8(), classIdSize);
    const auto listOffsetAt = out.getPosition();
    out.writeInt64 (0);  // filled in below

    struct Entry
    {
        const char* id;
        juce::int64 offset, size;
    };
    juce::Array<Entry> entries;

    // Offsets count from the start of the file and are taken before the part is written. The state
    // starts at 48, so one of 100 bytes puts the next part at 148.
    entries.add ({ "Comp", (juce::int64) out.getPosition(), (juce::int64) componentState.getSize() });
    out.write (componentState.getData(), componentState.getSize());

    const auto info = metaInfo (name);
    entries.add ({ "Info", (juce::int64) out.getPosition(), (juce::int64) info.getNumBytesAsUTF8() });
    out.write (info.toRawUTF8(), info.getNumBytesAsUTF8());

    const auto listOffset = (juce::int64) out.getPosition();
    out.write ("List", 4);
    out.writeInt (entries.size());
    for (const auto& entry : entries)
    {
        out.write (entry.id, 4);
        out.writeInt64 (entry.offset);
        out.writeInt64 (entry.size);
    }

    // Moving back overwrites the placeholder without shortening the stream, so the block returned
    // still runs to the end of the list.
    out.setPosition ((juce::int64) listOffsetAt);
    out.writeInt64 (listOffset);
    return out.getMemoryBlock();
}

// Returns an empty string if the state is acceptable, otherwise a phrase that reads on from a
// subject. A parameter absent from the state is passed over.
juce::String checkPresetState (const juce::MemoryBlock& componentState)
{
    const auto size = (int) componentState.getSize();
    const auto state = KnobState::readTree (componentState.getData(), size);

    if (! state.isValid())
        return "holds no FerroWreck state";

    for (const auto& definition : ParameterDefinitions::all)
    {
        if (const auto param = state.getChildWithProperty ("id", definition.id); param.isValid())
        {
            const auto value = param.hasProperty ("value") ? (double) param.getProperty ("value") : std::nan ("");
            // Negated so that NaN, which stands for a missing value, fails as well: both
            // comparisons with it are false.
            if (! (value >= definition.minimum && value <= definition.maximum))
                return juce::String (definition.id) + " is " + param.getProperty ("value").toString().quoted()
                       + ", outside its range " + juce::String (definition.minimum) + " to "
                       + juce::String (definition.maximum);
        }
    }
    return {};
}

bool looksLikePresetFile (const void* data, size_t size) noexcept
{
    return data != nullptr && size >= 4 && std::memcmp (data, "VST3", 4) == 0;
}

Contents read (const void* data, size_t size)
{
    Contents result;
    const auto* bytes = static_cast<const char*> (data);
    // Drops any state already copied, so an error never comes with data from a file whose later
    // entry is bad.
    const auto fail = [&result] (const juce::String& reason)
    {
        result.error = reason;
        result.componentState.reset();
        return result;
    };

    if (! looksLikePresetFile (data, size) || size < (size_t) headerSize)
        return fail ("not a VST3 preset file");

    // Byte by byte: the header is ASCII in a real file, and anything may stand there in a damaged one.
    juce::String fileClass;
    for (int i = 0; i < classIdSize; ++i)
        fileClass += (juce::juce_wchar) (unsigned char) bytes[8 + i];
    if (! fileClass.equalsIgnoreCase (classId()))
        return fail ("a preset of another plugin (class "
                     + fileClass.retainCharacters ("0123456789abcdefABCDEF").quoted() + ", FerroWreck's is " + classId()
                     + ")");

    const auto listOffset = (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + 40);
    const auto total = (juce::int64) size;

    // The list needs 8 bytes for its mark and count, and the range tests must come before memcmp
    // reads there.
    if (listOffset < headerSize || listOffset > total - 8 || std::memcmp (bytes + listOffset, "List", 4) != 0)
        return fail ("damaged: its list of contents is missing or outside the file");

    const auto count = (int) juce::ByteOrder::littleEndianInt (bytes + listOffset + 4);
    if (count < 0 || count > maximumEntries || listOffset + 8 + (juce::int64) count * listEntrySize > total)
        return fail ("damaged: its list of contents runs past the end of the file");

    for (int i = 0; i < count; ++i)
    {
        const auto* entry = bytes + listOffset + 8 + (juce::int64) i * listEntrySize;
        const auto offset = (juce::int64) juce::ByteOrder::littleEndianInt64 (entry + 4);
        const auto length = (juce::int64) juce::ByteOrder::littleEndianInt64 (entry + 12);

        // Parts must end before the list. Subtracting avoids the overflow offset + length could
        // have: with the list at 500 and a part at 48, up to 452 bytes pass.
        if (offset < headerSize || length < 0 || offset > listOffset || length > listOffset - offset)
            return fail ("damaged: a part of it lies outside the file");

        // The first state that isn't empty wins; parts with other names are bounds-checked but
        // ignored.
        if (std::memcmp (entry, "Comp", 4) == 0 && result.componentState.isEmpty())
            result.componentState.append (bytes + offset, (size_t) length);
    }

    if (result.componentState.isEmpty())
        return fail ("holds no state of the effect");

    return result;
}
}  // namespace VstPresetFile
