/*
 * Runs up to two channels in place through a modulated delay, a quantiser, a sample-and-hold, a
 * dry/wet blend and a low-pass. The setters only park their values; applyPending turns them into
 * targets, lengths and gains when process or prepare begins. process then cuts the block into
 * chunks, and processChunk takes each one through the stages in order, carrying phase, noise,
 * delay line and filter states on to the next. prepare has to come first: chunk length is capped
 * by the prepared block size, which starts at 0, so the loop in process would never advance.
 */
#include "ReferenceChain.h"

#include "processor/dsp/FiniteSamples.h"
#include "processor/dsp/ModulationSignals.h"

#include <cmath>

ReferenceChain::ReferenceChain (juce::int64 noiseSeed)
    : random (noiseSeed)
{
}

void ReferenceChain::applyPending()
{
    // Depths are kept in seconds and become samples only at the delay read: 5 ms is stored as
    // 0.005, which is 240 samples at 48000 Hz.
    if (pendingWow)
        glideDepthTo (wowDepth, (double) *pendingWow * 0.001, delayRate, 1.0);
    if (pendingFlutter)
        glideDepthTo (flutterDepth, (double) *pendingFlutter * 0.01, delayRate, 0.5);
    // A higher value gives a coarser signal: 1 gives 32768 levels per unit, 14 gives 4, and 16
    // gives 1.
    if (pendingBits)
        levels = (float) std::pow (2.0, (double) (16.0f - *pendingBits));
    if (pendingRate)
        rateCrushValue = *pendingRate;
    if (pendingRate)
    {
        // At 48000 Hz a value of 0.75 targets 18000 Hz; the ratio 2.67 is cut to a hold of 2
        // samples. At low sample rates the target can reach zero or below, and the hold is then 1,
        // which leaves the audio alone.
        const double targetRate = crushRate - (double) (rateCrushValue * 40000.0f);
        const auto ratio = (float) (crushRate / targetRate);
        const auto longest = (float) juce::jmax (1, juce::roundToInt (crushRate));
        holdLength = targetRate > 0.0 && ratio > 1.0f ? (int) juce::jmin (ratio, longest) : 1;
    }
    if (pendingMix)
    {
        // The squares of the two gains sum to 1, so 0.5 gives 0.707 for each. The mix must lie
        // within 0 to 1, or a root turns into NaN.
        mix = *pendingMix;
        dryGain.setTargetValue (std::sqrt (1.0f - mix));
        wetGain.setTargetValue (std::sqrt (mix));
    }
    if (pendingLowPass)
        for (auto& lowPass : lowPasses)
            lowPass.setFrequency ((double) *pendingLowPass);

    pendingWow = pendingFlutter = pendingBits = pendingRate = pendingMix = pendingLowPass = std::nullopt;
}

void ReferenceChain::prepare (double sampleRate, int maxBlock)
{
    applyPending();

    delayRate = sampleRate;
    // One second plus one block: a chunk is written before it is read, so the extra block keeps a
    // read one second back from landing on samples just overwritten.
    delayBufferLength = juce::roundToInt (sampleRate) + maxBlock;
    delayBuffer.setSize (2, delayBufferLength);
    delayBuffer.clear();
    // Writing goes on from the old position, folded into the new length.
    writePosition %= delayBufferLength;

    samplePeriod = 1.0 / sampleRate;
    // Phase counts cycles, not radians, so this is 3.5 cycles a second.
    phaseIncrement = samplePeriod * 3.5;

    wowDepth.reset (sampleRate, 0.01);
    modulationBuffer.setSize (2, maxBlock);
    modulationBuffer.clear();

    bandPass = juce::dsp::IIR::ArrayCoefficients<double>::makeBandPass (sampleRate, 40.0, 50.0);
    bandPassState = {};
    flutterDepth.reset (sampleRate, 0.01);
    noiseBuffer.setSize (2, gridLength);
    noiseBuffer.clear();
    // An unfinished grid chunk has already taken its own draws; one further chunk's 4096 values
    // are skipped here. At a grid boundary nothing is skipped.
    if (gridPosition != 0)
        for (int i = 0; i < 2 * gridLength; ++i)
            random.nextFloat();
    gridPosition = 0;

    dryBuffer.setSize (2, maxBlock);
    dryBuffer.clear();
    wetGain.reset (sampleRate, (double) 0.02f);
    dryGain.reset (sampleRate, (double) 0.02f);
    // If no mix was set before the first preparation, both gains ramp from 0 to 0.707 over 20 ms.
    // Otherwise reset has already put them on these targets and nothing moves.
    dryGain.setTargetValue (std::sqrt (1.0f - mix));
    wetGain.setTargetValue (std::sqrt (mix));

    crushRate = sampleRate;
    holdCounter = 0;
    // Queues the current value again, because the hold length depends on the sample rate just
    // stored.
    pendingRate = rateCrushValue;
    applyPending();

    for (auto& lowPass : lowPasses)
        lowPass.prepare (sampleRate);
    preparedBlockSize = maxBlock;
}

