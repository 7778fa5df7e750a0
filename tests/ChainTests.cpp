// The whole block chain: levels, filtering, channel handling and odd host behaviour.

#include <gtest/gtest.h>

#include "Fixtures.h"

#include <xmmintrin.h>

using namespace fixtures;

namespace
{
// One host set-up: maxBlock is what prepareToPlay is told, hostBlock is the size of the blocks
// then sent. They differ because a host may send less than it announced.
struct RateAndBlock
{
    double rate;
    int maxBlock, hostBlock;
};

// The generator is made anew with a fixed seed, so calls of the same shape and amplitude return
// the same samples. Channels are filled one after the other and so differ. nextFloat gives 0 up to
// but not including 1: at amplitude 0.5, a draw of 0 becomes -0.5 and 0.75 becomes 0.25.
juce::AudioBuffer<float> noise (int numChannels, int numSamples, float amplitude)
{
    juce::Random random (42);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}
}  // namespace

TEST (Chain, DefaultsAddAboutThreeDecibelsFromTheFirstSample)
{
    const RateAndBlock cases[] = {
        { 44100.0, 512, 512 }, { 44100.0, 512, 64 }, { 48000.0, 256, 1 }, { 96000.0, 1024, 1000 }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, blocks of " + juce::String (c.hostBlock));
        FerroWreckAudioProcessor p;
        p.prepareToPlay (c.rate, c.maxBlock);
        // A quarter of a second: at 44100 Hz that is 11025 samples, so start and count are both
        // 5512 and the later window ends at 11024, inside the buffer. The first window is 882
        // samples, exactly 20 cycles of the 1 kHz tone, so its level is not skewed by a part
        // cycle.
        const int length = (int) (c.rate * 0.25);
        auto audio = sine (2, length, 1000.0, c.rate, 0.5f);
        // Processing overwrites the buffer, so the input is copied first to measure the gain
        // against it.
        const auto input = audio;
        processInBlocks (p, audio, c.hostBlock);

        // sqrt(0.5) * crushed + sqrt(0.5) * dry, nearly identical: sqrt(2), +3.01 dB, in the
        // first 20 ms as later (no fade-in from silence).
        const int start = length / 2, count = length / 2, first = (int) (c.rate * 0.02);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (decibels (rms (audio, ch, start, count) / rms (input, ch, start, count)), 3.01, 0.05);
            EXPECT_NEAR (decibels (rms (audio, ch, 0, first) / rms (input, ch, 0, first)), 3.01, 0.1);
        }
    }
}

TEST (Chain, LowPassCutsATone)
{
    FerroWreckAudioProcessor p;
    setParameter (p, ParameterIds::lowPass, 500.0f);
    setParameter (p, ParameterIds::dryWet, 0.0f);
    p.prepareToPlay (48000.0, 256);

    auto audio = sine (2, 24000, 5000.0, 48000.0, 0.5f);
    const auto input = audio;
    processInBlocks (p, audio, 256);
    // Only the second half is measured, after the filter has settled. The tone is ten times the
    // cut-off, where a second-order low-pass takes off about 40 dB, so the limit of -30 dB leaves
    // some room.
    EXPECT_LT (decibels (rms (audio, 0, 12000, 12000) / rms (input, 0, 12000, 12000)), -30.0);
}

