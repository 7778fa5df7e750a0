// What hosts, knobs and files may send: sweeps, non-finite samples and values. Nothing may click,
// go silent for good, or put a non-finite number into the output or the saved state.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "Fixtures.h"

using namespace fixtures;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Sets all six knobs; the everything-on sound.
void setKnobs (FerroWreckAudioProcessor& p, float wow, float flutter, float crush, float rate, float mix, float lowPass)
{
    setParameter (p, ParameterIds::wow, wow);
    setParameter (p, ParameterIds::flutter, flutter);
    setParameter (p, ParameterIds::bitCrusher, crush);
    setParameter (p, ParameterIds::rateCrush, rate);
    setParameter (p, ParameterIds::dryWet, mix);
    setParameter (p, ParameterIds::lowPass, lowPass);
}
}  // namespace

TEST (HostileInput, LowPassSweepDoesNotCrackle)
{
    // A dragged knob or host automation: a new cut-off every 512-sample block, 8 kHz down to 400 Hz
    // over one second, on a 200 Hz tone. Restarting the filter at each step put -22 dB of the energy
    // above 1 kHz and steps of 0.9 into the second difference; keeping a state built for the last
    // design, -57 dB and 0.019. The tone's own second difference is 0.0005.
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    FerroWreckAudioProcessor p;
    p.prepareToPlay (rate, block);
    auto audio = sine (2, (int) rate, 200.0, rate, 0.5f);
    juce::MidiBuffer midi;

    const int numBlocks = audio.getNumSamples() / block;
    for (int b = 0; b < numBlocks; ++b)
    {
        const double progress = (double) b / (numBlocks - 1);
        setParameter (p, ParameterIds::lowPass, (float) (8000.0 * std::pow (400.0 / 8000.0, progress)));
        juce::AudioBuffer<float> chunk (audio.getArrayOfWritePointers(), 2, b * block, block);
        p.processBlock (chunk, midi);
    }

    // The moves while the tone plays (the first block starts the tone, and the filter, from silence).
    const int length = numBlocks * block;
    for (int c = 0; c < 2; ++c)
    {
        const auto highEnergy = energyAboveInDecibels (audio, c, 0, length, rate, 1000.0);
        juce::AudioBuffer<float> used (audio.getArrayOfWritePointers(), 2, block, length - block);
        const auto step = largestSecondDifference (used, c);
        RecordProperty ("energyAbove1kHzDb", juce::String (highEnergy, 1).toStdString());
        RecordProperty ("largestSecondDifference", juce::String (step, 4).toStdString());
        EXPECT_LT (highEnergy, -90.0);
        EXPECT_LT (step, 0.002f);
    }
}

TEST (HostileInput, LowPassJumpsDoNotRingLouderThanTheSignal)
{
    // A state built under one design and handed to a very different one rings out: jumps between
    // the top and the bottom of the knob on a full-scale low square peaked above 10 with the state
    // simply kept. A fixed design peaks at 1.33 here; a nine-octave sweep in 20 ms adds a little.
    for (double rate : { 8000.0, 44100.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        FerroWreckAudioProcessor p;
        setParameter (p, ParameterIds::dryWet, 0.0f);
        p.prepareToPlay (rate, 256);
        juce::AudioBuffer<float> audio (2, (int) rate * 4);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, (int) (i * 110.0 / rate) % 2 == 0 ? 1.0f : -1.0f);

        juce::MidiBuffer midi;
        for (int start = 0, b = 0; start < audio.getNumSamples(); start += 256, ++b)
        {
            if (b % 40 == 0)
                setParameter (p, ParameterIds::lowPass, (b / 40) % 2 == 0 ? 30.0f : 22000.0f);
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start,
                                            juce::jmin (256, audio.getNumSamples() - start));
            p.processBlock (block, midi);
        }
        EXPECT_LT (audio.getMagnitude (0, audio.getNumSamples()), 3.0f);
    }
}

