#pragma once

#include "processor/dsp/DspChannels.h"

#include <array>
#include <cstddef>

// Bit-depth quantiser followed by a sample-and-hold that lowers the effective sample rate. No
// anti-aliasing filter: the aliasing is the sound.
class Crusher
{
public:
    static constexpr int numChannels = dspChannels;

    void prepare (double sampleRate) noexcept;

    // levels = 2^(16 - value): 32768 steps per unit amplitude at 1, 4 at 14.
    void setBitDepth (float value) noexcept;

    // Holds each taken sample for sampleRate / (sampleRate - reduction) samples, truncated. Without a
    // positive target rate there is no reduction; a target near 0 holds for at most one second.
    void setRateReduction (double reductionHz) noexcept;

    // Forgets the held values (they become 0); the hold counter runs on.
    void resetHeldSamples() noexcept { heldSamples.fill (0.0f); }

    // Quantises, then samples-and-holds, the first n samples of the first min(numAudioChannels, 2) channels.
    void process (float* const* audio, int numAudioChannels, int n) noexcept;

    float getLevels() const noexcept { return levels; }
    int getHoldLength() const noexcept { return holdLength; }
    int getHoldCounter() const noexcept { return holdCounter; }
    double getSampleRate() const noexcept { return sampleRate; }
    float getHeldSample (int c) const noexcept { return heldSamples[(std::size_t) c]; }

private:
    int holdCounter = 0;
    double sampleRate = 0.0;
    int holdLength = 1;
    std::array<float, numChannels> heldSamples {};
    float levels = 32768.0f;
};
