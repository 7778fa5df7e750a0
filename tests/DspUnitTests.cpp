// Construction values, preparation and release of the DSP state.

#include <gtest/gtest.h>

#include "Fixtures.h"

using namespace fixtures;

namespace
{
// Counts how many values a ramp still has to give before it reaches its target. The smoother comes
// in by value, so running it to the end here leaves the processor's own ramp untouched, and a
// value that is already settled gives 0.
template <typename Smoothed> int rampSteps (Smoothed value)
{
    int steps = 0;
    while (value.isSmoothing())
    {
        value.getNextValue();
        ++steps;
    }
    return steps;
}

// Widens whatever element type the filter stores to double, which is exact for float, so one list
// of expected values serves both filter pairs with plain equality.
template <typename Coefficients> std::vector<double> rawCoefficients (const Coefficients& c)
{
    std::vector<double> values;
    for (auto v : c.coefficients)
        values.push_back ((double) v);
    return values;
}
}  // namespace

TEST (DspState, ConstructionValuesMatchTheParameterDefaults)
{
    FerroWreckAudioProcessor p;

    // Before preparation no sample memory is held, and the rates and periods of 1.0 below are
    // start values, not a real sample rate.
    EXPECT_EQ (p.getEngine().getTapeDelay().getDelayBuffer().getNumChannels(), 0);
    EXPECT_EQ (p.getEngine().getTapeDelay().getWritePosition(), 0);
    EXPECT_EQ (p.getEngine().getTapeDelay().getSampleRate(), 1.0);
    EXPECT_EQ (p.getEngine().getTapeDelay().getAllpassState (0), 0.0f);

    EXPECT_EQ (p.getEngine().getWowOscillator().getSamplePeriod(), 1.0);
    EXPECT_EQ (p.getEngine().getWowOscillator().getPhase(), 0.0);
    EXPECT_EQ (p.getEngine().getWowOscillator().getPhaseIncrement(), 0.0);

    EXPECT_EQ (p.getEngine().getWowDepth().getTargetValue(), 0.0);
    EXPECT_FALSE (p.getEngine().getWowDepth().isSmoothing());
    EXPECT_EQ (p.getEngine().getFlutterDepth().getTargetValue(), 0.0);
    EXPECT_EQ (p.getEngine().getModulationBuffer().getNumSamples(), 0);
    EXPECT_EQ (p.getEngine().getNoiseBuffer().getNumSamples(), 0);

    // Both filter pairs pass audio through until prepared: b0 = 1, b1 = 0, a1 = 0.
    const std::vector<double> passThrough { 1.0, 0.0, 0.0 };
    // The stored settings already hold the filter's frequency and Q here, while the coefficients
    // are still those of a pass-through: reading the frequency alone does not tell whether the
    // filter is active.
    EXPECT_EQ (p.getEngine().getFlutterBandPass().getFrequency(), 40.0);
    EXPECT_EQ (p.getEngine().getFlutterBandPass().getQ(), 50.0);
    EXPECT_EQ (p.getEngine().getFlutterBandPass().getSampleRate(), 44100.0);
    EXPECT_EQ (rawCoefficients (p.getEngine().getFlutterBandPass().getCoefficients()), passThrough);
    EXPECT_EQ (p.getEngine().getOutputLowPass().getFrequency(), 22000.0);
    EXPECT_EQ (p.getEngine().getOutputLowPass().getQ(), 1.0);
    EXPECT_EQ (rawCoefficients (p.getEngine().getOutputLowPass().getCoefficients()), passThrough);

    // 32768 is 2^15; the repreparation test below sees 4096, or 2^12, once the crusher is set to
    // 4.
    EXPECT_EQ (p.getEngine().getCrusher().getLevels(), 32768.0f);
    EXPECT_EQ (p.getEngine().getCrusher().getHoldLength(), 1);
    EXPECT_EQ (p.getEngine().getCrusher().getHoldCounter(), 0);
    EXPECT_EQ (p.getEngine().getCrusher().getSampleRate(), 0.0);

    // The mix is known from the start but its two gains stay at 0 until preparation works them
    // out; at 0.5 each then becomes sqrt (0.5).
    EXPECT_EQ (p.getEngine().getCrushMixer().getMix(), 0.5f);
    EXPECT_EQ (p.getEngine().getCrushMixer().getDryGain().getCurrentValue(), 0.0f);
    EXPECT_EQ (p.getEngine().getCrushMixer().getWetGain().getCurrentValue(), 0.0f);
    EXPECT_EQ (p.getEngine().getCrushMixer().getDryBuffer().getNumSamples(), 0);
}

