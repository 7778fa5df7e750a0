#pragma once

#include <juce_dsp/juce_dsp.h>

// One channel of a second-order IIR filter in transposed direct form II, with the arithmetic of
// JUCE's dsp::IIR::Filter, so a fixed design filters bit for bit as that class does.
//
// What it adds is a way to change the design mid-stream without a click or a ring-out. A TDF-II
// state only means something under the design that built it; handed to another design it rings,
// and the ring grows with how close the poles sit to the unit circle (a glide down to 30 Hz rang
// at five times the signal). retune() rebuilds the state from the last two inputs and outputs,
// which mean the same under any design: the filter then carries on as a direct-form-I filter
// whose coefficients were switched, continuing the waveform it was making.
class Biquad
{
public:
    // Coefficients as JUCE stores them for order 2: b0, b1, b2, a1, a2 (normalised by a0).
    using Coefficients = const float*;

    void reset() noexcept
    {
        s1 = s2 = 0.0f;
        x1 = x2 = y1 = y2 = 0.0f;
    }

    void process (float* samples, int n, Coefficients c) noexcept
    {
        if (n <= 0)
            return;

        const float b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
        const float lastInput = samples[n - 1];
        const float inputBefore = n >= 2 ? samples[n - 2] : x1;
        float lv1 = s1, lv2 = s2;

        for (int i = 0; i < n; ++i)
        {
            const float input = samples[i];
            const float output = (input * b0) + lv1;
            samples[i] = output;
            lv1 = (input * b1) - (output * a1) + lv2;
            lv2 = (input * b2) - (output * a2);
        }

        s1 = snapToZero (lv1);
        s2 = snapToZero (lv2);

        x2 = inputBefore;
        x1 = lastInput;
        y2 = n >= 2 ? samples[n - 2] : y1;
        y1 = samples[n - 1];
    }

    // Rebuilds the state for new coefficients from the last two inputs and outputs.
    void retune (Coefficients c) noexcept
    {
        const float b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
        s1 = snapToZero ((x1 * b1) - (y1 * a1) + (x2 * b2) - (y2 * a2));
        s2 = snapToZero ((x1 * b2) - (y1 * a2));
    }

private:
    // As JUCE's filters do after each block: tiny state values (and NaN) become 0.
    static float snapToZero (float x) noexcept { return (x < -1.0e-8f || x > 1.0e-8f) ? x : 0.0f; }

    float s1 = 0.0f, s2 = 0.0f;                     // the TDF-II state
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f; // the last two inputs and outputs
};
