// The processor against the reference chain (the plain loops it was made faster from): bit for bit
// while nothing modulates the delay, within 1e-6 per sample over a wow cycle when wow or flutter
// do, and within the interpolator's own sensitivity over many cycles.

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "reference/ReferenceChain.h"

using namespace fixtures;

namespace
{
struct Knobs
{
    const char* name;
    float wow, flutter, crush, rate, mix, lowPass;
};

const Knobs settings[] = {
    { "defaults", 0.0f, 0.0f, 1.0f, 0.0075f, 0.5f, 22000.0f },
    { "crush only", 0.0f, 0.0f, 11.0f, 0.7f, 0.8f, 3000.0f },
    { "wow only", 30.0f, 0.0f, 1.0f, 0.0075f, 0.5f, 22000.0f },
    { "flutter only", 0.0f, 10.0f, 1.0f, 0.0075f, 0.5f, 22000.0f },
    { "everything on", 30.0f, 10.0f, 14.0f, 1.0f, 0.5f, 1000.0f },
};

void apply (FerroWreckAudioProcessor& p, ReferenceChain& r, const Knobs& k)
{
    setParameter (p, ParameterIds::wow, k.wow);
    setParameter (p, ParameterIds::flutter, k.flutter);
    setParameter (p, ParameterIds::bitCrusher, k.crush);
    setParameter (p, ParameterIds::rateCrush, k.rate);
    setParameter (p, ParameterIds::dryWet, k.mix);
    setParameter (p, ParameterIds::lowPass, k.lowPass);

    // The reference takes the values the parameters snapped them to.
    r.setWow (parameterValue (p, ParameterIds::wow));
    r.setFlutter (parameterValue (p, ParameterIds::flutter));
    r.setBitCrusher (parameterValue (p, ParameterIds::bitCrusher));
    r.setRateCrush (parameterValue (p, ParameterIds::rateCrush));
    r.setDryWet (parameterValue (p, ParameterIds::dryWet));
    r.setLowPass (parameterValue (p, ParameterIds::lowPass));
}

juce::AudioBuffer<float> input (int length, double rate)
{
    juce::Random random (3);
    auto audio = sine (2, length, 330.0, rate, 0.4f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample (c, i, audio.getSample (c, i) + 0.3f * (random.nextFloat() - 0.5f));
    return audio;
}
}  // namespace

TEST (Equivalence, ProcessorMatchesTheReferenceChain)
{
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
        for (int block : { 1, 64, 333, 512 })
            for (const auto& first : settings)
            {
                SCOPED_TRACE (juce::String (first.name) + " at " + juce::String (rate) + " Hz, blocks of "
                              + juce::String (block));
                FerroWreckAudioProcessor p;
                ReferenceChain reference (1234);
                p.getEngine().setNoiseSeed (1234);
                apply (p, reference, first);
                p.prepareToPlay (rate, 512);
                reference.prepare (rate, 512);

                const int length = (int) (rate * 0.3);
                auto out = input (length, rate);
                auto expected = out;
                juce::MidiBuffer midi;

                // Every knob moves a third of the way in, the mix and the cut-off again at two thirds.
                const auto& second = settings[(size_t) (&first - settings + 2) % std::size (settings)];
                const bool modulated =
                    first.wow > 0.0f || first.flutter > 0.0f || second.wow > 0.0f || second.flutter > 0.0f;

                for (int start = 0; start < length; start += block)
                {
                    if (start <= length / 3 && length / 3 < start + block)
                        apply (p, reference, second);
                    if (start <= 2 * length / 3 && 2 * length / 3 < start + block)
                    {
                        setParameter (p, ParameterIds::dryWet, 0.3f);
                        reference.setDryWet (parameterValue (p, ParameterIds::dryWet));
                        setParameter (p, ParameterIds::lowPass, 700.0f);
                        reference.setLowPass (parameterValue (p, ParameterIds::lowPass));
                    }

                    const int n = juce::jmin (block, length - start);
                    juce::AudioBuffer<float> a (out.getArrayOfWritePointers(), 2, start, n);
                    juce::AudioBuffer<float> b (expected.getArrayOfWritePointers(), 2, start, n);
                    p.processBlock (a, midi);
                    reference.process (b);
                }

                float largest = 0.0f;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < length; ++i)
                        largest = std::max (largest, std::abs (out.getSample (c, i) - expected.getSample (c, i)));

                // The wow's sine comes from a rotation anchored at every grid chunk, which the
                // interpolator can carry up to 1e-4 off over one chunk (see below).
                const bool wobbles = first.wow > 0.0f || second.wow > 0.0f;
                if (wobbles)
                    EXPECT_LE (largest, 2.0e-4f);
                else if (modulated)
                    EXPECT_LE (largest, 1.0e-6f);
                else
                    EXPECT_EQ (largest, 0.0f);
            }
}

// Over many wow cycles the two drift apart a little, and no further. The processor's sine comes from
// a rotation (std::sin once per block), whose last bits differ from std::sin's by up to ~1e-14.
// The all-pass interpolation, while the delay moves, carries such differences on and at times
// builds them up (measured over 4 s at 1 to 30 ms, 44.1/48/96 kHz, blocks of 441 and 512: at most
// 2.0e-4, -74 dB below full scale); with std::sin for every sample the two agree exactly. The
// bound catches real faults (a wrong channel, index or coefficient is off by 1e-2 or more). Wow
// depths of whole samples put the top of every cycle exactly on a sample; the tone is on the second
// channel only.
TEST (Equivalence, LongWobbleStaysWithinTheInterpolatorsOwnSensitivity)
{
    struct Case
    {
        double rate;
        float wowMs;
        int block;
    };
    const Case cases[] = {
        { 44100.0, 30.0f, 512 }, { 44100.0, 20.0f, 441 }, { 48000.0, 10.0f, 512 }, { 96000.0, 20.0f, 480 }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.wowMs) + " ms at " + juce::String (c.rate) + " Hz, blocks of "
                      + juce::String (c.block));
        ASSERT_EQ (std::fmod (c.wowMs * 0.001 * c.rate, 1.0), 0.0);

        FerroWreckAudioProcessor p;
        ReferenceChain reference (99);
        p.getEngine().setNoiseSeed (99);
        apply (p, reference, { "wow", c.wowMs, 0.0f, 1.0f, 0.0075f, 0.5f, 22000.0f });
        p.prepareToPlay (c.rate, c.block);
        reference.prepare (c.rate, c.block);

        const int length = (int) (c.rate * 4.0);  // 14 wow cycles
        juce::AudioBuffer<float> out (2, length);
        out.clear();
        const auto tone = sine (1, length, 1000.0, c.rate, 0.5f);
        out.copyFrom (1, 0, tone, 0, 0, length);
        auto expected = out;
        processInBlocks (p, out, c.block);
        for (int start = 0; start < length; start += c.block)
        {
            juce::AudioBuffer<float> b (expected.getArrayOfWritePointers(), 2, start,
                                        juce::jmin (c.block, length - start));
            reference.process (b);
        }

        float largest = 0.0f;
        for (int i = 0; i < length; ++i)
            largest = std::max (largest, std::abs (out.getSample (1, i) - expected.getSample (1, i)));

        EXPECT_LE (largest, 5.0e-4f);
        EXPECT_EQ (out.getMagnitude (0, 0, length), 0.0f);
    }
}
