// The bit-depth quantiser, the sample-and-hold and the equal-power crush mix.

#include <gtest/gtest.h>

#include "Fixtures.h"

using namespace fixtures;

namespace
{
std::vector<float> crush (Crusher& crusher, std::vector<float> samples)
{
    float* channels[] = { samples.data() };
    crusher.process (channels, 1, (int) samples.size());
    return samples;
}
}  // namespace

TEST (Crusher, BitDepthSetsTwoToTheSixteenMinusValueLevels)
{
    const std::pair<float, float> cases[] = { { 1.0f, 32768.0f },
                                              { 14.0f, 4.0f },
                                              { 8.5f, (float) std::pow (2.0, 7.5) } };

    for (const auto& [value, levels] : cases)
    {
        Crusher crusher;
        crusher.setBitDepth (value);
        EXPECT_FLOAT_EQ (crusher.getLevels(), levels) << value;
    }
}

TEST (Crusher, QuantisesToTheGridWithHalvesAwayFromZero)
{
    struct Case
    {
        float bitDepth, in, out;
    };
    const Case cases[] = {
        { 14.0f, 0.125f, 0.25f },
        { 14.0f, -0.125f, -0.25f },
        { 14.0f, 0.3f, 0.25f },
        { 14.0f, -0.9f, -1.0f },
        { 1.0f, 0.5f / 32768.0f, 1.0f / 32768.0f },
        { 1.0f, 123.0f / 32768.0f, 123.0f / 32768.0f },
        { 1.0f, 0.4f / 32768.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        Crusher crusher;
        crusher.prepare (44100.0);
        crusher.setBitDepth (c.bitDepth);
        EXPECT_EQ (crush (crusher, { c.in })[0], c.out) << c.bitDepth << " " << c.in;
    }
}

TEST (Crusher, HoldLengthFollowsTheTargetRateAndStaysInRange)
{
    struct Case
    {
        double rate, reduction;
        int hold;
    };
    const Case cases[] = {
        { 44100.0, 40000.0, 10 },
        { 44100.0, (double) (0.56f * 40000.0f), 2 },  // ratio just above 2
        { 44100.0, (double) (0.55f * 40000.0f), 1 },  // ratio just below 2
        { 44100.0, (double) (0.0075f * 40000.0f), 1 },
        { 48000.0, 40000.0, 6 },
        { 32000.0, 40000.0, 1 },               // negative target rate: no reduction
        { 44100.0, 44100.0, 1 },               // target rate 0
        { 44100.0, 44100.0 - 1.0e-6, 44100 },  // a target near 0 holds for at most one second
        { 44100.0, 44099.0, 44100 },
        { 44100.0, std::nan (""), 1 },
        { 0.0, 40000.0, 1 },  // before any preparation
    };

    for (const auto& c : cases)
    {
        Crusher crusher;
        crusher.prepare (c.rate);
        crusher.setRateReduction (c.reduction);
        EXPECT_EQ (crusher.getHoldLength(), c.hold) << c.rate << " Hz less " << c.reduction;
    }
}

TEST (Crusher, HoldOfThreeFromAFreshPreparationTakesEveryThirdSample)
{
    Crusher crusher;
    crusher.prepare (44100.0);
    crusher.setRateReduction (30000.0);  // 44100 / 14100: hold 3
    ASSERT_EQ (crusher.getHoldLength(), 3);

    const auto out = crush (crusher, { 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f });
    // The first two repeat the held value left from before (0), then every third sample is taken.
    EXPECT_EQ (out, (std::vector<float> { 0.0f, 0.0f, 0.375f, 0.375f, 0.375f, 0.75f, 0.75f, 0.75f }));

    // The counter runs on across blocks.
    EXPECT_EQ (crush (crusher, { 0.0625f, 0.5f, -0.5f }), (std::vector<float> { 0.0625f, 0.0625f, 0.0625f }));
}

TEST (CrushMixer, GainsFollowTheEqualPowerLaw)
{
    const std::tuple<float, float, float> cases[] = { { 0.0f, 1.0f, 0.0f },
                                                      { 1.0f, 0.0f, 1.0f },
                                                      { 0.5f, std::sqrt (0.5f), std::sqrt (0.5f) } };

    for (const auto& [mix, dry, wet] : cases)
    {
        CrushMixer mixer;
        mixer.setMix (mix);
        EXPECT_FLOAT_EQ (mixer.getDryGain().getTargetValue(), dry) << mix;
        EXPECT_FLOAT_EQ (mixer.getWetGain().getTargetValue(), wet) << mix;
    }
}

TEST (CrushMixer, MixZeroReplacesTheCrushedBlockWithTheDryCopy)
{
    CrushMixer mixer;
    mixer.setMix (0.0f);
    mixer.prepare (44100.0, 4);

    std::vector<float> dry { 0.1f, -0.2f, 0.3f, -0.4f }, crushed { 1.0f, 1.0f, 1.0f, 1.0f };
    const float* dryChannels[] = { dry.data() };
    float* crushedChannels[] = { crushed.data() };
    mixer.storeDry (dryChannels, 1, 4);
    mixer.mixWet (crushedChannels, 1, 4);
    EXPECT_EQ (crushed, dry);
}

TEST (CrushMixer, BothGainsRampTogetherWhateverTheBlockSize)
{
    // A change from 0.5 to 1 ramps over 881 samples at 44.1 kHz; with short host blocks the dry gain
    // must not finish early, or the crossfade would dip and click.
    for (int blockSize : { 1, 64, 512 })
    {
        SCOPED_TRACE (blockSize);
        CrushMixer mixer;
        mixer.setMix (0.5f);
        mixer.prepare (44100.0, 512);
        std::vector<float> block ((size_t) blockSize, 0.0f);
        float* channels[] = { block.data() };
        const float* constChannels[] = { block.data() };

        for (int done = 0; done < 881; done += blockSize)
        {
            mixer.storeDry (constChannels, 1, blockSize);
            mixer.mixWet (channels, 1, blockSize);
        }
        mixer.setMix (1.0f);

        int samples = 0;
        while (mixer.getWetGain().isSmoothing())
        {
            mixer.storeDry (constChannels, 1, blockSize);
            mixer.mixWet (channels, 1, blockSize);
            samples += blockSize;

            const float dry = mixer.getDryGain().getCurrentValue(), wet = mixer.getWetGain().getCurrentValue();
            EXPECT_EQ (mixer.getDryGain().isSmoothing(), mixer.getWetGain().isSmoothing()) << samples;
            EXPECT_NEAR (dry, std::sqrt (0.5f) * (1.0f - (float) juce::jmin (samples, 881) / 881.0f), 1.0e-4f)
                << samples;
            EXPECT_GT (wet, 0.7f);
        }
        EXPECT_EQ ((samples + blockSize - 1) / blockSize, (881 + blockSize - 1) / blockSize);

        // A block of no samples advances nothing.
        mixer.setMix (0.0f);
        const float before = mixer.getDryGain().getCurrentValue();
        mixer.mixWet (channels, 1, 0);
        EXPECT_EQ (mixer.getDryGain().getCurrentValue(), before);
    }
}

TEST (CrushSection, RateCrushFollowsTheKnobAcrossPreparations)
{
    // The standalone restores a saved state before the device starts; the hold length must then
    // match the knob at whatever rate the device opens.
    struct Case
    {
        double rate;
        int hold;
    };
    const Case cases[] = { { 44100.0, 10 }, { 48000.0, 5 }, { 32000.0, 1 }, { 44100.0, 10 } };

    FerroWreckAudioProcessor p;
    setParameter (p, ParameterIds::rateCrush, 1.0f);  // snaps to 0.9975 on the knob's grid
    EXPECT_FLOAT_EQ (parameterValue (p, ParameterIds::rateCrush), 0.9975f);

    for (const auto& c : cases)
    {
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.getEngine().getCrusher().getHoldLength(), c.hold) << c.rate;
    }

    setParameter (p, ParameterIds::rateCrush, 0.56f);
    processEmptyBlock (p);
    EXPECT_EQ (p.getEngine().getCrusher().getHoldLength(), 2);
}

