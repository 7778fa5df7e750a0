/*
 * Lets a WAV file whose header gives its sizes as missing or too small be read to its real end,
 * with the file itself unchanged. A walk over the chunks works out replacement size fields, and
 * the stream wrapper lays them over the bytes as they pass through its reads. Once watching is on,
 * the wrapper also remembers short reads and the source's end.
 */
#include "render/InputStreams.h"

namespace
{
// Packs four characters in the byte order readInt uses, so an id from the file compares as one
// integer.
juce::uint32 chunkName (const char* name)
{
    return juce::ByteOrder::littleEndianInt (name);
}

juce::String describeBytes (juce::int64 bytes)
{
    return juce::String (bytes) + (bytes == 1 ? " byte" : " bytes");
}
}  // namespace

WavHeaderCheck WavHeaderCheck::inspect (juce::InputStream& file)
{
    WavHeaderCheck check;
    const auto fileSize = file.getTotalLength();
    const auto start = file.getPosition();

    const auto finish = [&file, start, &check]
    {
        // Each return goes through here, so the caller gets the stream back where it was.
        file.setPosition (start);
        return check;
    };

    if (fileSize < 12 || ! file.setPosition (0))
        return finish();

    const auto riff = (juce::uint32) file.readInt();
    const auto riffSize = (juce::uint32) file.readInt();
    const auto wave = (juce::uint32) file.readInt();
    if (riff != chunkName ("RIFF") || wave != chunkName ("WAVE"))
        return finish();

    check.isWav = true;

    // The chunks, walked to the file's real end rather than the end the RIFF size gives.
    juce::int64 position = 12;
    juce::int64 dataStart = -1, dataSize = 0;

    while (position + 8 <= fileSize && file.setPosition (position))
    {
        const auto id = (juce::uint32) file.readInt();
        // Goes through unsigned first, or a size of 2 GB or more would turn negative and move the
        // walk backwards.
        const auto size = (juce::int64) (juce::uint32) file.readInt();

        if (id == chunkName ("fmt ") && size >= 16)
        {
            const auto formatTag = (juce::uint16) file.readShort();
            file.skipNextBytes (12);
            const auto bits = (juce::uint16) file.readShort();
            bool isFloat = formatTag == 3;

            if (formatTag == 0xfffe && size >= 40)
            {
                file.skipNextBytes (8);                          // extension size, valid bits, channel mask
                isFloat = (juce::uint16) file.readShort() == 3;  // the sub-format GUID's first field
            }

            check.is64BitFloat = isFloat && bits == 64;
        }
        else if (id == chunkName ("data"))
        {
            dataStart = position + 8;
            dataSize = size;
            break;
        }

        // Chunks are padded to an even length: a size of 5 takes 8 + 5 + 1 = 14 bytes.
        position += 8 + size + (size & 1);
    }

    if (dataStart < 0)
        return finish();

    const auto following = fileSize - dataStart;

    // A writer that could not go back to fill its sizes in (a pipe, a crash) leaves 0 or all ones.
    if ((dataSize == 0 || dataSize == 0xffffffff) && following > 0)
    {
        // The size field is the four bytes before the data: data at 44 puts the patch at 40. The
        // cap keeps the value within 32 bits and below the all-ones mark.
        check.patches.push_back ({ dataStart - 4, (juce::uint32) juce::jmin (following, (juce::int64) 0xfffffff0) });
        check.warning = "its header gives the audio as "
                        + (dataSize == 0 ? juce::String ("0 bytes") : juce::String ("of unknown length")) + "; the "
                        + describeBytes (following) + " that follow are read as audio";
        dataSize = following;
    }

    const auto dataEnd = juce::jmin (fileSize, dataStart + dataSize);

    // The RIFF size leaves out its own first 8 bytes. With 36 there and 1000 audio bytes from 44,
    // 44 is less than 1044, so the patch writes 1036.
    if ((juce::int64) riffSize + 8 < dataEnd)
    {
        check.patches.push_back ({ 4, (juce::uint32) juce::jmin (fileSize - 8, (juce::int64) 0xfffffff0) });
        const auto text = "its header gives the file as " + describeBytes ((juce::int64) riffSize + 8)
                          + ", but its audio goes on to byte " + juce::String (dataEnd) + "; read to there";
        check.warning = check.warning.isEmpty() ? text : check.warning + "; " + text;
    }

    return finish();
}

WatchedInputStream::WatchedInputStream (std::unique_ptr<juce::InputStream> sourceToUse,
                                        std::vector<WavHeaderCheck::Patch> patchesToUse)
    : source (std::move (sourceToUse))
    , patches (std::move (patchesToUse))
{
}

bool WatchedInputStream::isExhausted()
{
    const bool exhausted = source->isExhausted();
    reachedEnd = reachedEnd || (watchingEnd && exhausted);
    return exhausted;
}

int WatchedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    // Taken before the read moves it, since patches are placed by offset in the source.
    const auto position = source->getPosition();
    const int got = source->read (destBuffer, maxBytesToRead);

    for (const auto& patch : patches)
    {
        const juce::uint8 bytes[4] = { (juce::uint8) patch.value, (juce::uint8) (patch.value >> 8),
                                       (juce::uint8) (patch.value >> 16), (juce::uint8) (patch.value >> 24) };

        for (int i = 0; i < 4; ++i)
        {
            // A patch may straddle two reads: for one at 40 and a read from 42, the first two
            // bytes fall at -2 and -1 and are skipped, the last two land at 0 and 1.
            const auto at = patch.offset + i - position;
            if (at >= 0 && at < got)
                static_cast<juce::uint8*> (destBuffer)[at] = bytes[i];
        }
    }

    shortRead = shortRead || (watchingShortReads && got < maxBytesToRead);
    // A request for no bytes also gets 0, which says nothing about the end.
    reachedEnd = reachedEnd || (watchingEnd && got == 0 && maxBytesToRead > 0);
    return got;
}
