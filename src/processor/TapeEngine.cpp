#include "processor/TapeEngine.h"

#include "processor/KnobState.h"
#include "processor/RealtimeScope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double depthRampSeconds = 0.01;

// How much of each depth the delay follows: wow swings from 0 to it, flutter sits round half of it.
constexpr double wowDelayPerDepth = 1.0, flutterDelayPerDepth = 0.5;

using ParameterDefinitions::all;
using ParameterDefinitions::count;
using Row = ParameterDefinitions::Row;
}  // namespace

TapeEngine::TapeEngine() noexcept
    : valuesInEffect (KnobState::defaults())
{
}

void TapeEngine::setKnob (size_t row, float value) noexcept
{
    if (row < count)
        pending[row].publish (value);
}

void TapeEngine::prepare (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Changes made while unprepared (a restored state, say) take effect now: the preparations
    // below end every ramp they would start.
    applyPendingSettings (Ramp::jump);

    // Blocks are processed in pieces of at most a grid chunk, so no buffer needs more.
    const int maxBlock = juce::jmax (0, maximumExpectedSamplesPerBlock);
    const int longestPiece = juce::jmin (maxBlock, GridNoise::gridLength);

    // Positions on the line are worked out for one second plus a grid chunk whatever the host
    // announced: where between two samples a read lands is rounded by that length, so every host
    // reads the line exactly as the renderer does. The line itself holds the longest delay the
    // knobs reach: WOW's top, and FLUTTER's top twice over where it sits (round half its depth:
    // over two minutes at the top it kept within 0.492 to 0.508 of it).
    const double longestDelay =
        all[Row::wowRow].maximum * all[Row::wowRow].dspPerUnit * wowDelayPerDepth
        + all[Row::flutterRow].maximum * all[Row::flutterRow].dspPerUnit * 2.0 * flutterDelayPerDepth;
    tapeDelay.prepare (sampleRate, GridNoise::gridLength, longestDelay);
    wowOscillator.prepare (sampleRate);

    wowDepth.reset (sampleRate, depthRampSeconds);
    modulationBuffer.setSize (dspChannels, longestPiece);
    modulationBuffer.clear();
    modulationIsZero = true;

    // The modulation's grid starts again here.
    flutterBandPass.prepare (sampleRate);
    flutterDepth.reset (sampleRate, depthRampSeconds);
    flutterNoise.restart();
    noiseBuffer.setSize (dspChannels, GridNoise::gridLength);
    noiseBuffer.clear();

    crushMixer.prepare (sampleRate, longestPiece);

    // The hold length depends on the rate, so it follows the knob at every preparation.
    crusher.prepare (sampleRate);
    applyKnob (Row::rateCrushRow, Ramp::jump);

    outputLowPass.prepare (sampleRate);

    preparedBlockSize = maxBlock;
    awaitingFirstSample = true;
}

void TapeEngine::release()
{
    preparedBlockSize = 0;
    modulationBuffer.setSize (0, 0);
    noiseBuffer.setSize (0, 0);
    tapeDelay.release();
    crushMixer.release();
}

void TapeEngine::process (float* const* audio, int numChannels, int numSamples) noexcept
{
    const RealtimeScope realtime;
    juce::ScopedNoDenormals noDenormals;

    applyPendingSettings (awaitingFirstSample ? Ramp::jump : Ramp::glide);

    if (preparedBlockSize <= 0)
        return;

    // Internal state holds two channels; further channels a host may hand over are left alone.
    const int channels = juce::jmin (numChannels, dspChannels);

    // A host that hands over more than it announced is served in prepared-size pieces, and no
    // piece crosses a boundary of the modulation's grid.
    for (int start = 0, n = 0; start < numSamples; start += n)
    {
        float* chunk[dspChannels] = {};

        for (int c = 0; c < channels; ++c)
            chunk[c] = audio[c] + start;

        n = juce::jmin (preparedBlockSize, numSamples - start, GridNoise::gridLength - flutterNoise.getPosition());
        processChunk (chunk, channels, n);
    }

    // A block of no samples (hosts send them to deliver parameters) leaves the first sample ahead.
    if (numSamples > 0)
        awaitingFirstSample = false;
}