void ReferenceChain::process (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;
    applyPending();

    const int numChannels = juce::jmin (buffer.getNumChannels(), 2);
    for (int start = 0, n = 0; start < buffer.getNumSamples(); start += n)
    {
        float* audio[2] = { nullptr, nullptr };
        for (int c = 0; c < numChannels; ++c)
            audio[c] = buffer.getWritePointer (c, start);
        // With 512 prepared, 1200 samples to do and the grid at 1800, the chunks are 248, 512 and
        // 440. The scratch buffers and the noise index rely on both limits.
        n = juce::jmin (preparedBlockSize, buffer.getNumSamples() - start, gridLength - gridPosition);
        processChunk (audio, numChannels, n);
    }
}

namespace
{
// Maps -1 to 0 and 1 to the full depth, so a sine within [-1, 1] never asks for a negative delay.
// The depth advances once per sample, shared by the channels.
void scaleByDepth (juce::SmoothedValue<double>& depth, juce::AudioBuffer<double>& buffer, int n)
{
    if (n <= 0)
        return;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        juce::FloatVectorOperations::add (buffer.getWritePointer (c), 1.0, n);
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), 0.5, n);
    }
    depth.applyGain (buffer, n);
}
}  // namespace

void ReferenceChain::processChunk (float* const* audio, int numChannels, int n)
{
    // Filters drop their tiny state values at the ends of grid chunks.
    const bool endsChunk = gridPosition + n == gridLength;

    // Wow.
    auto* wow = modulationBuffer.getWritePointer (0);
    for (int i = 0; i < n; ++i)
    {
        wow[i] = std::sin (juce::MathConstants<double>::twoPi * phase);
        phase += phaseIncrement;
        phase -= (int) phase;
    }
    modulationBuffer.copyFrom (1, 0, wow, n);
    scaleByDepth (wowDepth, modulationBuffer, n);

    // Flutter, on a grid of chunks counted from preparation: each chunk draws its noise whole
    // (channel 0's values, then channel 1's), and each place adds its fresh value to the flutter
    // the same place had in the chunk before.
    if (gridPosition == 0)
        for (auto& channel : freshNoise)
            for (auto& value : channel)
                value = (double) random.nextFloat() * 2.0 - 1.0;

    // A view into noiseBuffer, not a copy: the filtered and depth-scaled result stays there and is
    // what the next grid chunk adds its noise to.
    juce::AudioBuffer<double> flutter (noiseBuffer.getArrayOfWritePointers(), 2, gridPosition, n);
    for (int c = 0; c < 2; ++c)
    {
        auto* samples = flutter.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            samples[i] += freshNoise[(size_t) c][(size_t) (gridPosition + i)];
    }
    // The band-pass: JUCE's second-order loop (transposed direct form II, coefficients times 1 / a0),
    // its tiny state values dropped at the end of each grid chunk.
    const double a0Inverse = 1.0 / bandPass[3];
    const double b0 = bandPass[0] * a0Inverse, b1 = bandPass[1] * a0Inverse, b2 = bandPass[2] * a0Inverse,
                 a1 = bandPass[4] * a0Inverse, a2 = bandPass[5] * a0Inverse;
    for (int c = 0; c < 2; ++c)
    {
        auto* samples = flutter.getWritePointer (c);
        auto& [s1, s2] = bandPassState[(size_t) c];
        for (int i = 0; i < n; ++i)
        {
            const double input = samples[i];
            const double output = (input * b0) + s1;
            samples[i] = output;
            // s1 needs the previous s2, so it is updated first.
            s1 = (input * b1) - (output * a1) + s2;
            s2 = (input * b2) - (output * a2);
        }
        // The negated test also zeroes NaN, which fails both comparisons.
        if (endsChunk)
            for (auto* state : { &s1, &s2 })
                if (! (*state < -1.0e-8f || *state > 1.0e-8f))
                    *state = 0.0;
    }
    scaleByDepth (flutterDepth, flutter, n);
    for (int c = 0; c < numChannels; ++c)
        modulationBuffer.addFrom (c, 0, flutter, c, 0, n);
    gridPosition = (gridPosition + n) % gridLength;

    // The tape delay: write, then read through the modulation with all-pass interpolation.
    if (n > 0 && delayBufferLength > 0)
    {
        // Splits the write where the ring ends: at position 48400 of 48512, 256 samples go in as
        // 112 and then 144.
        const int firstPart = juce::jmin (n, delayBufferLength - writePosition);
        for (int c = 0; c < numChannels; ++c)
        {
            copyFiniteSamples (delayBuffer.getWritePointer (c) + writePosition, audio[c], firstPart);
            if (firstPart < n)
                copyFiniteSamples (delayBuffer.getWritePointer (c), audio[c] + firstPart, n - firstPart);
        }

        const int length = delayBufferLength;
        int writtenAt = writePosition;
        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                const float* line = delayBuffer.getReadPointer (c);
                // Adding the length keeps the position positive for delays that reach back past
                // the start: 100 - 240 + 48512 = 48372.
                const double position =
                    (double) writtenAt - modulationBuffer.getSample (c, i) * delayRate + (double) length;
                const auto whole = (int) position;
                int i0 = whole;
                while (i0 >= length)
                    i0 -= length;
                while (i0 < 0)
                    i0 += length;
                const int i1 = i0 + 1 == length ? 0 : i0 + 1;
                const double frac = position - whole;
                // A fraction of 0 gives 0, which returns the stored sample unchanged; 0.75 gives
                // 0.6.
                const double alpha = frac / (2.0 - frac);
                const auto out = (float) (alpha * (double) (line[i1] - allpassState[(size_t) c]) + (double) line[i0]);
                allpassState[(size_t) c] = out;
                audio[c][i] = out;
            }
            if (++writtenAt == length)
                writtenAt = 0;
        }
        writePosition = (writePosition + n) % delayBufferLength;
    }

    // Dry copy, quantiser, sample-and-hold, equal-power blend.
    for (int c = numChannels - 1; c >= 0; --c)
        dryBuffer.copyFrom (c, 0, audio[c], n);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            audio[c][i] = std::round (levels * audio[c][i]) / levels;

    for (int i = 0; i < n; ++i)
    {
        // Both channels share the counter, so they refresh together. The modulo also brings it
        // back into range when the hold length has shrunk.
        holdCounter = (holdCounter + 1) % holdLength;
        for (int c = 0; c < numChannels; ++c)
        {
            if (holdCounter == 0)
                heldSamples[(size_t) c] = audio[c][i];
            else
                audio[c][i] = heldSamples[(size_t) c];
        }
    }

    // The dry copy was taken after the delay, so wow and flutter are heard at any mix; only the
    // crushing is blended.
    for (int i = 0; i < n; ++i)
    {
        const float wet = wetGain.getNextValue();
        const float dry = dryGain.getNextValue();
        for (int c = 0; c < numChannels; ++c)
            audio[c][i] = audio[c][i] * wet + dryBuffer.getSample (c, i) * dry;
    }

    for (int c = 0; c < numChannels; ++c)
        lowPasses[(size_t) c].process (audio + c, 1, n, endsChunk);

    // Overflowed states start again.
    for (int c = 0; c < numChannels; ++c)
    {
        // One bad channel clears the states of both, so the search can stop there.
        if (n > 0 && ! std::isfinite (audio[c][n - 1]))
        {
            allpassState.fill (0.0f);
            heldSamples.fill (0.0f);
            for (auto& lowPass : lowPasses)
                lowPass.resetFilters();
            break;
        }
    }
}
