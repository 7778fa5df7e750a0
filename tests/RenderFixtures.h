/*
 * Gives a render test its own folder, generated audio files and a one-call render. A test creates
 * a ScratchFolder, writes tones into it with writeTestFile, turns settings and a seed into a
 * recipe with recipeFor, then hands paths and recipe to render. The folder object must outlive any
 * use of its files, since its destructor deletes them. Calls share no state: writeTestFile and
 * render each build their own format manager.
 */
#pragma once

// What the renderer's tests share: a scratch folder, test files, recipes and one-file renders.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "render/FileRenderer.h"

namespace renderFixtures
{
// A fresh folder for one test's files, removed afterwards.
struct ScratchFolder
{
    ScratchFolder()
    {
        // A random 64-bit number in the name keeps tests that run at the same time out of each
        // other's folders.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("ferrowreck-render-test-"
                                    + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }
    juce::File in (const juce::String& subfolder, const juce::String& name) const
    {
        return folder.getChildFile (subfolder).getChildFile (name);
    }

    // Everything in the folder, hidden files included.
    juce::StringArray names() const
    {
        // Paths are relative and sorted, so lists taken before and after a render can be compared
        // with ==.
        juce::StringArray result;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            result.add (entry.getFile().getRelativePathFrom (folder));
        result.sort (false);
        return result;
    }

    juce::File folder;
};

// A tone, different per channel, written through JUCE's writer for the file's extension.
inline void writeTestFile (const juce::File& file, int numChannels, double sampleRate, int bits, int numSamples,
                           float amplitude = 0.5f)
{
    juce::AudioFormatManager formats;
    registerRenderFormats (formats);
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    // A failed ASSERT returns from this function only; the calling test carries on.
    ASSERT_NE (format, nullptr);

    juce::AudioBuffer<float> audio (numChannels, numSamples);
    // Channel c gets 220 * (c + 1) Hz: 220, 440, 660. Swapped or duplicated channels therefore
    // show up in comparisons.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (
                c, i,
                amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * (220.0 * (c + 1)) * i / sampleRate));

    // FileOutputStream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        new juce::FileOutputStream (file), sampleRate, (unsigned int) numChannels, bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, numSamples));
}

inline RenderSettings everythingOn()
{
    RenderSettings settings;
    settings.knobs = { 12.0f, 3.0f, 9.0f, 0.2f, 0.7f, 3000.0f };
    return settings;
}

inline RenderRecipe recipeFor (const RenderSettings& settings, juce::int64 seed, double tail = 0.0,
                               SampleFormat sampleFormat = SampleFormat::float32)
{
    RenderRecipe recipe;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ (makeRecipeState (settings, recipe.state), "");
    recipe.seed = seed;
    recipe.tailSeconds = tail;
    recipe.sampleFormat = sampleFormat;
    return recipe;
}

inline RenderResult render (const juce::File& input, const juce::File& output, const RenderRecipe& recipe)
{
    juce::AudioFormatManager formats;
    registerRenderFormats (formats);
    // Stays false for the whole render; a test of cancelling calls renderFile itself.
    std::atomic<bool> cancel { false };
    return renderFile ({ input, output, {} }, recipe, formats, {}, cancel);
}
}  // namespace renderFixtures
