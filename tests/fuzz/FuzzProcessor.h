#pragma once

// What both state fuzzers share: one prepared processor for the whole run, and the check that
// whatever an input did, the six parameters hold finite values inside their ranges and a block
// processed afterwards comes out finite.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/ParameterLayout.h"
#include "processor/KnobState.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz
{
// Made once and never destroyed: libFuzzer ends the process with exit(), and tearing JUCE down
// from static destructors in that order frees its shutdown list twice.
inline FerroWreckAudioProcessor& processor()
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto* p = []
    {
        auto* made = new FerroWreckAudioProcessor();
        made->prepareToPlay (44100.0, 64);
        return made;
    }();
    juce::ignoreUnused (juce);
    return *p;
}

[[noreturn]] inline void fail (const char* what, const char* id, float value)
{
    std::fprintf (stderr, "invariant broken: %s (%s = %g)\n", what, id, (double) value);
    std::abort();
}

inline KnobValues rawValues (FerroWreckAudioProcessor& p)
{
    KnobValues values {};
    for (size_t i = 0; i < ParameterDefinitions::count; ++i)
        values[i] = p.apvts.getRawParameterValue (ParameterDefinitions::all[i].id)->load();
    return values;
}

// Loads a state into the processor and checks that the engine's own reader (the renderer and the
// Python module use it) takes it exactly as the plugin's parameters did: refused alike, or to the
// same values bit for bit.
inline void loadAndCompare (FerroWreckAudioProcessor& p, const void* data, int size)
{
    const auto before = rawValues (p);
    const auto expected = KnobState::read (data, size, before);
    p.setStateInformation (data, size);
    const auto after = rawValues (p);

    for (size_t i = 0; i < ParameterDefinitions::count; ++i)
        if (std::memcmp (&after[i], expected ? &(*expected)[i] : &before[i], sizeof (float)) != 0)
            fail ("the engine reads the state otherwise than the parameters", ParameterDefinitions::all[i].id,
                  after[i]);
}

inline void checkProcessor (FerroWreckAudioProcessor& p)
{
    for (const auto& definition : ParameterDefinitions::all)
    {
        const float value = p.apvts.getRawParameterValue (definition.id)->load();

        if (! std::isfinite (value))
            fail ("a parameter is not finite", definition.id, value);
        if (value < definition.minimum || value > definition.maximum)
            fail ("a parameter is outside its range", definition.id, value);
    }

    // The restored settings reach the audio path: a loud block must come out finite.
    juce::AudioBuffer<float> block (2, 64);
    for (int i = 0; i < 64; ++i)
        block.setSample (0, i, (i & 1) != 0 ? 1.0f : -1.0f);
    block.copyFrom (1, 0, block, 0, 0, 64);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            if (! std::isfinite (block.getSample (c, i)))
                fail ("the output is not finite", "sample", block.getSample (c, i));
}
}  // namespace fuzz
