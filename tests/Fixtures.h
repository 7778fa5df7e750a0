#pragma once

// Small helpers shared by the tests: parameter access, a recording processor, signals, levels.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <vector>

namespace fixtures
{
inline juce::RangedAudioParameter& parameter (FerroWreckAudioProcessor& p, const char* id)
{
    auto* param = p.apvts.getParameter (id);
    jassert (param != nullptr);
    return *param;
}

// Sets a parameter the way a knob or a host does: normalised, notifying listeners.
inline void setParameter (FerroWreckAudioProcessor& p, const char* id, float value)
{
    auto& param = parameter (p, id);
    param.setValueNotifyingHost (param.convertTo0to1 (value));
}

inline float parameterValue (FerroWreckAudioProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

// Records every parameterChanged call, then lets the processor act on it.
class RecordingProcessor : public FerroWreckAudioProcessor
{
public:
    struct Change
    {
        juce::String id;
        float value;
    };

    void parameterChanged (const juce::String& id, float value) override
    {
        changes.push_back ({ id, value });
        FerroWreckAudioProcessor::parameterChanged (id, value);
    }

    std::vector<Change> changes;
};

// Runs the processor over a whole buffer in blocks of blockSize samples, in place.
inline void processInBlocks (juce::AudioProcessor& p, juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        p.processBlock (block, midi);
    }
}

// Applies pending parameter changes without processing any audio (a block of 0 samples).
inline void processEmptyBlock (juce::AudioProcessor& p, int numChannels = 2)
{
    juce::AudioBuffer<float> empty (numChannels, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);
}

inline juce::AudioBuffer<float> sine (int numChannels, int numSamples, double frequency, double sampleRate,
                                      float amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (
                c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));

    return buffer;
}

inline double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int numSamples)
{
    double sum = 0.0;
    for (int i = start; i < start + numSamples; ++i)
        sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);
    return std::sqrt (sum / numSamples);
}

inline double decibels (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}
// Share of a channel's energy above a frequency, in dB, from one Hann-windowed FFT of the range.
inline double energyAboveInDecibels (const juce::AudioBuffer<float>& buffer, int channel, int start, int numSamples,
                                     double sampleRate, double frequency)
{
    const int order = juce::roundToInt (std::ceil (std::log2 ((double) numSamples)));
    const int size = 1 << order;
    std::vector<float> data ((size_t) size * 2, 0.0f);
    for (int i = 0; i < numSamples; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (numSamples - 1));
        data[(size_t) i] = (float) (window * buffer.getSample (channel, start + i));
    }
    juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (data.data(), true);

    double above = 0.0, total = 0.0;
    for (int bin = 1; bin <= size / 2; ++bin)
    {
        const double power = (double) data[(size_t) bin] * data[(size_t) bin];
        total += power;
        if (bin * sampleRate / size > frequency)
            above += power;
    }
    return 10.0 * std::log10 (above / total + 1.0e-30);
}

// The largest |y[i+1] - 2 y[i] + y[i-1]|: steps and kinks in a waveform show up here.
inline float largestSecondDifference (const juce::AudioBuffer<float>& buffer, int channel)
{
    float largest = 0.0f;
    const auto* y = buffer.getReadPointer (channel);
    for (int i = 1; i + 1 < buffer.getNumSamples(); ++i)
        largest = std::max (largest, std::abs (y[i + 1] - 2.0f * y[i] + y[i - 1]));
    return largest;
}
}  // namespace fixtures
