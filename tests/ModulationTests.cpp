// Wow and flutter: the modulation signal and the modulated delay line.

#include <gtest/gtest.h>

#include "Fixtures.h"

#include <algorithm>

using namespace fixtures;

namespace
{
// Runs a ModulatedDelay over a signal in blocks of the given sizes (cycled), with a constant delay.
std::vector<float> delayed (const std::vector<float>& input, double sampleRate, int maxBlock,
                            std::initializer_list<int> blockSizes, double delaySeconds)
{
    ModulatedDelay delay;
    delay.prepare (sampleRate, maxBlock);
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
} // namespace

TEST (ModulatedDelay, NoModulationPassesTheInputUnchangedAcrossTheLineEnd)
{
    // A 116-sample line (100 Hz, 16-sample blocks) with odd block sizes: writes and reads straddle its end.
    const auto input = ramp (1000);
    EXPECT_EQ (delayed (input, 100.0, 16, { 7, 13, 16, 1 }, 0.0), input);
}

TEST (ModulatedDelay, WholeSampleDelayReadsExactlyThatFarBack)
{
    const auto input = ramp (1000);
    const auto output = delayed (input, 100.0, 16, { 7, 13, 16, 1 }, 0.25); // 25 samples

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
    delay.prepare (48000.0, 512);
    std::vector<float> block (512, 0.25f);
    std::vector<double> modulation (512, 0.001);
    float* channels[] = { block.data() };
    const double* modulationChannels[] = { modulation.data() };
    for (int i = 0; i < 92; ++i)
        delay.process (channels, 1, modulationChannels, 512);
    ASSERT_EQ (delay.getWritePosition(), 92 * 512);

    delay.prepare (44100.0, 512);
    EXPECT_EQ (delay.getWritePosition(), (92 * 512) % 44612);
    delay.process (channels, 1, modulationChannels, 512);
    EXPECT_LT (delay.getWritePosition(), delay.getDelayBufferLength());
}

TEST (WowAndFlutter, AtZeroTheStageIsExactlyTransparent)
{
    FerroWreckAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    setParameter (p, ParameterIds::dryWet, 0.0f); // dry alone, so only the delay stage could change the signal
    setParameter (p, ParameterIds::lowPass, 22000.0f);
    p.prepareToPlay (44100.0, 512);

    auto audio = sine (2, 2048, 997.0, 44100.0, 0.5f);
    const auto input = audio;
    processInBlocks (p, audio, 512);

    EXPECT_EQ (p.getModulationBuffer().getMagnitude (0, 512), 0.0);
    // What is left is the output low-pass; with it at 22 kHz the 1 kHz tone keeps its level.
    EXPECT_NEAR (rms (audio, 0, 1024, 1024), rms (input, 0, 1024, 1024), 0.002);
}

TEST (WowAndFlutter, WowSwingsTheDelayFromZeroToItsDepthAtThreeAndAHalfHertz)
{
    FerroWreckAudioProcessor p;
    setParameter (p, ParameterIds::wow, 30.0f);
    p.prepareToPlay (44100.0, 512);

    std::vector<double> delaySamples;
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 60; ++b)
    {
        block.clear();
        p.processBlock (block, midi);
        for (int i = 0; i < 512; ++i)
            delaySamples.push_back (p.getModulationBuffer().getSample (0, i) * 44100.0);
    }

    const auto [lowest, highest] = std::minmax_element (delaySamples.begin(), delaySamples.begin() + 12600);
    EXPECT_NEAR (*lowest, 0.0, 0.01);
    EXPECT_NEAR (*highest, 1323.0, 0.01);
    EXPECT_NEAR (delaySamples[0], 661.5, 1e-9); // the first value is sin(0): half the depth

    for (size_t i = 0; i + 12600 < delaySamples.size(); i += 97)
        ASSERT_NEAR (delaySamples[i], delaySamples[i + 12600], 1.0e-6) << i;
    EXPECT_EQ (p.getModulationBuffer().getSample (0, 100), p.getModulationBuffer().getSample (1, 100));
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
            lowest = std::min (lowest, p.getModulationBuffer().getSample (0, i));
            highest = std::max (highest, p.getModulationBuffer().getSample (0, i));
        }
    }

    // Around 0.05 s, moving by well under a millisecond.
    EXPECT_GT (lowest, 0.0485);
    EXPECT_LT (highest, 0.0515);
    EXPECT_GT (highest - lowest, 1.0e-6);
    EXPECT_NE (p.getModulationBuffer().getSample (0, 200), p.getModulationBuffer().getSample (1, 200));
}

TEST (WowAndFlutter, DepthChangesGlideOverTenMilliseconds)
{
    FerroWreckAudioProcessor p;
    p.prepareToPlay (44100.0, 1024);
    juce::AudioBuffer<float> block (2, 1024);
    block.clear();
    juce::MidiBuffer midi;
    p.processBlock (block, midi); // a turn while audio runs (before the first sample it would jump)

    setParameter (p, ParameterIds::wow, 30.0f);
    p.processBlock (block, midi);

    // The delay is depth * (1 + sin) / 2; divided by that shape it shows the depth ramp itself.
    const auto& modulation = p.getModulationBuffer();
    const double increment = 3.5 / 44100.0;
    for (int i : { 100, 220, 440 })
    {
        const double shape = (1.0 + std::sin (juce::MathConstants<double>::twoPi * increment * (1024 + i))) * 0.5;
        EXPECT_NEAR (modulation.getSample (0, i) / shape, 0.03 * (i + 1) / 441.0, 1.0e-9) << i;
    }
    EXPECT_FALSE (p.getWowDepth().isSmoothing());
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

    p.parameterChanged ("WOW", 30.0f); // as a host resending the value
    processEmptyBlock (p);

    auto remaining = p.getWowDepth();
    int steps = 0;
    while (remaining.isSmoothing())
    {
        remaining.getNextValue();
        ++steps;
    }
    EXPECT_EQ (steps, 441 - 100);
}
