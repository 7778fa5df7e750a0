#pragma once

#include "processor/dsp/DspChannels.h"
#include "processor/dsp/Biquad.h"

#include <array>

// Two second-order filters, one per channel, sharing one coefficient set. The set is designed in
// place, so changing the design on the audio thread allocates and frees nothing. A Design gives the
// initial frequency, the Q and design (sampleRate, frequency, q): the coefficients as JUCE's
// ArrayCoefficients makes them.
template <typename SampleType, typename Design> class FilterPair
{
public:
    static constexpr int numChannels = dspChannels;

    // JUCE's default set (a pass-through) until the first design.
    FilterPair()
        : coefficients (new juce::dsp::IIR::Coefficients<SampleType> (1, 0, 1, 0))
    {
        resetFilters();
    }

    FilterPair (const FilterPair&) = delete;
    FilterPair& operator= (const FilterPair&) = delete;

    void prepare (double newSampleRate)
    {
        sampleRate = newSampleRate;
        updateCoefficients();
        resetFilters();
    }

    void setFrequency (double newFrequency) noexcept { frequency = newFrequency; }

    void updateCoefficients() noexcept { *coefficients = Design::design (sampleRate, frequency, q); }

    // A new design mid-stream: the filters keep their signal and rebuild their state for it.
    void retuneTo (double newFrequency) noexcept
    {
        frequency = newFrequency;
        updateCoefficients();

        for (auto& filter : filters)
            filter.retune (coefficients->getRawCoefficients());
    }

    void resetFilters() noexcept
    {
        for (auto& filter : filters)
            filter.reset();
    }

    // Filters the first n samples of one channel in place (designed, so prepared, filters only).
    void process (int channel, SampleType* samples, int n, bool settle = true) noexcept
    {
        filters[(size_t) channel].process (samples, n, coefficients->getRawCoefficients(), settle);
    }

    // Both channels at once: the same result as process (0, ...) and process (1, ...).
    void processBoth (SampleType* first, SampleType* second, int n, bool settle = true) noexcept
    {
        Biquad<SampleType>::processPair (filters[0], first, filters[1], second, n, coefficients->getRawCoefficients(),
                                         settle);
    }

    // The first min(numAudioChannels, 2) channels in place, two of them side by side.
    void process (SampleType* const* audio, int numAudioChannels, int n, bool settle = true) noexcept
    {
        if (numAudioChannels >= 2)
            processBoth (audio[0], audio[1], n, settle);
        else if (numAudioChannels == 1)
            process (0, audio[0], n, settle);
    }

    double getFrequency() const noexcept { return frequency; }
    double getQ() const noexcept { return q; }
    double getSampleRate() const noexcept { return sampleRate; }
    const juce::dsp::IIR::Coefficients<SampleType>& getCoefficients() const noexcept { return *coefficients; }

private:
    double frequency = Design::initialFrequency;
    double q = Design::q;
    double sampleRate = 44100.0;
    typename juce::dsp::IIR::Coefficients<SampleType>::Ptr coefficients;
    std::array<Biquad<SampleType>, numChannels> filters;
};

// Narrows the flutter noise to a band round 40 Hz (Q 50: 0.8 Hz wide, unit gain at the centre).
struct FlutterBandPassDesign
{
    static constexpr double initialFrequency = 40.0;
    static constexpr double q = 50.0;

    static auto design (double sampleRate, double frequency, double quality)
    {
        return juce::dsp::IIR::ArrayCoefficients<double>::makeBandPass (sampleRate, frequency, quality);
    }
};

using FlutterBandPass = FilterPair<double, FlutterBandPassDesign>;
