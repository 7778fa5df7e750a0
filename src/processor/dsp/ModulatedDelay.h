#pragma once

#include "processor/dsp/DspChannels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// The tape path: a circular delay line read at a per-sample distance behind the write point, with
// first-order all-pass interpolation between samples. A moving distance bends the pitch.
class ModulatedDelay
{
public:
    static constexpr int numChannels = dspChannels;

    // One second of audio plus one block, so every modulation depth reads written audio.
    void prepare (double sampleRate, int maxBlockSize);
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
    int getWritePosition() const noexcept { return writePosition; }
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

    juce::AudioBuffer<float> delayBuffer;
    int delayBufferLength = 0;
    int writePosition = 0;
    double sampleRate = 1.0;
    std::array<float, numChannels> allpassState {};
};
