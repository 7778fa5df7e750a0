#include "processor/KnobState.h"

#include "processor/SavedStateText.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr juce::uint32 magicXmlNumber = 0x21324356;

using ParameterDefinitions::all;
using ParameterDefinitions::count;

juce::NormalisableRange<float> rangeOf (size_t row)
{
    const auto& knob = all[row];
    return { knob.minimum, knob.maximum, knob.step, knob.skew, false };
}

// A float parameter's conversions: to 0..1 snaps first, from 0..1 limits first and snaps last.
float to0to1 (const juce::NormalisableRange<float>& range, float v)
{
    return range.convertTo0to1 (range.snapToLegalValue (v));
}

float from0to1 (const juce::NormalisableRange<float>& range, float v)
{
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, v)));
}

// The value the parameter stores from a normalised value, and the value its listeners are told.
float storedThenHeard (const juce::NormalisableRange<float>& range, float normalised)
{
    const float stored = from0to1 (range, normalised);
    return from0to1 (range, to0to1 (range, stored));
}

// Parameters are stored by identifier: their elements are written in that order.
std::array<size_t, count> rowsByIdentifier()
{
    std::array<size_t, count> rows {};
    for (size_t i = 0; i < count; ++i)
        rows[i] = i;
    std::sort (rows.begin(), rows.end(),
               [] (size_t a, size_t b) { return juce::String (all[a].id).compare (all[b].id) < 0; });
    return rows;
}
}  // namespace

namespace KnobState
{
void writeBlob (const juce::XmlElement& xml, juce::MemoryBlock& blob)
{
    {
        juce::MemoryOutputStream out (blob, false);
        out.writeInt ((int) magicXmlNumber);
        out.writeInt (0);
        xml.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }

    // The text's length, without the header and the closing zero.
    static_cast<juce::uint32*> (blob.getData())[1] =
        juce::ByteOrder::swapIfBigEndian ((juce::uint32) blob.getSize() - 9);
}

juce::ValueTree readTree (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber
        || ! isSafeToParseAsState (data, sizeInBytes))
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};

    const auto xml = juce::parseXML (
        juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, length)));

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return {};

    return juce::ValueTree::fromXml (*xml);
}

KnobValues defaults() noexcept
{
    // A fresh parameter holds its default unsnapped, only clamped by the round trip.
    KnobValues values {};
    for (size_t row = 0; row < count; ++row)
    {
        const auto range = rangeOf (row);
        values[row] = range.convertFrom0to1 (to0to1 (range, all[row].defaultValue));
    }
    return values;
}

float setByHost (size_t row, float value) noexcept
{
    const auto range = rangeOf (row);
    return storedThenHeard (range, to0to1 (range, value));
}

std::optional<KnobValues> read (const void* data, int sizeInBytes, const KnobValues& current)
{
    const auto tree = readTree (data, sizeInBytes);
    if (! tree.isValid())
        return std::nullopt;

    auto values = current;

    for (const auto& child : tree)
    {
        const auto row = ParameterDefinitions::rowOf (child.getProperty ("id").toString());
        if (row >= count)
            continue;

        // An element without a value sets the default; one whose value is no finite number
        // ("nan", or too large for a float) sets the value held before the state was loaded.
        const auto range = rangeOf (row);
        float wanted = child.hasProperty ("value") ? (float) child.getProperty ("value")
                                                   : from0to1 (range, to0to1 (range, all[row].defaultValue));
        if (! std::isfinite (wanted))
            wanted = current[row];

        if (wanted == values[row])
            continue;

        values[row] = storedThenHeard (range, to0to1 (range, wanted));
    }

    return values;
}

void write (const KnobValues& values, juce::MemoryBlock& blob)
{
    juce::ValueTree state (stateType);

    for (const auto row : rowsByIdentifier())
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", all[row].id, nullptr);
        child.setProperty ("value", values[row], nullptr);
        state.appendChild (child, nullptr);
    }

    if (const auto xml = state.createXml())
        writeBlob (*xml, blob);
}
}  // namespace KnobState
