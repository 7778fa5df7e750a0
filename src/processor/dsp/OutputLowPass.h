#pragma once

#include "processor/dsp/DspChannels.h"
#include "processor/dsp/Biquad.h"

#include <array>

// The closing second-order low-pass, Q 1, one filter per channel sharing one design.
//
// A new cut-off glides in over 20 ms, in 80 small steps (one every 0.25 ms), geometric in the
// pre-warped cut-off tan(pi f / rate) so each step moves the poles by a similar small fraction near
// 0 Hz and near half the rate alike. At each step the filters keep their signal and rebuild their
// state for the new design (Biquad::retune). Restarting them from silence at every knob step
// clicked; keeping a state built for another design rang out far louder than the signal.
//
// A cut-off at or above half the sample rate would give an unstable filter (the default 22 kHz at
// any rate under 44 kHz), so the design stops just below it; the stored frequency stays the knob's
// value, and a later rate change designs from it again.
class OutputLowPass
{
public:
    static constexpr int numChannels = dspChannels;
    static constexpr double q = 1.0;
    static constexpr double initialFrequency = 22000.0;
    static constexpr double highestFractionOfRate = 0.499;
    static constexpr double glideSeconds = 0.02;
    static constexpr double secondsPerDesign = 0.00025;

    OutputLowPass();
    OutputLowPass (const OutputLowPass&) = delete;
    OutputLowPass& operator= (const OutputLowPass&) = delete;

    // Designs for the rate at the knob's cut-off, with no glide, and starts from silence.
    void prepare (double sampleRate) noexcept;

    // The knob's cut-off in Hz. Once prepared, the design glides there.
    void setFrequency (double newFrequency) noexcept;

    // The knob's cut-off in Hz, designed at once with no glide, the filters starting from silence
    // (as a preparation leaves them).
    void jumpToFrequency (double newFrequency) noexcept;

    // Filters the first n samples of the first min(numAudioChannels, 2) channels in place; two
    // channels go through one loop side by side.
    void process (float* const* audio, int numAudioChannels, int n) noexcept { run (audio, numAudioChannels, n, true); }

    // The same, one channel after the other, as it once ran (the reference chain measures this).
    void processOneChannelAtATime (float* const* audio, int numAudioChannels, int n) noexcept { run (audio, numAudioChannels, n, false); }

    // Both filters start again from silence.
    void resetFilters() noexcept;

    double getFrequency() const noexcept       { return frequency; }
    double getDesignFrequency() const noexcept { return designFrequency; }
    bool isGliding() const noexcept            { return warpedCutOff.isSmoothing(); }
    double getQ() const noexcept               { return q; }
    double getSampleRate() const noexcept      { return sampleRate; }
    const juce::dsp::IIR::Coefficients<float>& getCoefficients() const noexcept { return *coefficients; }

private:
    void run (float* const* audio, int numAudioChannels, int n, bool together) noexcept;
    void design (double cutOff) noexcept;
    double warp (double cutOff) const noexcept;
    double unwarp (double warped) const noexcept;

    double frequency = initialFrequency;
    double designFrequency = initialFrequency;
    double sampleRate = 44100.0;
    int samplesPerDesign = 1;
    juce::dsp::IIR::Coefficients<float>::Ptr coefficients;
    std::array<Biquad<float>, numChannels> filters;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Multiplicative> warpedCutOff { 1.0 };
};
