#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Helpers of the wow-and-flutter modulation path, which runs in double precision with delays in seconds.

// Maps the first n samples of every channel (or of the first numChannels) from [-1, 1] to [0, 1]
// and scales them by the smoothed depth, so the delay swings between 0 and the depth.
void applyDepth (juce::SmoothedValue<double>& depth, juce::AudioBuffer<double>& buffer, int n, int numChannels = -1) noexcept;

// How far juce::Random's generator moves in one block's worth of values, kept between blocks.
struct NoiseJump
{
    int length = -1;
    juce::uint64 multiplier = 1, increment = 0;
};

// Adds uniform white noise in [-1, 1) to the first n samples of every channel, channel by channel,
// with the values random.nextFloat() would give in that order.
void addNoise (juce::Random& random, juce::AudioBuffer<double>& buffer, int n, NoiseJump& jump) noexcept;
