#pragma once

#include "processor/dsp/FilterPair.h"

// The closing low-pass: a filter pair whose design glides to a new cut-off instead of jumping.
//
// The filters keep their state when the cut-off moves (restarting them from silence at every knob
// step clicks). But a state built up under one design, handed to a very different one, rings out
// far louder than the signal: a jump from 22 kHz to 30 Hz on a loud low note gave peaks above 10.
// So the design moves geometrically towards the knob's value over 20 ms in 80 small steps (one
// every 0.25 ms), and each step leaves a state that still fits.
class OutputLowPass
{
public:
    static constexpr int numChannels = 2;
    static constexpr double glideSeconds = 0.02;
    static constexpr double secondsPerDesign = 0.00025;

    // Designs for the rate at the knob's cut-off, with no glide, and starts from silence.
    void prepare (double sampleRate) noexcept;

    // The knob's cut-off in Hz. Once prepared, the design glides there.
    void setFrequency (double newFrequency) noexcept;

    // Filters the first n samples of the first min(numAudioChannels, 2) channels in place.
    void process (float* const* audio, int numAudioChannels, int n) noexcept;

    void resetFilters() noexcept { filters.resetFilters(); }

    double getFrequency() const noexcept       { return frequency; }
    double getDesignFrequency() const noexcept { return filters.getFrequency(); }
    bool isGliding() const noexcept            { return designFrequency.isSmoothing(); }
    double getQ() const noexcept               { return filters.getQ(); }
    double getSampleRate() const noexcept      { return filters.getSampleRate(); }
    const juce::dsp::IIR::Coefficients<float>& getCoefficients() const noexcept { return filters.getCoefficients(); }

private:
    void design (double cutOff) noexcept;

    double frequency = OutputLowPassDesign::initialFrequency;
    int samplesPerDesign = 1;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Multiplicative> designFrequency { OutputLowPassDesign::initialFrequency };
    FilterPair<float, OutputLowPassDesign> filters;
};
