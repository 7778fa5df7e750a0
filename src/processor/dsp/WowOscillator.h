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
        stepCos = std::cos (juce::MathConstants<double>::twoPi * phaseIncrement);
        stepSin = std::sin (juce::MathConstants<double>::twoPi * phaseIncrement);
        doubleStepCos = std::cos (juce::MathConstants<double>::twoPi * 2.0 * phaseIncrement);
        doubleStepSin = std::sin (juce::MathConstants<double>::twoPi * 2.0 * phaseIncrement);
        restartDue = true;
    }

    // Writes the next n sine values, in [-1, 1], into out. The phase runs on across blocks.
    // The first value after restart() (or after advance()) is std::sin of the phase; the rest come
    // from rotating it (two interleaved rotations by two steps each, so neither waits on the
    // other), which drifts by about 1e-16 a step and is put right at every restart. The rotation
    // carries on across calls, so how a stretch between restarts is cut into calls changes nothing.
    // (Carried on for ever it would drift far enough, 1e-12, to move a whole-sample delay at the
    // sine's peak to just below the whole sample, where the all-pass interpolation takes the other
    // branch.) Over many cycles the interpolator still builds the remaining last-bit differences up
    // to at most about 2e-4 of output against std::sin on every sample; exact agreement would cost
    // a std::sin per sample.
    void fill (double* out, int n) noexcept
    {
        if (n <= 0)
            return;

        if (restartDue)
        {
            restartDue = false;
            nextSin = std::sin (juce::MathConstants<double>::twoPi * phase);
            nextCos = std::cos (juce::MathConstants<double>::twoPi * phase);
            laterSin = nextSin * stepCos + nextCos * stepSin;
            laterCos = nextCos * stepCos - nextSin * stepSin;
        }

        int i = 0;
        for (; i + 2 <= n; i += 2)
        {
            out[i] = nextSin;
            out[i + 1] = laterSin;
            rotate (nextSin, nextCos);
            rotate (laterSin, laterCos);
        }

        if (i < n)
        {
            // One more: the later value becomes the next, and the next, two steps on, the later.
            out[i] = nextSin;
            const double s = nextSin, c = nextCos;
            nextSin = laterSin;
            nextCos = laterCos;
            laterSin = s;
            laterCos = c;
            rotate (laterSin, laterCos);
        }

        stepPhase (n);
    }

    // The next fill starts from std::sin of the phase again.
    void restart() noexcept { restartDue = true; }

    // Moves the phase on by n samples without making the sine.
    void advance (int n) noexcept
    {
        stepPhase (n);
        restartDue = true;
    }

    double getPhase() const noexcept { return phase; }
    double getPhaseIncrement() const noexcept { return phaseIncrement; }
    double getSamplePeriod() const noexcept { return samplePeriod; }

private:
    double samplePeriod = 1.0;
    double phase = 0.0;
    double phaseIncrement = 0.0;
    double stepCos = 1.0, stepSin = 0.0, doubleStepCos = 1.0, doubleStepSin = 0.0;
    double nextSin = 0.0, nextCos = 1.0, laterSin = 0.0, laterCos = 1.0;  // this sample's and the next's
    bool restartDue = true;

    // One increment at a time, kept in [0, 1): phase - (int) phase, as the increment is far below
    // one cycle.
    void stepPhase (int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            phase += phaseIncrement;
            if (phase >= 1.0)
                phase -= 1.0;
        }
    }

    void rotate (double& s, double& c) const noexcept
    {
        const double next = s * doubleStepCos + c * doubleStepSin;
        c = c * doubleStepCos - s * doubleStepSin;
        s = next;
    }
};