TEST (HostileInput, NonFiniteInputDoesNotOutliveItself)
{
    struct Case
    {
        const char* name;
        float value;
        int burstLength;
        bool everythingOn;
    };
    const Case cases[] = { { "one NaN", notANumber, 1, false },
                           { "one +inf", infinity, 1, false },
                           { "one -inf", -infinity, 1, true },
                           { "a block of NaN", notANumber, 512, true },
                           { "a second of mixed NaN and inf", notANumber, 48000, true } };

    constexpr double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FerroWreckAudioProcessor clean, hit;
        for (auto* p : { &clean, &hit })
        {
            if (c.everythingOn)
                setKnobs (*p, 30.0f, 10.0f, 14.0f, 1.0f, 0.5f, 1000.0f);
            p->prepareToPlay (rate, 512);
        }

        // Half a second of tone, the burst, then two seconds more.
        const int burstStart = (int) (rate * 0.5), length = burstStart + c.burstLength + (int) (rate * 2.0);
        auto reference = sine (2, length, 200.0, rate, 0.5f);
        auto audio = reference;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = burstStart; i < burstStart + c.burstLength; ++i)
                audio.setSample (ch, i, (i % 3 == 1) ? -c.value : (i % 3 == 2 ? infinity : c.value));
        processInBlocks (clean, reference, 512);
        processInBlocks (hit, audio, 512);

        EXPECT_TRUE (allFinite (audio));

        // Sound again within 1.5 s of the last bad sample: the level matches the clean run's.
        const int soundFrom = burstStart + c.burstLength + (int) (rate * 1.5);
        const int count = length - soundFrom;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (decibels (rms (audio, ch, soundFrom, count) / rms (reference, ch, soundFrom, count)), 0.0,
                         0.5);
    }
}

TEST (HostileInput, NonFiniteParameterValuesAreIgnored)
{
    // A host may hand the listener anything; the DSP settings keep their last finite value.
    for (const char* id : { ParameterIds::wow, ParameterIds::flutter, ParameterIds::bitCrusher, ParameterIds::rateCrush,
                            ParameterIds::dryWet, ParameterIds::lowPass })
    {
        SCOPED_TRACE (id);
        FerroWreckAudioProcessor p;
        setKnobs (p, 10.0f, 2.0f, 8.0f, 0.5f, 0.7f, 3000.0f);
        p.prepareToPlay (44100.0, 512);
        p.parameterChanged (id, notANumber);
        p.parameterChanged (id, infinity);

        auto audio = sine (2, 22050, 440.0, 44100.0, 0.5f);
        processInBlocks (p, audio, 512);
        EXPECT_TRUE (allFinite (audio));
        EXPECT_GT (rms (audio, 0, 11025, 11025), 0.1);
        EXPECT_EQ (p.getEngine().getOutputLowPass().getFrequency(), 3000.0);
        EXPECT_EQ (p.getEngine().getCrushMixer().getMix(), 0.7f);
    }
}

TEST (HostileInput, SamplesBeyondWhatTheChainCarriesAreSilenceAndTheRestStaysFinite)
{
    // Beyond 1e30 a sample would overflow to infinity a few stages on (the crusher scales by up to
    // 2^15): it is taken as silence, exactly as if it were 0. Up to 1e30 it is carried, and the
    // output stays finite with every knob at its most extreme.
    struct Case
    {
        float value;
        bool carried;
    };
    for (const auto& c :
         { Case { 1.0e38f, false }, Case { -3.0e38f, false }, Case { std::numeric_limits<float>::max(), false },
           Case { 1.0e29f, true }, Case { -1.0e30f, true } })
    {
        SCOPED_TRACE (c.value);
        FerroWreckAudioProcessor hit, zeroed;
        for (auto* p : { &hit, &zeroed })
        {
            setKnobs (*p, 30.0f, 10.0f, 14.0f, 1.0f, 0.5f, 22000.0f);
            p->getEngine().setNoiseSeed (3);
            p->prepareToPlay (48000.0, 512);
        }
        auto audio = sine (2, 48000, 200.0, 48000.0, 0.5f);
        auto reference = audio;
        for (int ch = 0; ch < 2; ++ch)
        {
            audio.setSample (ch, 12000 + ch, c.value);
            reference.setSample (ch, 12000 + ch, 0.0f);
        }
        processInBlocks (hit, audio, 512);
        processInBlocks (zeroed, reference, 512);

        EXPECT_TRUE (allFinite (audio));
        if (! c.carried)
        {
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (
                    std::memcmp (audio.getReadPointer (ch), reference.getReadPointer (ch), sizeof (float) * 48000), 0);
        }
    }
}
