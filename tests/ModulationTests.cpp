// Wow and flutter: the modulation signal and the modulated delay line.

#include <gtest/gtest.h>

#include "Fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace fixtures;

namespace
{
// Runs a ModulatedDelay over a signal in blocks of the given sizes (cycled), with a constant delay.
std::vector<float> delayed (const std::vector<float>& input, double sampleRate, int maxBlock,
                            std::initializer_list<int> blockSizes, double delaySeconds)
{
    ModulatedDelay delay;
    delay.prepare (sampleRate, maxBlock, 1.0);
    std::vector<float> output = input;
    std::vector<double> modulation ((size_t) maxBlock, delaySeconds);
    const double* modulationChannels[] = { modulation.data() };

    size_t start = 0;
    for (auto size = blockSizes.begin(); start < output.size(); ++size)
    {
        if (size == blockSizes.end())
            size = blockSizes.begin();
        const int n = (int) std::min ((size_t) *size, output.size() - start);
        float* channels[] = { output.data() + start };
        delay.process (channels, 1, modulationChannels, n);
        start += (size_t) n;
    }
    return output;
}

std::vector<float> ramp (int length)
{
    std::vector<float> values ((size_t) length);
    for (int i = 0; i < length; ++i)
        values[(size_t) i] = (float) (i + 1);
    return values;
}

// The delay the processor computes for its left channel, in samples, over `blocks` silent blocks
// of 512 after preparing at `rate`.
std::vector<double> wowDelayInSamples (FerroWreckAudioProcessor& p, double rate, int blocks)
{
    p.prepareToPlay (rate, 512);
    std::vector<double> delay;
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        block.clear();
        p.processBlock (block, midi);
        for (int i = 0; i < 512; ++i)
            delay.push_back (p.getEngine().getModulationBuffer().getSample (0, i) * rate);
    }
    return delay;
}
}  // namespace

TEST (ModulatedDelay, NoModulationPassesTheInputUnchangedAcrossTheLineEnd)
{
    // A 116-sample line (100 Hz, 16-sample blocks) with odd block sizes: writes and reads straddle its end.
    const auto input = ramp (1000);
    EXPECT_EQ (delayed (input, 100.0, 16, { 7, 13, 16, 1 }, 0.0), input);
}

TEST (ModulatedDelay, WholeSampleDelayReadsExactlyThatFarBack)
{
    const auto input = ramp (1000);
    const auto output = delayed (input, 100.0, 16, { 7, 13, 16, 1 }, 0.25);  // 25 samples

    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (output[i], i < 25 ? 0.0f : input[i - 25]) << i;
}

TEST (ModulatedDelay, FractionalDelayIsAFirstOrderAllPass)
{
    // Half a sample more: alpha = 0.5 / 1.5, out[i] = alpha * (x[i-25] - out[i-1]) + x[i-26].
    const auto input = ramp (400);
    const auto output = delayed (input, 100.0, 16, { 16 }, 0.255);
    const double position = 0.255 * 100.0;
    const double frac = std::ceil (position) - position;
    const double alpha = frac / (2.0 - frac);

    float previous = 0.0f;
    for (size_t i = 0; i < input.size(); ++i)
    {
        const float x0 = i >= 26 ? input[i - 26] : 0.0f, x1 = i >= 25 ? input[i - 25] : 0.0f;
        const auto expected = (float) (alpha * (double) (x1 - previous) + (double) x0);
        ASSERT_FLOAT_EQ (output[i], expected) << i;
        previous = expected;
    }
}

TEST (ModulatedDelay, ShorterLineBringsTheWritePositionBackIntoRange)
{
    ModulatedDelay delay;
    delay.prepare (48000.0, 512, 0.13);
    std::vector<float> block (512, 0.25f);
    std::vector<double> modulation (512, 0.001);
    float* channels[] = { block.data() };
    const double* modulationChannels[] = { modulation.data() };
    for (int i = 0; i < 92; ++i)
        delay.process (channels, 1, modulationChannels, 512);
    ASSERT_EQ (delay.getPositionOfWrite(), 92 * 512);
    ASSERT_EQ (delay.getWritePosition(), 92 * 512 % delay.getDelayBufferLength());

    const int line = delay.getDelayBufferLength();
    delay.prepare (44100.0, 512, 0.13);
    EXPECT_EQ (delay.getPositionOfWrite(), (92 * 512) % 44612);
    EXPECT_EQ (delay.getWritePosition(), (92 * 512 % line) % delay.getDelayBufferLength());
    delay.process (channels, 1, modulationChannels, 512);
    EXPECT_LT (delay.getWritePosition(), delay.getDelayBufferLength());
    EXPECT_LT (delay.getPositionOfWrite(), delay.getPositionLength());
}

