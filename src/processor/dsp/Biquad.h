#pragma once

#include <juce_dsp/juce_dsp.h>

// One channel of a second-order IIR filter in transposed direct form II, with the arithmetic of
// JUCE's dsp::IIR::Filter (and its snapping of tiny state values to 0 after each block), so a fixed
// design filters bit for bit as that class does.
//
// What it adds:
// - processPair() runs two channels through one loop. Each sample waits on the one before, so a
//   channel alone keeps the processor idle most of the time; two independent channels side by
//   side take little longer than one. Each channel's arithmetic is unchanged.
// - retune() changes the design mid-stream without a click or a ring-out. A TDF-II state only means
//   something under the design that built it; handed to another design it rings, and the ring
//   grows with how close the poles sit to the unit circle (a glide down to 30 Hz rang at five
//   times the signal). retune() rebuilds the state from the last two inputs and outputs, which mean
//   the same under any design: the filter then carries on as a direct-form-I filter whose
//   coefficients were switched, continuing the waveform it was making.
template <typename SampleType> class Biquad
{
public:
    // Coefficients as JUCE stores them for order 2: b0, b1, b2, a1, a2 (normalised by a0).
    using Coefficients = const SampleType*;

    void reset() noexcept
    {
        s1 = s2 = SampleType();
        x1 = x2 = y1 = y2 = SampleType();
    }

    // settle: ends a stretch after which tiny state values become 0 (see snapToZero).
    void process (SampleType* samples, int n, Coefficients c, bool settle = true) noexcept
    {
        if (n <= 0)
            return;

        const SampleType b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
        const History before = history (samples, n);
        SampleType lv1 = s1, lv2 = s2;

        for (int i = 0; i < n; ++i)
        {
            const SampleType input = samples[i];
            const SampleType output = (input * b0) + lv1;
            samples[i] = output;
            lv1 = (input * b1) - (output * a1) + lv2;
            lv2 = (input * b2) - (output * a2);
        }

        finish (lv1, lv2, before, samples, n, settle);
    }

    // The same as first.process (a, ...) and second.process (b, ...), in one loop.
    static void processPair (Biquad& first, SampleType* a, Biquad& second, SampleType* b, int n, Coefficients c,
                             bool settle = true) noexcept
    {
        if (n <= 0)
            return;

        const SampleType b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
        const History beforeA = first.history (a, n), beforeB = second.history (b, n);
        SampleType lv1a = first.s1, lv2a = first.s2, lv1b = second.s1, lv2b = second.s2;

        for (int i = 0; i < n; ++i)
        {
            const SampleType inputA = a[i], inputB = b[i];
            const SampleType outputA = (inputA * b0) + lv1a;
            const SampleType outputB = (inputB * b0) + lv1b;
            a[i] = outputA;
            b[i] = outputB;
            lv1a = (inputA * b1) - (outputA * a1) + lv2a;
            lv1b = (inputB * b1) - (outputB * a1) + lv2b;
            lv2a = (inputA * b2) - (outputA * a2);
            lv2b = (inputB * b2) - (outputB * a2);
        }

        first.finish (lv1a, lv2a, beforeA, a, n, settle);
        second.finish (lv1b, lv2b, beforeB, b, n, settle);
    }

    // Rebuilds the state for new coefficients from the last two inputs and outputs.
    void retune (Coefficients c) noexcept
    {
        const SampleType b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
        s1 = snapToZero ((x1 * b1) - (y1 * a1) + (x2 * b2) - (y2 * a2));
        s2 = snapToZero ((x1 * b2) - (y1 * a2));
    }

private:
    struct History
    {
        SampleType last, beforeLast;
    };

    // The block's last two inputs, read before the block is filtered in place.
    History history (const SampleType* samples, int n) const noexcept
    {
        return { samples[n - 1], n >= 2 ? samples[n - 2] : x1 };
    }

    void finish (SampleType lv1, SampleType lv2, History inputs, const SampleType* outputs, int n, bool settle) noexcept
    {
        s1 = settle ? snapToZero (lv1) : lv1;
        s2 = settle ? snapToZero (lv2) : lv2;
        x2 = inputs.beforeLast;
        x1 = inputs.last;
        y2 = n >= 2 ? outputs[n - 2] : y1;
        y1 = outputs[n - 1];
    }

    // As JUCE's filters do after each block: tiny state values (and NaN) become 0. The engine does
    // it at the end of each chunk of its grid, not of each host block, so that where blocks end
    // changes no sample.
    static SampleType snapToZero (SampleType x) noexcept
    {
        return (x < (SampleType) -1.0e-8f || x > (SampleType) 1.0e-8f) ? x : SampleType();
    }

    SampleType s1 {}, s2 {};                // the TDF-II state
    SampleType x1 {}, x2 {}, y1 {}, y2 {};  // the last two inputs and outputs
};
