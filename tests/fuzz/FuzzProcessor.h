#pragma once

// What both state fuzzers share: one prepared processor for the whole run, and the check that
// whatever an input did, the six parameters hold finite values inside their ranges and a block
// processed afterwards comes out finite.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/ParameterLayout.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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
} // namespace fuzz
