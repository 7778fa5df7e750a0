#include "processor/SavedStateText.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace
{
// JUCE decodes an overlong sequence such as C0 BC as the ASCII it spells ('<'), so markup
// could hide from the checks below; UTF-8 forbids them, so refusing loses no real text.
bool hasOverlongSequence (const char* text, int size) noexcept
{
    for (int i = 0; i < size; ++i)
    {
        const auto lead = (unsigned char) text[i];
        const auto next = i + 1 < size ? (unsigned char) text[i + 1] : 0x80u;

        if (lead == 0xc0 || lead == 0xc1 || (lead == 0xe0 && next < 0xa0) || (lead == 0xf0 && next < 0x90))
            return true;
    }
    return false;
}
}  // namespace

bool isSafeToParseAsState (const void* data, int sizeInBytes) noexcept
{
    if (data == nullptr || sizeInBytes <= 8)
        return true;  // getXmlFromBinary refuses it without parsing

    const auto* bytes = static_cast<const char*> (data);
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return true;

    const char* text = bytes + 8;
    const int size = juce::jmin (sizeInBytes - 8, length);

    if (! juce::CharPointer_UTF8::isValidString (text, size) || hasOverlongSequence (text, size))
        return false;

    // The text ends at its first zero byte, as the parser sees it.
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, (size_t) size));
    const int end = zero != nullptr ? (int) (zero - text) : size;

    // Only the references a saved state can hold: the five named entities and character
    // references. The parser reads any other name that starts with '<' again as markup, from a
    // copy that ends at the ';', where the checks here do not reach (and an entity from a DTD the
    // same way); JUCE's writer never writes one. A hexadecimal reference that runs into the end
    // of the text makes the parser step past that end.
    const auto follows = [text, end] (int at, const char* name)
    {
        const auto nameLength = (int) std::strlen (name);
        return at + nameLength <= end
               && juce::CharacterFunctions::compareIgnoreCaseUpTo (juce::CharPointer_ASCII (text + at),
                                                                   juce::CharPointer_ASCII (name), nameLength)
                      == 0;
    };

    for (int at = 0; at < end; ++at)
    {
        if (text[at] != '&')
            continue;

        if (at + 1 < end && text[at + 1] == '#')
        {
            if (at + 2 < end && (text[at + 2] == 'x' || text[at + 2] == 'X'))
            {
                int j = at + 3;
                while (j < end
                       && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[j]) >= 0)
                    ++j;
                if (j == end)
                    return false;
            }
        }
        else if (! follows (at + 1, "amp;") && ! follows (at + 1, "quot;") && ! follows (at + 1, "apos;")
                 && ! follows (at + 1, "lt;") && ! follows (at + 1, "gt;"))
            return false;
    }

    // Skip leading white space and the one declaration allowed at the start.
    int i = 0;
    while (i < end && juce::CharacterFunctions::isWhitespace (text[i]))
        ++i;

    if (i + 1 < end && text[i] == '<' && text[i + 1] == '?')
    {
        for (i += 2; i + 1 < end; ++i)
            if (text[i] == '?' && text[i + 1] == '>')
                break;
        i += 2;
    }

    for (; i + 1 < end; ++i)
        if (text[i] == '<' && text[i + 1] == '?')
            return false;

    return true;
}
