#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

// The slow sine of the wow: 3.5 Hz, whatever the sample rate. It stands still until prepared.
class WowOscillator
{
public:
    static constexpr double frequency = 3.5;

    void prepare (double sampleRate) noexcept
    {
        samplePeriod = 1.0 / sampleRate;
        phaseIncrement = samplePeriod * frequency;
    }

    // Writes the next n sine values, in [-1, 1], into out. The phase runs on across blocks.
    void fill (double* out, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            out[i] = std::sin (juce::MathConstants<double>::twoPi * phase);
            phase += phaseIncrement;
            phase -= (int) phase;
        }
    }

    double getPhase() const noexcept          { return phase; }
    double getPhaseIncrement() const noexcept { return phaseIncrement; }
    double getSamplePeriod() const noexcept   { return samplePeriod; }

private:
    double samplePeriod = 1.0;
    double phase = 0.0;
    double phaseIncrement = 0.0;
};
