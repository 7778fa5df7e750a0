#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <optional>

// A whole number that fits 64 signed bits, from text (spaces round it allowed): a seed or a count
// typed by a user, at most 2^63 - 1 either side of 0 (so negating it never overflows). Anything
// else, a sign alone or a number too large, gives nothing.
inline std::optional<juce::int64> parseWholeNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    const bool negative = trimmed.startsWithChar ('-');
    const auto digits = negative ? trimmed.substring (1) : trimmed;

    if (digits.isEmpty() || ! digits.containsOnly ("0123456789"))
        return std::nullopt;

    constexpr auto largest = (juce::uint64) std::numeric_limits<juce::int64>::max();
    juce::uint64 value = 0;
    for (const auto c : digits)
    {
        const auto digit = (juce::uint64) (c - '0');
        if (value > (largest - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }

    return negative ? -(juce::int64) value : (juce::int64) value;
}