// The README's table of what ALIASING does at common rates is the processor's own: every step of
// the knob, set as a host sets it, grouped where the held rate stays the same. On a mismatch the
// test prints the table to paste.
TEST (CrushSection, TheReadmesAliasingTableIsWhatTheKnobDoes)
{
    const double rates[] = { 44100.0, 48000.0, 88200.0 };
    const auto heldRate = [] (int hold, double rate)
    {
        return hold == 1 ? juce::String ("unchanged")
                         : juce::String (rate / hold / 1000.0, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".")
                               + " kHz";
    };

    juce::StringArray rows, firstValues, lastValues;
    FerroWreckAudioProcessor p;
    const auto& knob = ParameterDefinitions::rateCrush;
    for (int k = 0;; ++k)
    {
        const float wanted = knob.minimum + (float) k * knob.step;
        if (wanted > knob.maximum)
            break;
        setParameter (p, ParameterIds::rateCrush, wanted);
        const auto value = juce::String (parameterValue (p, ParameterIds::rateCrush), 4);

        juce::StringArray cells;
        for (const auto rate : rates)
        {
            p.prepareToPlay (rate, 64);
            cells.add (heldRate (p.getEngine().getCrusher().getHoldLength(), rate));
        }
        const auto row = cells.joinIntoString (" | ");
        if (rows.isEmpty() || rows[rows.size() - 1] != row)
        {
            rows.add (row);
            firstValues.add (value);
            lastValues.add (value);
        }
        else
        {
            lastValues.set (lastValues.size() - 1, value);
        }
    }

    juce::String table = "| ALIASING | 44.1 kHz | 48 kHz | 88.2 kHz |\n|---|---|---|---|\n";
    for (int i = 0; i < rows.size(); ++i)
        table << "| " << firstValues[i] << (firstValues[i] == lastValues[i] ? "" : " to " + lastValues[i]) << " | "
              << rows[i] << " |\n";

    const auto readme = juce::File (FERROWRECK_README).loadFileAsString().replace ("\r\n", "\n");
    EXPECT_TRUE (readme.contains (table)) << "README.md's ALIASING table is not the knob's; it should read:\n" << table;
}