TEST (Chain, OutputStaysFiniteAndBoundedAtEveryCommonRate)
{
    // The default cut-off of 22 kHz lies above half of the lower rates: the design must stay stable.
    for (double rate : { 8000.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        FerroWreckAudioProcessor p;
        p.prepareToPlay (rate, 512);
        auto audio = noise (2, (int) rate, 0.5f);
        processInBlocks (p, audio, 512);
        EXPECT_TRUE (allFinite (audio));
        // At the default mix, noise of 0.5 comes out near 0.5 * sqrt(2), about 0.71. A limit of 2
        // leaves room for filter overshoot yet catches an unstable filter, whose output keeps
        // growing over the second of noise.
        EXPECT_LT (audio.getMagnitude (0, audio.getNumSamples()), 2.0f);

        // Moving the knob to the top at this rate is just as safe.
        setParameter (p, ParameterIds::lowPass, 22000.0f - 0.1f);
        // The knob already stood at its default of 22000, so it was moved just below first; this
        // call is then a real change of value.
        setParameter (p, ParameterIds::lowPass, 22000.0f);
        audio = noise (2, (int) rate, 0.5f);
        processInBlocks (p, audio, 512);
        EXPECT_TRUE (allFinite (audio));
        EXPECT_LT (audio.getMagnitude (0, audio.getNumSamples()), 2.0f);
        // The knob's own value is reported even where the design cannot reach it, as at 8000 Hz,
        // where half the rate is 4000.
        EXPECT_EQ (p.getEngine().getOutputLowPass().getFrequency(), 22000.0);
    }
}

TEST (Chain, LowPassDesignIsTheStandardOneBelowHalfTheRate)
{
    FerroWreckAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    const auto expected = juce::dsp::IIR::Coefficients<float>::makeLowPass (44100.0, 22000.0f, 1.0f);
    // The coefficients must be equal, not just near: 22000 is still below 22050, half the rate, so
    // no limit may touch the design here.
    EXPECT_EQ (p.getEngine().getOutputLowPass().getCoefficients().coefficients, expected->coefficients);

    // A rate change designs again from the knob's value, not from a limited one.
    p.prepareToPlay (32000.0, 512);
    // Half of 32000 is 16000, below the knob's 22000, while half of 48000 is 24000, above it. Had
    // the first preparation stored its limited cut-off, this one would design from that and miss
    // the expected coefficients.
    p.prepareToPlay (48000.0, 512);
    const auto at48k = juce::dsp::IIR::Coefficients<float>::makeLowPass (48000.0, 22000.0f, 1.0f);
    EXPECT_EQ (p.getEngine().getOutputLowPass().getCoefficients().coefficients, at48k->coefficients);
}

TEST (Chain, MonoBlocksMatchTheLeftChannelOfStereo)
{
    FerroWreckAudioProcessor mono, stereo;
    for (auto* p : { &mono, &stereo })
    {
        setParameter (*p, ParameterIds::wow, 20.0f);
        setParameter (*p, ParameterIds::bitCrusher, 10.0f);
        setParameter (*p, ParameterIds::rateCrush, 0.7f);
        setParameter (*p, ParameterIds::lowPass, 3000.0f);
        p->prepareToPlay (44100.0, 512);
    }

    auto stereoAudio = noise (2, 8192, 0.5f);
    juce::AudioBuffer<float> monoAudio (1, 8192);
    // The left channel is copied before the stereo run overwrites it, so both processors get the
    // same input.
    monoAudio.copyFrom (0, 0, stereoAudio, 0, 0, 8192);
    processInBlocks (stereo, stereoAudio, 512);
    processInBlocks (mono, monoAudio, 512);

    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ (monoAudio.getSample (0, i), stereoAudio.getSample (0, i)) << i;

    // The second channel's state is untouched.
    EXPECT_EQ (mono.getEngine().getTapeDelay().getDelayBuffer().getMagnitude (
                   1, 0, mono.getEngine().getTapeDelay().getDelayBufferLength()),
               0.0f);
    EXPECT_EQ (mono.getEngine().getTapeDelay().getAllpassState (1), 0.0f);
    EXPECT_EQ (mono.getEngine().getCrusher().getHeldSample (1), 0.0f);
}

TEST (Chain, ChannelsBeyondTheSecondAreLeftUntouched)
{
    FerroWreckAudioProcessor four, two;
    for (auto* p : { &four, &two })
    {
        setParameter (*p, ParameterIds::flutter, 0.0f);
        setParameter (*p, ParameterIds::bitCrusher, 6.0f);
        p->prepareToPlay (44100.0, 256);
    }

    // Four different noise channels, so a mix-up between channels would show. The first two are
    // checked against a plain stereo run with the same knobs, the last two against the unprocessed
    // copy.
    auto quad = noise (4, 4096, 0.5f);
    const auto original = quad;
    juce::AudioBuffer<float> pair (2, 4096);
    pair.copyFrom (0, 0, quad, 0, 0, 4096);
    pair.copyFrom (1, 0, quad, 1, 0, 4096);

    processInBlocks (four, quad, 256);
    processInBlocks (two, pair, 256);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (quad.getSample (c, i), pair.getSample (c, i));
    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (quad.getSample (c, i), original.getSample (c, i));
}

TEST (Chain, BlocksLongerThanPreparedAreProcessedInPieces)
{
    FerroWreckAudioProcessor whole, pieces;
    for (auto* p : { &whole, &pieces })
    {
        setParameter (*p, ParameterIds::wow, 10.0f);
        p->prepareToPlay (44100.0, 128);
    }
    auto once = sine (2, 1000, 440.0, 44100.0, 0.5f);
    auto split = once;
    // The processor was prepared for 128 samples and gets 1000 in one call. The other run gets
    // seven blocks of 128 and a rest of 104, so exact equality needs the long block to give the
    // same result as those pieces.
    processInBlocks (whole, once, 1000);  // more than the host announced
    processInBlocks (pieces, split, 128);

    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (once.getSample (0, i), split.getSample (0, i)) << i;
}

TEST (Chain, EmptyBlockMovesNothingAndUnpreparedBlocksPassThrough)
{
    FerroWreckAudioProcessor p;
    auto untouched = sine (2, 64, 440.0, 44100.0, 0.5f);
    const auto before = untouched;
    // This runs before any prepareToPlay on the object, so it must stay ahead of the preparation
    // below.
    processInBlocks (p, untouched, 64);
    EXPECT_EQ (untouched.getSample (0, 10), before.getSample (0, 10));

    p.prepareToPlay (44100.0, 512);
    auto audio = sine (2, 100, 440.0, 44100.0, 0.5f);
    // Real audio runs first so that the position, phase and gain read next come from a processor
    // in use, not from a fresh one.
    processInBlocks (p, audio, 100);
    const auto writePosition = p.getEngine().getTapeDelay().getWritePosition();
    const auto phase = p.getEngine().getWowOscillator().getPhase();
    const auto dryGain = p.getEngine().getCrushMixer().getDryGain().getCurrentValue();

    processEmptyBlock (p);
    EXPECT_EQ (p.getEngine().getTapeDelay().getWritePosition(), writePosition);
    EXPECT_EQ (p.getEngine().getWowOscillator().getPhase(), phase);
    EXPECT_EQ (p.getEngine().getCrushMixer().getDryGain().getCurrentValue(), dryGain);
}

TEST (Chain, FloatingPointModeIsRestoredAfterTheBlock)
{
    FerroWreckAudioProcessor p;
    p.prepareToPlay (44100.0, 64);
    // This register holds the flush-to-zero and denormals-are-zero bits for the calling thread.
    // The thread belongs to the host, so a mode left behind by the block would change the host's
    // own arithmetic.
    const auto mode = _mm_getcsr();
    auto audio = sine (2, 64, 440.0, 44100.0, 1.0e-30f);  // denormal-sized on the way through
    processInBlocks (p, audio, 64);
    EXPECT_EQ (_mm_getcsr(), mode);
    EXPECT_TRUE (allFinite (audio));
}

TEST (Chain, LowPassChangeKeepsTheFilterState)
{
    FerroWreckAudioProcessor p;
    setParameter (p, ParameterIds::lowPass, 1000.0f);
    p.prepareToPlay (44100.0, 256);
    auto audio = sine (2, 1024, 900.0, 44100.0, 0.5f);
    processInBlocks (p, audio, 256);
    const float lastOut = audio.getSample (0, 1023);

    // Silence after a loud tone with a new cut-off: the filter rings on from where it was, so the
    // first sample continues the tone instead of dropping to zero.
    setParameter (p, ParameterIds::lowPass, 1200.0f);
    juce::AudioBuffer<float> silence (2, 256);
    silence.clear();
    processInBlocks (p, silence, 256);
    EXPECT_GT (silence.getMagnitude (0, 0, 4), 0.1f * std::abs (lastOut));
    // The glide lasts 20 ms, 882 samples at this rate, and only 256 have run. So getFrequency
    // gives the knob's value, not the point the glide has reached.
    EXPECT_EQ (p.getEngine().getOutputLowPass().getFrequency(), 1200.0);

    // A new preparation does start from silence.
    p.prepareToPlay (44100.0, 256);
    // The buffer holds the ringing from the last run and must be cleared again. An output of
    // exactly zero then shows that neither the filter nor the delay kept old sound.
    silence.clear();
    processInBlocks (p, silence, 256);
    EXPECT_EQ (silence.getMagnitude (0, 256), 0.0f);
}

namespace
{
struct Setting
{
    const char* id;
    float value;
};

// For each value render() sets the knobs exactly once, so two runs with the same settings differ
// only in when they arrive.
enum class When
{
    beforePreparing,      // as the renderer and a restored app set the knobs
    beforeTheFirstBlock,  // as an LV2 host's ports or a VST3 host's first process call bring them
    afterAnEmptyBlock,    // a host that flushes parameters with a block of no samples first
    afterTheFirstBlock    // a knob turned while audio runs
};

// A two-tone stereo signal (different on each channel) through the processor, with the knobs set
// at the given moment. The noise is seeded, so only the moment can make two runs differ.
juce::AudioBuffer<float> render (std::initializer_list<Setting> settings, When when, int blockSize = 512)
{
    constexpr double rate = 48000.0;
    FerroWreckAudioProcessor p;
    p.getEngine().setNoiseSeed (7);
    auto setAll = [&]
    {
        for (const auto& s : settings)
            setParameter (p, s.id, s.value);
    };

    if (when == When::beforePreparing)
        setAll();
    p.prepareToPlay (rate, blockSize);
    if (when == When::afterAnEmptyBlock)
        processEmptyBlock (p);
    if (when == When::beforeTheFirstBlock || when == When::afterAnEmptyBlock)
        setAll();

    // 5000 Hz on both channels lies far above the low-pass settings used below, so a cut-off that
    // arrives late shows clearly. The second channel also gets 300 Hz, which can bring its peak
    // close to 0.5.
    auto audio = sine (2, 4 * blockSize, 5000.0, rate, 0.25f);
    const auto low = sine (1, 4 * blockSize, 300.0, rate, 0.25f);
    audio.addFrom (1, 0, low, 0, 0, audio.getNumSamples());

    juce::MidiBuffer midi;
    // This buffer and the rest below are views of the audio's own memory, not copies. Processing
    // them in place fills all four blocks of the returned buffer, and the split puts a knob turn
    // exactly between the first and second block.
    juce::AudioBuffer<float> first (audio.getArrayOfWritePointers(), 2, 0, blockSize);
    p.processBlock (first, midi);
    if (when == When::afterTheFirstBlock)
        setAll();
    juce::AudioBuffer<float> rest (audio.getArrayOfWritePointers(), 2, blockSize, 3 * blockSize);
    processInBlocks (p, rest, blockSize);
    return audio;
}

// The loops follow the size of a, so b must have at least as many channels and samples. The result
// is 0 for equal buffers.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}
}  // namespace

TEST (Chain, KnobsArrivingBeforeTheFirstSampleSoundAsIfSetBeforePreparing)
{
    const std::initializer_list<Setting> cases[] = {
        { { ParameterIds::lowPass, 500.0f }, { ParameterIds::dryWet, 0.0f } },
        { { ParameterIds::dryWet, 1.0f }, { ParameterIds::bitCrusher, 9.0f }, { ParameterIds::rateCrush, 0.5f } },
        { { ParameterIds::wow, 30.0f }, { ParameterIds::flutter, 4.0f } },
        { { ParameterIds::lowPass, 2000.0f } },
    };

    for (const auto& settings : cases)
    {
        const auto expected = render (settings, When::beforePreparing);

        for (const auto when : { When::beforeTheFirstBlock, When::afterAnEmptyBlock })
        {
            SCOPED_TRACE ((int) when);
            // No tolerance is allowed: a glide from the defaults, however short, would make some
            // samples differ. Each render builds its own processor, so nothing carries over
            // between the moments.
            EXPECT_EQ (largestDifference (render (settings, when), expected), 0.0f);
        }
    }
}

TEST (Chain, KnobsTurnedAfterTheFirstSampleStillGlide)
{
    // Low-pass and mix glide over 20 ms, wow over 10 ms: a turn while audio runs must not jump.
    FerroWreckAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto audio = sine (2, 512, 5000.0, 48000.0, 0.25f);
    // A block with samples must run before the knobs turn, since settings that arrive earlier take
    // effect at once, without a glide.
    processInBlocks (p, audio, 512);

    setParameter (p, ParameterIds::lowPass, 500.0f);
    setParameter (p, ParameterIds::dryWet, 0.0f);
    setParameter (p, ParameterIds::wow, 30.0f);
    // At 48 kHz, 64 samples last about 1.3 ms, while the glides take 480 and 960 samples, so all
    // three must still be under way after this block.
    juce::AudioBuffer<float> next (audio.getArrayOfWritePointers(), 2, 0, 64);
    processInBlocks (p, next, 64);
    EXPECT_TRUE (p.getEngine().getOutputLowPass().isGliding());
    EXPECT_TRUE (p.getEngine().getCrushMixer().getDryGain().isSmoothing());
    EXPECT_TRUE (p.getEngine().getWowDepth().isSmoothing());

    // The same cut-off set before preparing filters from the first sample, while here the first
    // block still runs at the default. The outputs must therefore differ, which also shows that
    // the comparison can see the moment of a change.
    EXPECT_GT (largestDifference (render ({ { ParameterIds::lowPass, 500.0f } }, When::afterTheFirstBlock),
                                  render ({ { ParameterIds::lowPass, 500.0f } }, When::beforePreparing)),
               0.01f);
}
