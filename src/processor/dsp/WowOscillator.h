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
        rotationCos = std::cos (juce::MathConstants<double>::twoPi * phaseIncrement);
        rotationSin = std::sin (juce::MathConstants<double>::twoPi * phaseIncrement);
    }

    // Writes the next n sine values, in [-1, 1], into out. The phase runs on across blocks.
    // The first value is std::sin of the phase; the rest come from rotating it by one step per
    // sample, which drifts by about 1e-16 a step, and is put right at the next block's start.
    void fill (double* out, int n) noexcept
    {
        double s = std::sin (juce::MathConstants<double>::twoPi * phase);
        double c = std::cos (juce::MathConstants<double>::twoPi * phase);

        for (int i = 0; i < n; ++i)
        {
            out[i] = s;
            const double next = s * rotationCos + c * rotationSin;
            c = c * rotationCos - s * rotationSin;
            s = next;

            phase += phaseIncrement;
            phase -= (int) phase;
        }
    }

    // Moves the phase on by n samples, as fill would, without making the sine.
    void advance (int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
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
    double rotationCos = 1.0, rotationSin = 0.0;
};