// The line holds only the longest delay the knobs reach, yet reads exactly the samples a line of a
// whole second reads (where between two samples a read lands is worked out on a second's line):
// delays moving all over that range, in blocks of odd sizes that straddle both lines' ends.
TEST (ModulatedDelay, AShortLineReadsTheSamplesASecondsLineReads)
{
    for (const double rate : { 8000.0, 44100.0, 48000.0, 192000.0 })
        for (const int channels : { 2, 1 })  // the pair's reads, and the single channel's
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " channels");
            ModulatedDelay full, shortLine;
            full.prepare (rate, 2048, 1.0);
            shortLine.prepare (rate, 2048, 0.13);
            ASSERT_LT (shortLine.getDelayBufferLength(), full.getDelayBufferLength() / 3);
            ASSERT_EQ (shortLine.getPositionLength(), full.getPositionLength());

            juce::Random random (11);
            std::vector<float> a[2], b[2];
            std::vector<double> modulation[2];
            for (int c = 0; c < 2; ++c)
            {
                a[c].resize (2048);
                b[c].resize (2048);
                modulation[c].resize (2048);
            }
            int differing = 0;
            double time = 0.0;
            for (int block = 0; block < (int) rate / 100; ++block)
            {
                const int n = 1 + random.nextInt (2048);
                for (int i = 0; i < n; ++i, time += 1.0 / rate)
                    for (int c = 0; c < 2; ++c)
                    {
                        a[c][(size_t) i] = b[c][(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
                        // 0 to 0.13 s, and exactly 0 now and then.
                        modulation[c][(size_t) i] = i % 97 == 0 ? 0.0 : 0.065 * (1.0 - std::cos (7.0 * time + c));
                    }
                float* left[] = { a[0].data(), a[1].data() };
                float* right[] = { b[0].data(), b[1].data() };
                const double* m[] = { modulation[0].data(), modulation[1].data() };
                full.process (left, channels, m, n);
                shortLine.process (right, channels, m, n);
                for (int c = 0; c < channels; ++c)
                    differing += std::memcmp (a[c].data(), b[c].data(), sizeof (float) * (size_t) n) != 0;
            }
            EXPECT_EQ (differing, 0) << "blocks differing";
        }
}

// A distance beyond the longest the line holds is read at the longest: never outside the line.
TEST (ModulatedDelay, ADelayBeyondTheLongestIsReadAtTheLongest)
{
    const auto input = ramp (1000);
    ModulatedDelay delay;
    delay.prepare (100.0, 16, 0.2);  // 20 samples, and 2 for the interpolation
    std::vector<float> output = input;
    std::vector<double> modulation (16, 0.9);
    const double* modulationChannels[] = { modulation.data() };
    for (size_t start = 0; start < output.size(); start += 16)
    {
        float* channels[] = { output.data() + start };
        delay.process (channels, 1, modulationChannels, (int) std::min<size_t> (16, output.size() - start));
    }
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (output[i], i < 22 ? 0.0f : input[i - 22]) << i;
}

TEST (WowAndFlutter, AtZeroTheStageIsExactlyTransparent)
{
    FerroWreckAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    setParameter (p, ParameterIds::dryWet, 0.0f);  // dry alone, so only the delay stage could change the signal
    setParameter (p, ParameterIds::lowPass, 22000.0f);
    p.prepareToPlay (44100.0, 512);

    auto audio = sine (2, 2048, 997.0, 44100.0, 0.5f);
    const auto input = audio;
    processInBlocks (p, audio, 512);

    EXPECT_EQ (p.getEngine().getModulationBuffer().getMagnitude (0, 512), 0.0);
    // What is left is the output low-pass; with it at 22 kHz the 1 kHz tone keeps its level.
    EXPECT_NEAR (rms (audio, 0, 1024, 1024), rms (input, 0, 1024, 1024), 0.002);
}

