/*
 * Keeps the factory presets in one constant table, finds a row by its name and turns a name into a
 * slug. The lookup hands out a pointer into the table, so callers borrow a row and never free it.
 * The numbers in a row are told apart by position alone: two swapped ones still compile and only
 * change the sound. The slug is derived from the name, so renaming a row also changes its preset's
 * URI in the LV2 bundle.
 */
#include "presets/FactoryPresets.h"

#include "processor/ParameterLayout.h"

// Rates are on their 0.0075 + n x 0.01 steps (the top one is 0.9975). At 48 kHz 0.6075 holds every
// sample twice (24 kHz), 0.8075 three times, 0.9075 four, 0.9775 and 0.9975 five times; at 44.1 kHz
// they hold longer.
// Crush d keeps 2^(16 - d) levels per unit: 5 is 12 bits, 9 is 8 bits, 13 is 4 bits.
// A preset per row.
// clang-format off
const std::array<FactoryPreset, 12> factoryPresets { {
    { "Defaults", "The effect as it starts: the signal blended with a copy the crusher leaves alone, 3 dB louder.",
      knobValues (0.0f, 0.0f, 1.0f, 0.0075f, 0.5f, 22000.0f) },
    { "Worn Cassette", "A deck that has played this tape too often: about a semitone of wobble, flutter, a little grit and a dull top. Up to 3 dB louder.",
      knobValues (1.5f, 1.5f, 5.0f, 0.0075f, 0.3f, 6500.0f) },
    { "Mix Bus Warmth", "Nearly clean, for a whole mix: the top softened from about 9 kHz and a pitch drift too small to hear as vibrato; the level within a decibel, the stereo image kept.",
      knobValues (0.1f, 0.0f, 1.0f, 0.0075f, 0.0f, 9000.0f) },
    { "Dictaphone", "A pocket recorder: narrow, grainy 8-bit steps, wavering; for voices and found sounds. Up to 3 dB louder.",
      knobValues (3.0f, 3.0f, 9.0f, 0.8075f, 0.8f, 3500.0f) },
    { "Answering Machine", "A message left on a tape loop: a dull top (the lows stay), coarse 7-bit steps and their aliasing, a nervous flutter.",
      knobValues (0.8f, 6.0f, 10.0f, 0.9075f, 1.0f, 3000.0f) },
    { "Radio Next Door", "Music through the wall: muffled, lo-fi and far away, the top gone. Up to 3 dB louder.",
      knobValues (1.0f, 2.0f, 8.0f, 0.8075f, 0.7f, 1800.0f) },
    { "Warped Record", "A deep pitch warble, most of an octave at 3.5 Hz, with the sound itself left clean.",
      knobValues (24.0f, 0.5f, 1.0f, 0.0075f, 0.0f, 12000.0f) },
    { "12-bit Sampler", "An early sampler's crunch: 12 bits, half the sample rate, its aliasing left in.",
      knobValues (0.0f, 0.0f, 5.0f, 0.6075f, 1.0f, 16000.0f) },
    { "Lo-Fi Beat Bus", "Dusty drums: some crunch and aliasing blended under the clean beat, a rounded top. Up to 3 dB louder.",
      knobValues (2.0f, 0.8f, 7.0f, 0.6075f, 0.4f, 11000.0f) },
    { "Broken Toy", "A battery-starved toy: 4-bit steps, heavy aliasing and a tape that cannot hold speed. About 2 dB louder.",
      knobValues (14.0f, 7.0f, 13.0f, 0.9775f, 0.9f, 5000.0f) },
    { "Tape Stretch", "Every knob of movement at its end: deep wow and flutter, nothing else.",
      knobValues (30.0f, 10.0f, 1.0f, 0.0075f, 0.0f, 22000.0f) },
    { "Total Wreck", "Everything at once, as far as it goes: 3-bit steps, so quiet endings drop to silence.",
      knobValues (30.0f, 10.0f, 14.0f, 0.9975f, 1.0f, 4000.0f) },
} };
// clang-format on

const FactoryPreset* findFactoryPreset (const juce::String& name)
{
    // By reference, so the address returned is the table's own row and not a loop copy that dies
    // with the call. Only the name asked for is trimmed: " worn cassette " finds Worn Cassette,
    // its slug "worn-cassette" does not.
    for (const auto& preset : factoryPresets)
        if (name.trim().equalsIgnoreCase (preset.name))
            return &preset;
    // A blank name ends up here too, since every row has a name.
    return nullptr;
}

juce::String presetSlug (const FactoryPreset& preset)
{
    // Only spaces are replaced, so 12-bit Sampler becomes 12-bit-sampler. Other punctuation would
    // pass through into the URI unescaped; the names in the table keep to letters, digits, spaces
    // and hyphens.
    return juce::String (preset.name).toLowerCase().replaceCharacter (' ', '-');
}
