#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Helpers of the wow-and-flutter modulation path, which runs in double precision with delays in seconds.

// Maps the first n samples of each channel from [-1, 1] to [0, 1] and scales them by the smoothed
// depth, so the delay swings between 0 and the depth.
void applyDepth (juce::SmoothedValue<double>& depth, double* const* channels, int numChannels, int n) noexcept;

// Gives a modulation depth a new target. The depth glides there in a straight line over at least
// 10 ms, and over longer for a large change: slow enough that the glide alone moves the delay by at
// most a tenth of a second per second (0.1 sample per sample, under two semitones of bend). A 10 ms
// glide across the whole wow range dragged the read point back and forth at up to three samples
// per sample, and the all-pass interpolator, whose coefficient then jumps every sample, rang at
// half the sample rate up to 20 to 30 dB above the input. delayPerDepth is how much of the depth
// the delay follows: 1 for wow (0 to the depth), 0.5 for flutter (round half the depth).
// At a sampleRate of 0 (unprepared) the depth jumps; the same target again changes nothing.
void glideDepthTo (juce::SmoothedValue<double>& depth, double target, double sampleRate, double delayPerDepth) noexcept;

// Uniform white noise in [-1, 1) for the two flutter channels, laid on a fixed grid of samples so
// that what a sample gets never depends on how the stream is cut into blocks. Each grid chunk of
// gridLength samples takes the next 2 * gridLength values of juce::Random's sequence
// (Random::nextFloat, mapped to [-1, 1)): the first gridLength for channel 0, the rest for channel 1.
class GridNoise
{
public:
    static constexpr int gridLength = 2048;

    // Seeded at random, as a fresh juce::Random is.
    GridNoise() noexcept;

    // The seed of the grid chunk that is running, as if it had been set at the chunk's start.
    void setSeed (juce::int64 seed) noexcept;

    // Starts a new chunk here, with the values after all of the running chunk's.
    void restart() noexcept;

    // Adds the next n values (n no more than what is left of the chunk) to each channel.
    void add (double* first, double* second, int n) noexcept;

    // How far the running chunk has got.
    int getPosition() const noexcept { return position; }

private:
    juce::uint64 chunkSeed = 0, seedA = 0, seedB = 0;  // at the chunk's start, before each channel's next value
    int position = 0;
};
