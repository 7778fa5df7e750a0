#include "standalone/StoredState.h"

namespace
{
constexpr int largestStoredState = 1 << 20;

// The characters MemoryBlock::toBase64Encoding writes after the dot.
bool isEncodingCharacter (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+';
}
}  // namespace

bool isDecodableStoredState (const juce::String& text)
{
    const int dot = text.indexOfChar ('.');

    if (dot <= 0 || dot > 7)
        return false;

    const auto size = text.substring (0, dot);
    if (! size.containsOnly ("0123456789") || size.getIntValue() < 1 || size.getIntValue() > largestStoredState)
        return false;

    for (auto p = text.getCharPointer() + dot + 1; ! p.isEmpty(); ++p)
        if (! isEncodingCharacter (*p))
            return false;

    return true;
}

bool setAsideUnreadableStoredState (juce::PropertySet& settings)
{
    // Read through the fallback too: on Linux JUCE's "common" settings, the user settings' fallback,
    // are the same file loaded a second time.
    const auto text = settings.getValue ("filterState");
    if (text.isEmpty() || isDecodableStoredState (text))
        return false;

    // An empty value in the user settings shadows the fallback's copy; the app's next save of the
    // state replaces it.
    settings.setValue ("filterStateUnreadable", text);
    settings.setValue ("filterState", juce::String());
    return true;
}
