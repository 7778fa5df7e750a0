#pragma once

#include "processor/dsp/FilterPair.h"

// The closing second-order low-pass, Q 1: a FilterPair whose design glides.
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
struct OutputLowPassDesign
{
    static constexpr double initialFrequency = 22000.0;
    static constexpr double q = 1.0;
    static constexpr double highestFractionOfRate = 0.499;

    static auto design (double sampleRate, double frequency, double quality)
    {
        const auto designed = juce::jmin (frequency, sampleRate * highestFractionOfRate);
        return juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, (float) designed, (float) quality);
    }
};

class OutputLowPass
{
public:
    static constexpr double q = OutputLowPassDesign::q;
    static constexpr double initialFrequency = OutputLowPassDesign::initialFrequency;
    static constexpr double highestFractionOfRate = OutputLowPassDesign::highestFractionOfRate;
    static constexpr double glideSeconds = 0.02;
    static constexpr double secondsPerDesign = 0.00025;

    // Designs for the rate at the knob's cut-off, with no glide, and starts from silence.
    void prepare (double sampleRate) noexcept;

    // The knob's cut-off in Hz. Once prepared, the design glides there.
    void setFrequency (double newFrequency) noexcept;

    // The knob's cut-off in Hz, designed at once with no glide, the filters starting from silence
    // (as a preparation leaves them).
    void jumpToFrequency (double newFrequency) noexcept;

    // Filters the first n samples of the first min(numAudioChannels, 2) channels in place; two
    // channels go through one loop side by side. settle: the filters' tiny state values become 0
    // at the end (the engine settles them at the end of each grid chunk).
    void process (float* const* audio, int numAudioChannels, int n, bool settle = true) noexcept;

    // Both filters start again from silence.
    void resetFilters() noexcept { filters.resetFilters(); }

    double getFrequency() const noexcept { return frequency; }
    double getDesignFrequency() const noexcept { return filters.getFrequency(); }
    bool isGliding() const noexcept { return warpedCutOff.isSmoothing(); }
    double getQ() const noexcept { return q; }
    double getSampleRate() const noexcept { return sampleRate; }
    const juce::dsp::IIR::Coefficients<float>& getCoefficients() const noexcept { return filters.getCoefficients(); }

private:
    double warp (double cutOff) const noexcept;
    double unwarp (double warped) const noexcept;

    double frequency = initialFrequency;
    double sampleRate = 44100.0;
    int samplesPerDesign = 1;
    FilterPair<float, OutputLowPassDesign> filters;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Multiplicative> warpedCutOff { 1.0 };
};
