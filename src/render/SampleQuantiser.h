#pragma once

#include <juce_core/juce_core.h>

// Turns the processor's float output into the samples of a fixed-point file (8, 16 or 24 bits):
// each is rounded to the nearest step (JUCE's writers cut the fraction off, which pulls every
// sample half a step down), with TPDF dither when asked, and clipped at full scale. What clipped
// is counted, and the peak kept, so the render can say so.
class SampleQuantiser
{
public:
    // The dither's noise comes from the seed, so a render with dither is as repeatable as one without.
    SampleQuantiser (int bitsPerSample, bool addDither, juce::int64 seed);

    // Writes n samples of each channel as left-justified 32-bit integers, the form
    // juce::AudioFormatWriter::write takes.
    void quantise (const float* const* in, int* const* out, int numChannels, int n) noexcept;

    juce::int64 getClippedSamples() const noexcept { return clipped; }
    float getPeak() const noexcept { return peak; }  // the largest magnitude given, 1 = full scale

private:
    // Draws the dither in the order the samples come (frame by frame), so a seed gives one output.
    void quantiseWithDither (const float* const* in, int* const* out, int numChannels, int n) noexcept;

    double scale;  // steps per unit of full scale
    juce::int64 lowest, highest;
    int shift;  // from a step to a left-justified 32-bit integer
    bool dither;
    juce::Random random;
    juce::int64 clipped = 0;
    float peak = 0.0f;
};
