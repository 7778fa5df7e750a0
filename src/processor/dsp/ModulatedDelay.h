#pragma once

#include "processor/dsp/DspChannels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// The tape path: a circular delay line read at a per-sample distance behind the write point, with
// first-order all-pass interpolation between samples. A moving distance bends the pitch.
//
// The line holds the longest delay the knobs reach, plus a block. Where between two samples a read
// lands is still worked out on a line of one second plus a block (the position's rounding depends
// on that length, and the sound on the rounding), and the sample found there is then taken from
// the shorter line: the same samples as a line of one second gives, in a quarter of the memory at
// 48 kHz. A distance past the longest is read at the longest.
class ModulatedDelay
{
public:
    static constexpr int numChannels = dspChannels;

    // Room for delays up to longestDelaySeconds behind a block of up to maxBlockSize samples.
    void prepare (double sampleRate, int maxBlockSize, double longestDelaySeconds);
    void release();

    // Starts the all-pass interpolator again from silence.
    void resetInterpolator() noexcept;

    // Writes the block's first n samples into the line (NaN and infinity as 0), replaces them with the signal read
    // modulation[c][i] seconds behind each written sample, then advances the write position.
    // Only the first min(numAudioChannels, 2) channels are touched.
    void process (float* const* audio, int numAudioChannels, const double* const* modulation, int n) noexcept;

    // process() with every modulation value 0, without reading the line back: the same result.
    void processUnmodulated (float* const* audio, int numAudioChannels, int n) noexcept;

    int getDelayBufferLength() const noexcept { return delayBufferLength; }
    // The length positions are worked out on, and how many samples back a read may go.
    int getPositionLength() const noexcept { return positionLength; }
    int getLongestDelaySamples() const noexcept { return longestDelaySamples; }
    int getWritePosition() const noexcept { return writePosition; }
    int getPositionOfWrite() const noexcept { return positionOfWrite; }
    double getSampleRate() const noexcept { return sampleRate; }
    float getAllpassState (int channel) const noexcept { return allpassState[(size_t) channel]; }
    const juce::AudioBuffer<float>& getDelayBuffer() const noexcept { return delayBuffer; }

private:
    void write (const float* const* audio, int numAudioChannels, int n) noexcept;
    void read (float* const* audio, int numAudioChannels, const double* const* modulation, int n) noexcept;
    void readPair (float* const* audio, const double* const* modulation, int n) noexcept;

    // Brings an index of the line back into [0, length): by comparison, as this runs per sample.
    static int wrap (int index, int length) noexcept
    {
        while (index >= length)
            index -= length;
        while (index < 0)
            index += length;
        return index;
    }

    // First-order all-pass fractional delay: alpha = (1 - d) / (1 + d) for d = 1 - frac, the
    // difference in single precision, the rest in double.
    static float interpolate (const float* line, int i0, int i1, double alpha, float previous) noexcept
    {
        return (float) (alpha * (double) (line[i1] - previous) + (double) line[i0]);
    }

    // Where a read at this position (on the one-second line, whose sample just written lies at
    // `written` there and at `writtenInLine` in the line) finds its first sample in the line.
    int lineIndex (int wholePosition, int written, int writtenInLine) const noexcept
    {
        int back = written - wrap (wholePosition, positionLength);
        if (back < 0)
            back += positionLength;
        return wrap (writtenInLine - juce::jmin (back, longestDelaySamples), delayBufferLength);
    }

    juce::AudioBuffer<float> delayBuffer;
    int delayBufferLength = 0;
    int writePosition = 0;    // in the line
    int positionLength = 0;   // one second plus a block
    int positionOfWrite = 0;  // the write position on a line of that length
    int longestDelaySamples = 0;
    double sampleRate = 1.0;
    std::array<float, numChannels> allpassState {};
};
