#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>

// Raised on the audio thread when the app hears its own output coming back; the app lowers it on
// the message thread and mutes its input (the window's yellow bar says why).
struct FeedbackAlarm
{
    std::atomic<bool> raised { false };
};

// Stands between the device and the app, against feedback loops: the app's output routed back into
// its input (a sink's monitor chosen as input, a patch in a JACK graph) grows by the app's gain on
// every pass (+3 dB at the defaults) and, through a float sound server, past full scale within
// seconds.
//
// - What reaches the device never goes beyond full scale: outputs are limited to [-1, 1] (NaN and
//   infinity become silence). A converter clips there anyway; a float server would pass more on.
// - A loop is recognised by its signature: the input block is a copy of the output of one to five
//   callbacks earlier, at least half as loud, and either the input has grown by 10 % or more since
//   that output's own input (correlation above 0.98: the loop runs away) or the app is clipping and
//   the copy is exact (above 0.999: the runaway has reached the limit) or the input itself goes
//   beyond full scale, which no converter records (music mixed into a loop at the limit). A steady
//   periodic input correlates with the past too, but does not grow through the app, and a copy
//   clipped by the app differs from what went in. After two such callbacks in a row the input is
//   replaced by silence and the alarm raised.
// - A loop that comes back resampled or late (a sound server's ALSA plug-in: no aligned copy of an
//   earlier callback) is recognised by its input staying beyond full scale for 1024 samples without
//   a break (a source that hot could only be clipped by the app anyway).
//
// Everything is sized at prepare(); process calls allocate nothing and take no lock.
class FeedbackGuard
{
public:
    static constexpr int historyLength = 5;  // callbacks of output kept: lags 1 to 5

    void prepare (int maxBlockSize);

    // Before the app's callback: true while the input must be silence (after a trip, until reset).
    bool isMuting() const noexcept { return muting; }

    // After the app's callback, with the input the device gave and the outputs the app wrote:
    // checks for a loop, limits the outputs in place and keeps them.
    void afterCallback (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int n,
                        FeedbackAlarm* alarm) noexcept;

    // The app has muted its input itself: the guard passes the input on again.
    void reset() noexcept;

private:
    struct Block
    {
        int length = 0;
        double energy = 0.0, inputEnergy = 0.0;
    };

    bool looksLikeALoop (const float* input, int n, double inputEnergy, bool clipping,
                         bool inputBeyondFullScale) const noexcept;

    juce::AudioBuffer<float> history;  // historyLength channels: output channel 0 of recent callbacks
    std::array<Block, historyLength> blocks {};
    int newest = 0;
    int suspicious = 0;
    int beyondFullScaleRun = 0;  // samples in a row
    bool muting = false;
};
