#pragma once

// Reads an audio file back as the renderer's formats see it, for tests that compare files.

#include <juce_audio_formats/juce_audio_formats.h>

#include "render/FileRenderer.h"

namespace fixtures
{
struct ReadBack
{
    juce::AudioBuffer<float> audio;  // empty when the file could not be read
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

inline ReadBack readFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerRenderFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ReadBack result;

    if (reader != nullptr)
    {
        result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
        result.sampleRate = reader->sampleRate;
        result.bits = (int) reader->bitsPerSample;
        result.isFloat = reader->usesFloatingPointData;
    }
    return result;
}
}  // namespace fixtures
