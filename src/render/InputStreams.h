#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// What the renderer puts between an input file and JUCE's readers, so that a file whose header
// disagrees with its contents is neither cut short nor padded without a word.

// A WAV file's header read against the file itself (its real size, its chunks walked to the end).
struct WavHeaderCheck
{
    struct Patch
    {
        juce::int64 offset;
        juce::uint32 value;
    };

    bool isWav = false;
    bool is64BitFloat = false;
    std::vector<Patch> patches;  // size fields to read as these values instead
    juce::String warning;        // what was wrong and what is read instead; empty when nothing

    static WavHeaderCheck inspect (juce::InputStream& file);
};

// Passes reads through, watching for what tells of a file cut short: a read that comes back with
// fewer bytes than asked (the uncompressed readers only ask for what the header promises), or the
// end of the file reached (a FLAC decoder asks for the end only when it needs more than is there).
// The WAV header's patches are read in place of the bytes on disk.
class WatchedInputStream final : public juce::InputStream
{
public:
    WatchedInputStream (std::unique_ptr<juce::InputStream> source, std::vector<WavHeaderCheck::Patch> patches);

    // From here on, notes short reads (for the uncompressed formats) or reaching the end (FLAC).
    void startWatching (bool shortReads, bool end) noexcept
    {
        watchingShortReads = shortReads;
        watchingEnd = end;
    }
    bool sawShortRead() const noexcept { return shortRead; }
    bool sawEnd() const noexcept { return reachedEnd; }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<WavHeaderCheck::Patch> patches;
    bool watchingShortReads = false, watchingEnd = false, shortRead = false, reachedEnd = false;
};
