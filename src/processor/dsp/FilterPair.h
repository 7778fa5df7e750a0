#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

// Two IIR filters, one per channel, sharing one coefficient set. The set is designed in place, so
// changing the cut-off on the audio thread allocates and frees nothing.
template <typename SampleType, typename Design>
class FilterPair
{
public:
    static constexpr int numChannels = 2;

    FilterPair()
        : coefficients (new juce::dsp::IIR::Coefficients<SampleType> (1, 0, 1, 0))
    {
        for (auto& filter : filters)
        {
            filter.coefficients = coefficients;
            filter.reset();
        }
    }

    // Filters keep their pointer to the shared set, so a copy would share it too: forbid copies.
    FilterPair (const FilterPair&) = delete;
    FilterPair& operator= (const FilterPair&) = delete;

    void prepare (double newSampleRate)
    {
        sampleRate = newSampleRate;
        updateCoefficients();
        resetFilters();
    }

    void setFrequency (double newFrequency) noexcept { frequency = newFrequency; }

    void updateCoefficients() noexcept
    {
        *coefficients = Design::design (sampleRate, frequency, q);
    }

    void resetFilters() noexcept
    {
        for (auto& filter : filters)
            filter.reset();
    }

    // Filters the first n samples of one channel in place, then flushes tiny state values to zero.
    void process (int channel, SampleType* samples, int n) noexcept
    {
        if (n <= 0)
            return;

        SampleType* channels[] = { samples };
        juce::dsp::AudioBlock<SampleType> block (channels, 1, (size_t) n);
        auto& filter = filters[(size_t) channel];
        filter.process (juce::dsp::ProcessContextReplacing<SampleType> (block));
        filter.snapToZero();
    }

    double getFrequency() const noexcept  { return frequency; }
    double getQ() const noexcept          { return q; }
    double getSampleRate() const noexcept { return sampleRate; }
    const juce::dsp::IIR::Coefficients<SampleType>& getCoefficients() const noexcept { return *coefficients; }

private:
    double frequency = Design::initialFrequency;
    double q = Design::q;
    double sampleRate = 44100.0;
    typename juce::dsp::IIR::Coefficients<SampleType>::Ptr coefficients;
    std::array<juce::dsp::IIR::Filter<SampleType>, numChannels> filters;
};

// Narrows the flutter noise to a band round 40 Hz (Q 50: 0.8 Hz wide, unit gain at the centre).
struct FlutterBandPassDesign
{
    static constexpr double initialFrequency = 40.0;
    static constexpr double q = 50.0;

    static auto design (double sampleRate, double frequency, double q)
    {
        return juce::dsp::IIR::ArrayCoefficients<double>::makeBandPass (sampleRate, frequency, q);
    }
};

using FlutterBandPass = FilterPair<double, FlutterBandPassDesign>;