TEST (DspState, PreparationSizesBuffersAndRampsForTheRate)
{
    struct Case
    {
        double rate;
        int maxBlock;
        // All four are counts of samples. At 44100 Hz: 44100 + 2048 = 46148 positions, 0.13 *
        // 44100 + 2 = 5735 of delay and 0.01 * 44100 = 441 depth steps. The mix takes 881 steps,
        // not 882, while 44101.5 Hz (882.03) gives 882, which fits a product that falls just short
        // of a whole number and is cut down.
        int positionLength, longestDelay, depthSteps, mixSteps;
    };
    const Case cases[] = {
        { 44100.0, 512, 46148, 5735, 441, 881 },
        { 48000.0, 64, 50048, 6242, 480, 959 },
        { 96000.0, 1024, 98048, 12482, 960, 1919 },
        { 44101.5, 64, 46150, 5735, 441, 882 },  // halfway rates round to even
        { 48000.0, 8192, 50048, 6242, 480, 959 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        // Each case gets a new processor, because phase, write position and settings outlive a
        // second preparation.
        FerroWreckAudioProcessor p;
        p.prepareToPlay (c.rate, c.maxBlock);

        // Positions are worked out on a second and a grid chunk, whatever the block (the read
        // position's rounding depends on it); the line holds WOW's top and twice FLUTTER's 0.05 s
        // (0.13 s, and two samples for rounding and the interpolation) behind a chunk. Blocks are processed in pieces of at most a chunk.
        const auto& delay = p.getEngine().getTapeDelay();
        EXPECT_EQ (delay.getPositionLength(), c.positionLength);
        EXPECT_EQ (delay.getLongestDelaySamples(), c.longestDelay);
        // The line has to hold the longest delay behind a whole chunk that is being written: 5735
        // + 2048 + 2 = 7785 at 44100 Hz.
        EXPECT_EQ (delay.getDelayBufferLength(), c.longestDelay + TapeEngine::modulationGridLength + 2);
        EXPECT_EQ (delay.getDelayBuffer().getNumChannels(), 2);
        // A block of 8192 is cut to chunks of 2048, so the work buffers stop growing there; a
        // block of 64 needs only 64.
        const int piece = std::min (c.maxBlock, TapeEngine::modulationGridLength);
        EXPECT_EQ (p.getEngine().getModulationBuffer().getNumSamples(), piece);
        EXPECT_EQ (p.getEngine().getNoiseBuffer().getNumChannels(), 2);
        // Unlike the two work buffers, the noise buffer takes a full chunk even when the block is
        // smaller.
        EXPECT_EQ (p.getEngine().getNoiseBuffer().getNumSamples(), TapeEngine::modulationGridLength);
        EXPECT_EQ (p.getEngine().getCrushMixer().getDryBuffer().getNumSamples(), piece);
        // The phase counts cycles, not radians, so 3.5 Hz moves it by 3.5 / rate per sample.
        EXPECT_DOUBLE_EQ (p.getEngine().getWowOscillator().getPhaseIncrement(), 3.5 / c.rate);
        EXPECT_EQ (p.getEngine().getCrusher().getSampleRate(), c.rate);
        EXPECT_EQ (p.getEngine().getOutputLowPass().getSampleRate(), c.rate);

        // The crush mix starts at its gains (no fade-in from silence).
        EXPECT_FALSE (p.getEngine().getCrushMixer().getDryGain().isSmoothing());
        EXPECT_FLOAT_EQ (p.getEngine().getCrushMixer().getWetGain().getCurrentValue(), std::sqrt (0.5f));
        EXPECT_FLOAT_EQ (p.getEngine().getCrushMixer().getDryGain().getCurrentValue(), std::sqrt (0.5f));

        // Once a sample has been processed, small depth changes ramp over 10 ms (large ones take
        // longer, as the modulation tests show) and mix changes over 20.
        juce::AudioBuffer<float> oneSample (2, 1);
        oneSample.clear();
        // This sample has to come first: until audio has run, changes jump to their target and
        // there would be no ramp to count.
        processInBlocks (p, oneSample, 1);
        setParameter (p, ParameterIds::wow, 0.5f);
        setParameter (p, ParameterIds::flutter, 0.05f);
        setParameter (p, ParameterIds::dryWet, 0.0f);
        // The empty block hands the new settings to the ramps without using up any of their steps,
        // so the counts below are whole ramps.
        processEmptyBlock (p);
        EXPECT_EQ (rampSteps (p.getEngine().getWowDepth()), c.depthSteps);
        EXPECT_EQ (rampSteps (p.getEngine().getFlutterDepth()), c.depthSteps);
        EXPECT_EQ (rampSteps (p.getEngine().getCrushMixer().getDryGain()), c.mixSteps);
        EXPECT_EQ (rampSteps (p.getEngine().getCrushMixer().getWetGain()), c.mixSteps);
        // The expected value starts from the parameter as read back, since a parameter may snap
        // 0.5 or 0.05 to its nearest step. WOW is in milliseconds (0.5 gives 0.0005 s); FLUTTER
        // counts in hundredths of a second (0.05 gives 0.0005 s).
        EXPECT_DOUBLE_EQ (p.getEngine().getWowDepth().getTargetValue(),
                          (double) parameterValue (p, ParameterIds::wow) * 0.001);
        EXPECT_DOUBLE_EQ (p.getEngine().getFlutterDepth().getTargetValue(),
                          (double) parameterValue (p, ParameterIds::flutter) * 0.01);
    }
}

TEST (DspState, ChangesBeforePreparationJumpInsteadOfRamping)
{
    FerroWreckAudioProcessor p;
    setParameter (p, ParameterIds::wow, 20.0f);
    setParameter (p, ParameterIds::dryWet, 0.0f);
    p.prepareToPlay (44100.0, 512);

    EXPECT_FALSE (p.getEngine().getWowDepth().isSmoothing());
    // 20 ms is there in full at once. A ramp from 0 would sweep the delay, and so the pitch, at
    // the start of playback.
    EXPECT_DOUBLE_EQ (p.getEngine().getWowDepth().getCurrentValue(), 0.02);
    EXPECT_FALSE (p.getEngine().getCrushMixer().getDryGain().isSmoothing());
    // With a mix of 0 the dry gain is 1, the end of the same square-root law that gives sqrt (0.5)
    // halfway.
    EXPECT_FLOAT_EQ (p.getEngine().getCrushMixer().getDryGain().getCurrentValue(), 1.0f);
}

TEST (DspState, RepreparationClearsBuffersAndFilterStateButKeepsSettings)
{
    FerroWreckAudioProcessor p;
    p.prepareToPlay (44100.0, 256);
    setParameter (p, ParameterIds::flutter, 5.0f);
    setParameter (p, ParameterIds::bitCrusher, 4.0f);
    setParameter (p, ParameterIds::lowPass, 800.0f);
    // Sixteen blocks of a loud tone fill the delay line, the noise and the filters, so the zeros
    // expected below can only come from the second preparation.
    auto audio = sine (2, 4096, 440.0, 44100.0, 0.5f);
    processInBlocks (p, audio, 256);
    // Both are taken after the audio has moved them, to be compared with their values after the
    // second preparation.
    const auto phase = p.getEngine().getWowOscillator().getPhase();
    const auto writePosition = p.getEngine().getTapeDelay().getWritePosition();

    p.prepareToPlay (44100.0, 256);

    EXPECT_EQ (p.getEngine().getTapeDelay().getDelayBuffer().getMagnitude (
                   0, p.getEngine().getTapeDelay().getDelayBufferLength()),
               0.0f);
    EXPECT_EQ (p.getEngine().getNoiseBuffer().getMagnitude (0, 256), 0.0);
    EXPECT_EQ (p.getEngine().getModulationBuffer().getMagnitude (0, 256), 0.0);
    EXPECT_EQ (p.getEngine().getCrushMixer().getDryBuffer().getMagnitude (0, 256), 0.0f);
    // The oscillator and the write position carry on from where they stood; only the samples
    // around them are cleared.
    EXPECT_EQ (p.getEngine().getWowOscillator().getPhase(), phase);
    EXPECT_EQ (p.getEngine().getTapeDelay().getWritePosition(), writePosition);
    EXPECT_EQ (p.getEngine().getOutputLowPass().getFrequency(), 800.0);
    EXPECT_EQ (p.getEngine().getCrusher().getLevels(), 4096.0f);
    // 5 * 0.01 = 0.05 s: the depth in use, not just its target, is at the setting.
    EXPECT_DOUBLE_EQ (p.getEngine().getFlutterDepth().getCurrentValue(), 0.05);

    // With the delay line and the low-pass state cleared (and no modulation to stir the all-pass),
    // silence in gives exact silence out.
    setParameter (p, ParameterIds::flutter, 0.0f);
    // Flutter is set to 0 ahead of this call, so that the block of silence starts with no depth
    // left to move the delay.
    p.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> silence (2, 256);
    silence.clear();
    processInBlocks (p, silence, 256);
    // Exact zero is asked for, as any sample left in the line or the low-pass would show, however
    // faint.
    EXPECT_EQ (silence.getMagnitude (0, 256), 0.0f);
}

TEST (DspState, ReleaseFreesSampleMemoryAndANewPreparationResizes)
{
    FerroWreckAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.releaseResources();

    // Length and channel count both go to 0, as they were after construction.
    EXPECT_EQ (p.getEngine().getTapeDelay().getDelayBufferLength(), 0);
    EXPECT_EQ (p.getEngine().getTapeDelay().getDelayBuffer().getNumChannels(), 0);
    EXPECT_EQ (p.getEngine().getModulationBuffer().getNumChannels(), 0);
    EXPECT_EQ (p.getEngine().getNoiseBuffer().getNumChannels(), 0);
    EXPECT_EQ (p.getEngine().getCrushMixer().getDryBuffer().getNumChannels(), 0);

    // The block size differs from the first preparation's 512, so buffers of the old size would
    // show; the position length depends on the rate alone and returns to 48000 + 2048 = 50048.
    p.prepareToPlay (48000.0, 128);
    EXPECT_EQ (p.getEngine().getModulationBuffer().getNumSamples(), 128);
    EXPECT_EQ (p.getEngine().getCrushMixer().getDryBuffer().getNumSamples(), 128);
    EXPECT_EQ (p.getEngine().getTapeDelay().getPositionLength(), 50048);
    EXPECT_EQ (p.getEngine().getTapeDelay().getDelayBufferLength(), 6242 + TapeEngine::modulationGridLength + 2);
}
