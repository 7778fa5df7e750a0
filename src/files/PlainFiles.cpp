/*
 * Reads a user-named file into memory under a size limit, turning failures into messages; an empty
 * string means success. readSmallFile asks whyNotARegularFile first, because opening a pipe could
 * block before any limit applied.
 */
#include "files/PlainFiles.h"

#include <cerrno>
#include <cstring>

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

// Call this straight after the failing call: a later library call may overwrite errno.
juce::String lastSystemError()
{
#if JUCE_WINDOWS
    return juce::String (std::strerror (errno));
#else
    return juce::String::fromUTF8 (std::strerror (errno));
#endif
}

juce::String whyNotARegularFile (const juce::File& file)
{
#if JUCE_WINDOWS
    // Folders are tested first: existsAsFile is false for them too, so they would be reported as
    // missing.
    if (file.isDirectory())
        return "is a folder, not a file";
    if (! file.existsAsFile())
        return "no such file";
    return {};
#else
    struct stat info;
    // stat follows symbolic links, so a link to a regular file passes.
    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT ? juce::String ("no such file") : "cannot be reached (" + lastSystemError() + ")";
    if (S_ISDIR (info.st_mode))
        return "is a folder, not a file";
    if (S_ISFIFO (info.st_mode))
        return "is a pipe, not a file (reading it could wait for ever)";
    if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
        return "is a device, not a file";
    if (S_ISSOCK (info.st_mode))
        return "is a socket, not a file";
    if (! S_ISREG (info.st_mode))
        return "is not a plain file";
    return {};
#endif
}

juce::String readSmallFile (const juce::File& file, juce::int64 largest, juce::MemoryBlock& bytes)
{
    if (const auto problem = whyNotARegularFile (file); problem.isNotEmpty())
        return problem;

    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return "cannot be opened (" + in.getStatus().getErrorMessage() + ")";

    // One byte more than allowed tells a file that is too large, whatever its size says.
    bytes.reset();
    juce::MemoryOutputStream into (bytes, false);
    // With a limit of 1048576, at most 1048577 bytes are read, and a count of 1048577 then fails
    // the size check below.
    const auto got = into.writeFromInputStream (in, largest + 1);
    into.flush();

    if (in.getStatus().failed())
        return "cannot be read (" + in.getStatus().getErrorMessage() + ")";
    if (got > largest)
        return "too large (more than " + juce::File::descriptionOfSizeInBytes (largest) + ")";

    bytes.setSize ((size_t) got);
    return {};
}
