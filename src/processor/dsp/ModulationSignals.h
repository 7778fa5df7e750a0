#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Helpers of the wow-and-flutter modulation path, which runs in double precision with delays in seconds.

// Maps the first n samples of every channel (or of the first numChannels) from [-1, 1] to [0, 1]
// and scales them by the smoothed depth, so the delay swings between 0 and the depth.
void applyDepth (juce::SmoothedValue<double>& depth, juce::AudioBuffer<double>& buffer, int n,
                 int numChannels = -1) noexcept;

// Gives a modulation depth a new target. The depth glides there in a straight line over at least
// 10 ms, and over longer for a large change: slow enough that the glide alone moves the delay by at
// most a tenth of a second per second (0.1 sample per sample, under two semitones of bend). A 10 ms
// glide across the whole wow range dragged the read point back and forth at up to three samples
// per sample, and the all-pass interpolator, whose coefficient then jumps every sample, rang at
// half the sample rate up to 20 to 30 dB above the input. delayPerDepth is how much of the depth
// the delay follows: 1 for wow (0 to the depth), 0.5 for flutter (round half the depth).
// At a sampleRate of 0 (unprepared) the depth jumps; the same target again changes nothing.
void glideDepthTo (juce::SmoothedValue<double>& depth, double target, double sampleRate, double delayPerDepth) noexcept;

// How far juce::Random's generator moves in one block's worth of values, kept between blocks.
struct NoiseJump
{
    int length = -1;
    juce::uint64 multiplier = 1, increment = 0;
};

// Adds uniform white noise in [-1, 1) to the first n samples of every channel, channel by channel,
// with the values random.nextFloat() would give in that order.
void addNoise (juce::Random& random, juce::AudioBuffer<double>& buffer, int n, NoiseJump& jump) noexcept;