TEST (WowAndFlutter, WowSwingsTheDelayFromZeroToItsDepthAtThreeAndAHalfHertz)
{
    FerroWreckAudioProcessor p;
    setParameter (p, ParameterIds::wow, 30.0f);
    const auto delaySamples = wowDelayInSamples (p, 44100.0, 60);

    const auto [lowest, highest] = std::minmax_element (delaySamples.begin(), delaySamples.begin() + 12600);
    EXPECT_NEAR (*lowest, 0.0, 0.01);
    EXPECT_NEAR (*highest, 1323.0, 0.01);
    EXPECT_NEAR (delaySamples[0], 661.5, 1e-9);  // the first value is sin(0): half the depth

    for (size_t i = 0; i + 12600 < delaySamples.size(); i += 97)
        ASSERT_NEAR (delaySamples[i], delaySamples[i + 12600], 1.0e-6) << i;
    EXPECT_EQ (p.getEngine().getModulationBuffer().getSample (0, 100),
               p.getEngine().getModulationBuffer().getSample (1, 100));
}

// The README's table of how far WOW swings the pitch is the processor's own: the tape's speed is
// one less the delay's change per sample, so the swing is the ratio of its fastest to its slowest
// over a cycle, read from the delay the processor computes. On a mismatch the test prints the
// table to paste.
TEST (WowAndFlutter, TheReadmesWowTableIsThePitchSwingTheDelayMakes)
{
    juce::String header = "| WOW |", rule = "|---|", swings = "| pitch swing |";
    for (const float depth : { 0.6f, 3.0f, 6.0f, 12.0f, 24.0f, 30.0f })
    {
        FerroWreckAudioProcessor p;
        setParameter (p, ParameterIds::wow, depth);
        const auto delay = wowDelayInSamples (p, 48000.0, 30);

        double fastest = 0.0, slowest = 2.0;
        for (size_t i = 0; i + 1 < delay.size(); ++i)
        {
            const double speed = 1.0 - (delay[i + 1] - delay[i]);
            fastest = std::max (fastest, speed);
            slowest = std::min (slowest, speed);
        }
        const auto cents = 1200.0 * std::log2 (fastest / slowest);

        header << " " << juce::String (parameterValue (p, ParameterIds::wow)) << " ms |";
        rule << "---|";
        swings << " " << juce::roundToInt (cents) << " cents |";
    }

    const auto table = header + "\n" + rule + "\n" + swings + "\n";
    const auto readme = juce::File (FERROWRECK_README).loadFileAsString().replace ("\r\n", "\n");
    EXPECT_TRUE (readme.contains (table)) << "README.md's WOW table is not what the knob does; it should read:\n"
                                          << table;
}

TEST (WowAndFlutter, FlutterStaysNearHalfItsDepthAndDiffersPerChannel)
{
    FerroWreckAudioProcessor p;
    setParameter (p, ParameterIds::flutter, 10.0f);
    p.prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    double lowest = 1.0, highest = 0.0;
    for (int b = 0; b < 200; ++b)
    {
        block.clear();
        p.processBlock (block, midi);
        for (int i = 0; i < 512; ++i)
        {
            lowest = std::min (lowest, p.getEngine().getModulationBuffer().getSample (0, i));
            highest = std::max (highest, p.getEngine().getModulationBuffer().getSample (0, i));
        }
    }

    // Around 0.05 s, moving by well under a millisecond.
    EXPECT_GT (lowest, 0.0485);
    EXPECT_LT (highest, 0.0515);
    EXPECT_GT (highest - lowest, 1.0e-6);
    EXPECT_NE (p.getEngine().getModulationBuffer().getSample (0, 200),
               p.getEngine().getModulationBuffer().getSample (1, 200));
}