void TapeEngine::processChunk (float* const* audio, int numChannels, int n) noexcept
{
    // With both depths resting at 0 the modulation is exactly 0: the oscillator's phase and the
    // noise filter still run on (so turning a knob up later sounds as it always did), but the sine,
    // the depth scaling and the delay read are skipped, their results known.
    const bool unmodulated = ! wowDepth.isSmoothing() && wowDepth.getTargetValue() == 0.0
                             && ! flutterDepth.isSmoothing() && flutterDepth.getTargetValue() == 0.0;

    // The wow's rotation and the flutter's noise are laid on a grid counted from preparation, so
    // a sample's modulation does not depend on where the host's blocks begin and end.
    // The filters settle their tiny states at the ends of grid chunks too.
    const int gridPosition = flutterNoise.getPosition();
    const bool endsChunk = gridPosition + n == GridNoise::gridLength;
    if (gridPosition == 0)
        wowOscillator.restart();

    // Flutter: fresh noise on top of the flutter at the same place of the previous grid chunk,
    // narrowed round 40 Hz, per channel.
    double* flutter[dspChannels] = { noiseBuffer.getWritePointer (0, gridPosition),
                                     noiseBuffer.getWritePointer (1, gridPosition) };
    flutterNoise.add (flutter[0], flutter[1], n);
    flutterBandPass.processBoth (flutter[0], flutter[1], n, endsChunk);

    if (unmodulated)
    {
        wowOscillator.advance (n);
        for (auto* channel : flutter)
            std::fill (channel, channel + n, 0.0);

        // Nothing writes the modulation while it rests, so clearing it once is enough.
        if (! modulationIsZero)
        {
            modulationBuffer.clear();
            modulationIsZero = true;
        }

        tapeDelay.processUnmodulated (audio, numChannels, n);
    }
    else
    {
        // Wow: the sine, identical on both channels, scaled to a delay between 0 and the depth
        // (worked out once, as both channels would come out the same).
        modulationIsZero = false;
        auto* wow = modulationBuffer.getWritePointer (0);
        wowOscillator.fill (wow, n);
        applyDepth (wowDepth, &wow, 1, n);
        modulationBuffer.copyFrom (1, 0, wow, n);
        applyDepth (flutterDepth, flutter, dspChannels, n);

        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::add (modulationBuffer.getWritePointer (c), flutter[c], n);

        const double* modulation[dspChannels] = { modulationBuffer.getReadPointer (0),
                                                  modulationBuffer.getReadPointer (1) };
        tapeDelay.process (audio, numChannels, modulation, n);
    }

    crushMixer.storeDry (audio, numChannels, n);
    crusher.process (audio, numChannels, n);
    crushMixer.mixWet (audio, numChannels, n);

    outputLowPass.process (audio, numChannels, n, endsChunk);

    // Input that is finite but absurdly large can still overflow to infinity inside the chain. The
    // recursive states it reached start again from silence, so it cannot outlive this block.
    for (int c = 0; c < numChannels; ++c)
    {
        if (n > 0 && ! std::isfinite (audio[c][n - 1]))
        {
            tapeDelay.resetInterpolator();
            crusher.resetHeldSamples();
            outputLowPass.resetFilters();
            break;
        }
    }
}

void TapeEngine::applyPendingSettings (Ramp ramp) noexcept
{
    for (size_t row = 0; row < count; ++row)
        if (pending[row].take (valuesInEffect[row]))
            applyKnob (row, ramp);
}

// Hands one knob's value in effect to its DSP unit: depths and the mix glide (or jump before the
// first sample), the bit depth and the hold length change at once, the low-pass glides designing
// into its coefficient set in place.
void TapeEngine::applyKnob (size_t row, Ramp ramp) noexcept
{
    const bool jump = ramp == Ramp::jump;
    const auto value = valuesInEffect[row];
    const double inDspUnits = (double) value * all[row].dspPerUnit;

    // Depths glide no faster than the tape can follow them (unprepared, there is no glide).
    const double glideRate = preparedBlockSize > 0 ? tapeDelay.getSampleRate() : 0.0;

    switch (row)
    {
        case Row::wowRow:
            jump ? wowDepth.setCurrentAndTargetValue (inDspUnits)
                 : glideDepthTo (wowDepth, inDspUnits, glideRate, wowDelayPerDepth);
            break;
        case Row::flutterRow:
            jump ? flutterDepth.setCurrentAndTargetValue (inDspUnits)
                 : glideDepthTo (flutterDepth, inDspUnits, glideRate, flutterDelayPerDepth);
            break;
        case Row::bitCrusherRow:
            crusher.setBitDepth (value);
            break;
        case Row::rateCrushRow:
            crusher.setRateReduction ((double) (value * (float) all[row].dspPerUnit));  // single precision, as ever
            break;
        case Row::dryWetRow:
            jump ? crushMixer.jumpToMix (value) : crushMixer.setMix (value);
            break;
        case Row::lowPassRow:
            jump ? outputLowPass.jumpToFrequency (inDspUnits) : outputLowPass.setFrequency (inDspUnits);
            break;
        default:
            jassertfalse;  // a knob in the table that no DSP unit takes
            break;
    }
}
