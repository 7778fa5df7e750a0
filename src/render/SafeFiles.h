#pragma once

#include <juce_core/juce_core.h>

#include "files/PlainFiles.h"

#include <memory>
#include <optional>

// The file-system side of the renderer, written so that nothing a user asks for can replace a file
// they did not name: real locations instead of path texts, outputs that appear whole and never
// replace anything unless asked to, and reads that cannot block or run without bound.

// What a path names on disk, every link and folder on the way resolved: on Linux its device and
// inode (a hard link, a linked folder and the file itself are all the same file), elsewhere its
// fully resolved path.
struct FileIdentity
{
    juce::uint64 device = 0, inode = 0;
    juce::String path;

    bool operator== (const FileIdentity& other) const noexcept
    {
        return device == other.device && inode == other.inode && path == other.path;
    }
    bool operator<(const FileIdentity& other) const noexcept
    {
        return device != other.device ? device < other.device
               : inode != other.inode ? inode < other.inode
                                      : path < other.path;
    }
};

// None when nothing exists there.
std::optional<FileIdentity> identifyFile (const juce::File& file);

// Where a file would be created: its folder with every link resolved, and its own name. Two paths
// with the same real location name one file, whether or not it exists yet.
juce::String realLocation (const juce::File& file);

// An output in the making: a hidden temporary file beside the destination, created new (never over
// anything), then flushed to disk and moved into place. Without `overwrite` the move fails if the
// destination exists by then (another program made it meanwhile); with it, only a file is replaced,
// never a folder. An output that is never put in place is removed.
class OutputFile
{
public:
    explicit OutputFile (const juce::File& destination);
    ~OutputFile();

    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    // Creates the temporary file. Returns an error (naming the folder and the reason) or empty.
    juce::String open();

    // The stream to write into; valid after open(). Its failures keep the system's reason, which
    // `writeError` gives.
    juce::OutputStream& stream();
    juce::String writeError() const;

    // Flushes, syncs and moves the temporary into place. Returns an error (without the
    // destination's name) or empty.
    juce::String commit (bool overwrite);

    // Starts writing the file's data to disk without waiting for it, so that outputs committed
    // together wait for their disk writes together rather than one after another.
    void startWriteback();

    const juce::File& getTemporaryFile() const noexcept { return temporary; }

    // The temporary's name beside `destination` for this process: a hidden name that says which
    // program, machine and process made it, so a later run can tell a stale one.
    static juce::File temporaryFor (const juce::File& destination);

    class Stream;

private:
    juce::File destination, temporary;
    std::unique_ptr<Stream> out;
    int registrySlot = -1;
    bool committed = false;
};

// Removes the temporary files that runs of this program on this machine left in `folder` when they
// were ended by force (their process is gone). Returns how many it removed.
int removeStaleTemporaries (const juce::File& folder);

// For a signal handler ending the program at once: removes every temporary file still being
// written. Safe to call from a signal handler.
void removeTemporariesInFlight() noexcept;

// Writes bytes to `file` as an OutputFile does. Returns an error naming the file, or empty.
juce::String writeFileSafely (const juce::File& file, const juce::MemoryBlock& bytes, bool overwrite);