// A small turn glides over 10 ms; a large one takes as long as moving the delay a tenth of a sample
// per sample needs (a 10 ms glide across the whole range dragged the read point three samples per
// sample and made the interpolator ring).
TEST (WowAndFlutter, DepthChangesGlideInAStraightLineNoFasterThanTheTapeCanFollow)
{
    struct Case
    {
        const char* id;
        float from, to;
        int steps;
    };
    const Case cases[] = {
        { ParameterIds::wow, 0.0f, 0.5f, 441 },         // 0.5 ms of swing: the 10 ms floor
        { ParameterIds::wow, 0.0f, 30.0f, 13230 },      // 30 ms of swing at 0.1 s/s: 0.3 s
        { ParameterIds::wow, 30.0f, 10.0f, 8820 },      // down as up
        { ParameterIds::flutter, 0.0f, 10.0f, 22050 },  // the delay follows half of 0.1 s: 0.5 s
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.from) + " to " + juce::String (c.to));
        FerroWreckAudioProcessor p;
        setParameter (p, c.id, c.from);
        p.prepareToPlay (44100.0, 1024);
        juce::AudioBuffer<float> block (2, 1024);
        block.clear();
        juce::MidiBuffer midi;
        p.processBlock (block, midi);  // a turn while audio runs (before the first sample it would jump)

        setParameter (p, c.id, c.to);
        processEmptyBlock (p);

        const bool isWow = std::strcmp (c.id, ParameterIds::wow) == 0;
        auto depth = isWow ? p.getEngine().getWowDepth() : p.getEngine().getFlutterDepth();
        const double scale = isWow ? 0.001 : 0.01;
        const double step = ((double) c.to - (double) c.from) * scale / c.steps;
        int steps = 0;
        while (depth.isSmoothing())
        {
            const double value = depth.getNextValue();
            ++steps;
            if (steps % 97 == 0)
            {
                ASSERT_NEAR (value, (double) c.from * scale + step * steps, 1.0e-12) << steps;
            }
        }
        EXPECT_EQ (steps, c.steps);
        EXPECT_EQ (depth.getCurrentValue(), (double) c.to * scale);
    }
}

TEST (WowAndFlutter, TheSameDepthAgainDoesNotRestartTheGlide)
{
    FerroWreckAudioProcessor p;
    p.prepareToPlay (44100.0, 100);
    juce::AudioBuffer<float> block (2, 100);
    block.clear();
    juce::MidiBuffer midi;
    p.processBlock (block, midi);

    setParameter (p, ParameterIds::wow, 30.0f);
    processEmptyBlock (p);
    p.processBlock (block, midi);

    p.parameterChanged ("WOW", 30.0f);  // as a host resending the value
    processEmptyBlock (p);

    auto remaining = p.getEngine().getWowDepth();
    int steps = 0;
    while (remaining.isSmoothing())
    {
        remaining.getNextValue();
        ++steps;
    }
    EXPECT_EQ (steps, 13230 - 100);
}

// A full-scale square two samples up, two down (all its energy at a quarter of the rate, where a
// read point running twice as fast folds it onto half the rate), with WOW or FLUTTER turned from
// full to nothing at once, at moments spread over a wow cycle. The peak while the depth moves must
// stay near the peak the same square reaches with the knob at rest (before the turn and after it):
// with 10 ms glides the read point ran at two to three samples per sample and the interpolator rang
// at up to 14 times the peak at rest (FLUTTER at 22.05 kHz: 25.9 against 1.82), 2.8 times for WOW.
// Now the turn stays within 1.1 times it, and FLUTTER at 8 kHz within 1.1 to 1.35 times, as the
// noise falls (measured over seeds 1 to 12).
TEST (WowAndFlutter, TurningADepthDownAtOnceDoesNotRingOnBrightMaterial)
{
    struct Case
    {
        const char* id;
        float from;
        double rate;
    };
    const Case cases[] = { { ParameterIds::wow, 30.0f, 22050.0 },
                           { ParameterIds::flutter, 10.0f, 22050.0 },
                           { ParameterIds::wow, 30.0f, 44100.0 },
                           { ParameterIds::flutter, 10.0f, 8000.0 } };

    for (const auto& c : cases)
        for (int moment = 0; moment < 12; ++moment)
        {
            SCOPED_TRACE (juce::String (c.id) + " from " + juce::String (c.from) + " at " + juce::String (c.rate)
                          + " Hz, moment " + juce::String (moment));
            FerroWreckAudioProcessor p;
            p.getEngine().setNoiseSeed (5);
            setParameter (p, ParameterIds::dryWet, 0.0f);  // the delayed signal alone, then the low-pass
            setParameter (p, c.id, c.from);
            p.prepareToPlay (c.rate, 256);

            const int settle = (int) (c.rate * 0.5) + moment * (int) (c.rate / 3.5 / 12.0);
            const int length = settle + (int) (c.rate * 1.5);
            juce::AudioBuffer<float> audio (1, length);
            for (int i = 0; i < length; ++i)
                audio.setSample (0, i, (i / 2) % 2 == 0 ? 1.0f : -1.0f);

            juce::AudioBuffer<float> before (audio.getArrayOfWritePointers(), 1, 0, settle);
            juce::AudioBuffer<float> after (audio.getArrayOfWritePointers(), 1, settle, length - settle);
            processInBlocks (p, before, 256);
            setParameter (p, c.id, 0.0f);
            processInBlocks (p, after, 256);

            const float atRest =
                juce::jmax (before.getMagnitude (0, settle / 2, settle - settle / 2),
                            after.getMagnitude (0, after.getNumSamples() - (int) (c.rate * 0.2), (int) (c.rate * 0.2)));
            const float moving = after.getMagnitude (0, 0, after.getNumSamples());
            EXPECT_LE (moving, 1.5f * atRest);
        }
}

// The wow's rotation and the flutter's noise lie on a grid counted from preparation, so however a
// host cuts the stream into blocks (and whatever block size it announced) every sample comes out
// as the renderer's grid-sized blocks make it: bit for bit, with every knob on.
TEST (WowAndFlutter, HowTheStreamIsCutIntoBlocksChangesNoSample)
{
    constexpr int grid = TapeEngine::modulationGridLength;
    struct Cut
    {
        const char* name;
        int announced;            // the block size the engine was prepared for
        std::vector<int> blocks;  // cycled; 0: a random length from 1 to 6000
        int channels;
    };
    const Cut cuts[] = { { "single samples", 1, { 1 }, 2 },
                         { "480", 480, { 480 }, 2 },
                         { "1000", 1000, { 1000 }, 2 },
                         { "48000 announced as 4096", 4096, { 48000 }, 2 },
                         { "odd mixture", 2048, { 7, 2041, 1, 4095, 3 }, 2 },
                         { "random lengths, 512 announced", 512, { 0 }, 2 },
                         { "random lengths, mono", 4096, { 0 }, 1 } };

    // Every knob on; and a wow of whole samples at 48 kHz, whose read lands exactly on a sample at
    // the top of each cycle, where the last bit of the read position decides the interpolation.
    const std::vector<float> knobSets[] = { { 17.0f, 6.0f, 10.0f, 0.3f, 0.7f, 9000.0f },
                                            { 24.0f, 0.5f, 1.0f, 0.0075f, 0.0f, 12000.0f } };

    for (double rate : { 44100.0, 48000.0 })
        for (const auto& knobs : knobSets)
        {
            const int length = 16 * grid + 777;
            juce::Random random (11);
            auto input = sine (2, length, 310.0, rate, 0.4f);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    input.setSample (c, i, input.getSample (c, i) + 0.2f * (random.nextFloat() - 0.5f));

            const auto run = [&] (int announced, const std::vector<int>& blocks, int channels)
            {
                TapeEngine engine;
                engine.setNoiseSeed (77);
                for (size_t row = 0; row < knobs.size(); ++row)
                    engine.setKnob (row, knobs[row]);
                engine.prepare (rate, announced);

                juce::AudioBuffer<float> audio (channels, length);
                for (int c = 0; c < channels; ++c)
                    audio.copyFrom (c, 0, input, c, 0, length);
                juce::Random lengths (5);
                size_t next = 0;
                for (int start = 0; start < length;)
                {
                    const int wanted = blocks[next++ % blocks.size()];
                    const int n = std::min (wanted > 0 ? wanted : 1 + lengths.nextInt (6000), length - start);
                    float* channelsAt[2] = { audio.getWritePointer (0, start),
                                             channels > 1 ? audio.getWritePointer (1, start) : nullptr };
                    engine.process (channelsAt, channels, n);
                    start += n;
                }
                return audio;
            };

            const auto expected = run (grid, { grid }, 2);
            for (const auto& cut : cuts)
            {
                SCOPED_TRACE (juce::String (cut.name) + " at " + juce::String (rate) + " Hz, wow "
                              + juce::String (knobs[0]));
                const auto got = run (cut.announced, cut.blocks, cut.channels);
                for (int c = 0; c < cut.channels; ++c)
                {
                    const auto at = std::mismatch (got.getReadPointer (c), got.getReadPointer (c) + length,
                                                   expected.getReadPointer (c));
                    EXPECT_EQ (at.first - got.getReadPointer (c), length) << "channel " << c << " differs first there";
                }
            }
        }
}
