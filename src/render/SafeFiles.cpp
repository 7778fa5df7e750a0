/*
 * Writes a file under a hidden temporary name beside its destination and gives it the
 * destination's name only once its bytes have been flushed. An OutputFile is used in order: open,
 * write through stream, optionally startWriteback, then commit; its destructor deletes the
 * temporary unless commit succeeded. A stream remembers its first failure, so an early write error
 * still stops a later commit. While an OutputFile lives, its temporary's path sits in a
 * process-wide registry that the signal clean-up reads without locks. The temporary's name carries
 * machine and process id, which removeStaleTemporaries parses to find files whose process has
 * gone.
 */
#include "render/SafeFiles.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#if JUCE_WINDOWS
#include <windows.h>
#include <process.h>
#else
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
constexpr const char* temporaryTag = ".ferrowreck-";
constexpr const char* temporaryEnd = ".part";
constexpr int bufferSize = 1 << 18;  // big writes: a render's output goes out in few system calls

// The machine is part of the name because a process id means something only on the machine that
// issued it: in a folder shared between two, the other's live files must not look stale here.
juce::String thisMachine()
{
    // Only characters that are safe in a file name, and no dashes (they separate the fields).
    auto name = juce::SystemStats::getComputerName().retainCharacters ("abcdefghijklmnopqrstuvwxyz"
                                                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    // "studio-1" becomes "studio1"; a name with none of these characters left falls back to
    // "host", so the field is not empty.
    return name.isEmpty() ? juce::String ("host") : name.substring (0, 32);
}

int thisProcess()
{
#if JUCE_WINDOWS
    return _getpid();
#else
    return (int) getpid();
#endif
}

// True only when the system says that no such process exists; a doubtful answer counts as running.
// An id since reused by another program therefore keeps a stale file rather than risking a live
// one.
bool processIsGone (int pid)
{
#if JUCE_WINDOWS
    auto* handle = OpenProcess (SYNCHRONIZE, FALSE, (DWORD) pid);
    // A process that exists but may not be opened fails with another code, such as access denied,
    // and counts as running.
    if (handle == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER;
    // A process object can outlive its process while someone holds a handle to it, so opening it
    // proves nothing; it is signalled once the process has ended, and the zero timeout only polls.
    const bool gone = WaitForSingleObject (handle, 0) == WAIT_OBJECT_0;
    CloseHandle (handle);
    return gone;
#else
    // Signal 0 delivers nothing and only tests for existence. EPERM means the process is there
    // under another user, so ESRCH alone counts as gone.
    return kill ((pid_t) pid, 0) != 0 && errno == ESRCH;
#endif
}

// Temporary files being written, for a signal handler that has to remove them at once. Slots are
// claimed and released with atomics only; the handler reads the paths and unlinks them.
constexpr int registrySlots = 256;
constexpr int longestRegisteredPath = 4096;

struct Registry
{
    // A slot goes 0, 1, 2 and back to 0. Its path may be changed only by the thread that moved it
    // from 0 to 1.
    std::array<std::atomic<int>, registrySlots> state {};  // 0 free, 1 being filled, 2 in use
    char paths[registrySlots][longestRegisteredPath] {};
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// Returns the claimed slot, for releaseTemporary, or -1 when the path is too long or no slot is
// free; the output is then written all the same, just unregistered.
int registerTemporary (const juce::File& file)
{
    const auto path = file.getFullPathName().toRawUTF8();
    const auto length = std::strlen (path);
    // The terminating zero needs a byte too, so 4095 bytes is the longest path that fits.
    if (length >= (size_t) longestRegisteredPath)
        return -1;

    auto& r = registry();
    for (int i = 0; i < registrySlots; ++i)
    {
        int expected = 0;
        // The exchange succeeds for one thread only, so two outputs opened at once cannot fill the
        // same slot.
        if (r.state[(size_t) i].compare_exchange_strong (expected, 1))
        {
            std::memcpy (r.paths[i], path, length + 1);
            // Stored after the copy, so whoever reads 2 also sees the whole path with its
            // terminator.
            r.state[(size_t) i].store (2);
            return i;
        }
    }
    return -1;  // more outputs at once than slots: only the first signal's clean-up covers it
}

void releaseTemporary (int slot)
{
    if (slot >= 0)
        registry().state[(size_t) slot].store (0);
}
}  // namespace

std::optional<FileIdentity> identifyFile (const juce::File& file)
{
#if JUCE_WINDOWS
    if (! file.exists())
        return std::nullopt;
    FileIdentity identity;
    // Lower case, so that spellings differing only in case compare as the same file.
    identity.path = file.getLinkedTarget().getFullPathName().toLowerCase();
    return identity;
#else
    struct stat info;
    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;
    FileIdentity identity;
    // The path stays empty here, so comparing two identities comes down to device and inode.
    identity.device = (juce::uint64) info.st_dev;
    identity.inode = (juce::uint64) info.st_ino;
    return identity;
#endif
}

juce::String realLocation (const juce::File& file)
{
    const auto folder = file.getParentDirectory();
#if JUCE_WINDOWS
    // Only the folder is resolved: the file itself may not exist yet, and a link in the last place
    // keeps its own name.
    return folder.getLinkedTarget().getChildFile (file.getFileName()).getFullPathName().toLowerCase();
#else
    if (char* resolved = realpath (folder.getFullPathName().toRawUTF8(), nullptr))
    {
        auto location = juce::String::fromUTF8 (resolved);
        std::free (resolved);
        // The root already ends in a slash: "/" gives "/mix.wav", while "/data/out" gives
        // "/data/out/mix.wav".
        return (location == "/" ? location : location + "/") + file.getFileName();
    }
    return file.getFullPathName();
#endif
}

//==============================================================================
#if JUCE_WINDOWS
class OutputFile::Stream final : public juce::OutputStream
{
public:
    explicit Stream (const juce::File& file)
        : out (std::make_unique<juce::FileOutputStream> (file))
    {
        if (out->failedToOpen())
            problem = out->getStatus().getErrorMessage();
    }

    bool failedToOpen() const { return out == nullptr || out->failedToOpen(); }
    juce::String error() const { return problem; }
    bool failed() const { return problem.isNotEmpty(); }

    bool sync()
    {
        if (out != nullptr)
        {
            out->flush();
            note();
        }
        return ! failed();
    }

    void startWriteback() { flush(); }

    // Windows moves no file that is still open.
    void close()
    {
        sync();
        out.reset();
    }

    void flush() override
    {
        if (out != nullptr)
        {
            out->flush();
            note();
        }
    }
    bool setPosition (juce::int64 position) override { return out != nullptr && out->setPosition (position); }
    juce::int64 getPosition() override { return out != nullptr ? out->getPosition() : 0; }

    bool write (const void* data, size_t numBytes) override
    {
        const bool ok = out != nullptr && out->write (data, numBytes);
        note();
        return ok && ! failed();
    }

private:
    // Keeps the first failure's text; later ones, often mere consequences of it, do not overwrite
    // it.
    void note()
    {
        if (problem.isEmpty() && out != nullptr && out->getStatus().failed())
            problem = out->getStatus().getErrorMessage();
    }

    std::unique_ptr<juce::FileOutputStream> out;
    juce::String problem;
};
#else
// A file written through its descriptor, created new, with a large buffer, keeping errno's text for
// the first failure (a full disk reports its reason only on the write after a short one).
class OutputFile::Stream final : public juce::OutputStream
{
public:
    explicit Stream (const juce::File& file)
    {
        // O_EXCL makes the open fail if the name is taken, even by a symbolic link, instead of
        // writing into what is there. O_CLOEXEC keeps the descriptor out of programs this process
        // starts.
        descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0)
            problem = lastSystemError();
        buffer.malloc ((size_t) bufferSize);
    }

    ~Stream() override { close(); }

    bool failedToOpen() const { return descriptor < 0; }
    juce::String error() const { return problem; }
    bool failed() const { return problem.isNotEmpty(); }

    bool sync()
    {
        // fsync covers only what the system has been handed, so the buffer has to go out first.
        if (! drain())
            return false;
        if (fsync (descriptor) != 0)
            return fail();
        return true;
    }

    void startWriteback()
    {
        if (drain() && descriptor >= 0)
            sync_file_range (descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: fsync still decides
    }

    void close()
    {
        if (descriptor >= 0)
        {
            drain();
            if (::close (descriptor) != 0 && problem.isEmpty())
                problem = lastSystemError();
            // Makes a second close do nothing: commit closes the stream, and the destructor calls
            // close again.
            descriptor = -1;
        }
    }

    void flush() override { drain(); }

    juce::int64 getPosition() override { return position + (juce::int64) buffered; }

    bool setPosition (juce::int64 newPosition) override
    {
        // Buffered bytes belong at the old position, so they must be written before the seek moves
        // it.
        if (! drain())
            return false;
        if (lseek (descriptor, (off_t) newPosition, SEEK_SET) < 0)
            return fail();
        position = newPosition;
        return true;
    }

    bool write (const void* data, size_t numBytes) override
    {
        if (failed() || descriptor < 0)
            return false;

        // With 200000 bytes buffered, another 100000 would pass 262144, so the buffer is written
        // out first and then holds just the new 100000.
        if (buffered + numBytes > (size_t) bufferSize && ! drain())
            return false;

        // A block this large skips the buffer. Order is kept, because anything buffered would have
        // pushed the sum over the limit and been drained above.
        if (numBytes >= (size_t) bufferSize)
            return writeAll (static_cast<const char*> (data), numBytes);

        std::memcpy (buffer + buffered, data, numBytes);
        buffered += numBytes;
        return true;
    }

private:
    bool fail()
    {
        if (problem.isEmpty())
            problem = lastSystemError();
        return false;
    }

    bool drain()
    {
        if (buffered == 0)
            return ! failed();
        const bool ok = writeAll (buffer, buffered);
        // Emptied after a failure as well: the bytes are dropped, and the remembered problem makes
        // later writes and the commit fail.
        buffered = 0;
        return ok;
    }

    // One system call may take only part of the data, so this loops until all of it is out, moving
    // position by what was really written.
    bool writeAll (const char* data, size_t numBytes)
    {
        if (failed() || descriptor < 0)
            return false;

        while (numBytes > 0)
        {
            const auto written = ::write (descriptor, data, numBytes);
            if (written < 0)
            {
                if (errno == EINTR)
                    continue;
                return fail();
            }
            if (written == 0)
            {
                // A write that returns 0 sets no errno, so one is supplied; otherwise the message
                // would carry some older error, and looping on could go on for ever.
                errno = ENOSPC;
                return fail();
            }
            data += written;
            numBytes -= (size_t) written;
            position += written;
        }
        return true;
    }

    int descriptor = -1;
    juce::HeapBlock<char> buffer;
    size_t buffered = 0;
    // Where the descriptor stands, without the bytes still buffered; getPosition adds those.
    juce::int64 position = 0;
    juce::String problem;
};
#endif

juce::File OutputFile::temporaryFor (const juce::File& destination)
{
    static std::atomic<int> counter { 0 };
    // Long names are shortened: the temporary must fit where the destination fits.
    const auto name = destination.getFileName().substring (0, 160);
    // The first temporary for "mix.wav" from process 4242 on "studio1" is
    // ".mix.wav.ferrowreck-studio1-4242-1.part". The counter keeps two outputs of one process
    // apart, even for the same destination.
    return destination.getSiblingFile ("." + name + temporaryTag + thisMachine() + "-" + juce::String (thisProcess())
                                       + "-" + juce::String (++counter) + temporaryEnd);
}

OutputFile::OutputFile (const juce::File& destinationToUse)
    : destination (destinationToUse)
    , temporary (temporaryFor (destinationToUse))
{
}

OutputFile::~OutputFile()
{
    // The stream closes first, since Windows may refuse to delete an open file. The slot is
    // released last, so a signal arriving before the deletion still finds the path.
    out.reset();
    if (! committed)
        temporary.deleteFile();
    releaseTemporary (registrySlot);
}

juce::String OutputFile::open()
{
    // Registered before the file is created, so there is no moment when it exists but a signal
    // handler cannot find it.
    registrySlot = registerTemporary (temporary);
    out = std::make_unique<Stream> (temporary);

    if (out->failedToOpen())
        return "cannot write into " + destination.getParentDirectory().getFullPathName().quoted() + " (" + out->error()
               + ")";
    return {};
}

juce::OutputStream& OutputFile::stream()
{
    jassert (out != nullptr);
    return *out;
}

juce::String OutputFile::writeError() const
{
    return out == nullptr ? juce::String() : out->error();
}

// On an error the temporary stays where it is until the destructor deletes it.
juce::String OutputFile::commit (bool overwrite)
{
    jassert (out != nullptr);

    // On disk before it takes the destination's name, so a crash never leaves a short file there.
    if (! out->sync())
        return "cannot be written (" + out->error() + ")";
    out->close();
    // Closing can itself report a failed write, so the problem is looked at once more before the
    // move.
    if (out->failed())
        return "cannot be written (" + out->error() + ")";

    if (destination.isDirectory())
        return "is a folder; only files are replaced";

#if JUCE_WINDOWS
    const auto from = temporary.getFullPathName().toWideCharPointer();
    const auto to = destination.getFullPathName().toWideCharPointer();
    if (! MoveFileExW (from, to, overwrite ? MOVEFILE_REPLACE_EXISTING : 0))
    {
        const auto code = GetLastError();
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
            return "already exists (--overwrite replaces it)";
        return "cannot be put in place (error " + juce::String ((int) code) + ")";
    }
#else
    const auto from = temporary.getFullPathName();
    const auto to = destination.getFullPathName();

    if (overwrite)
    {
        // rename replaces in one step: other programs see the old file or the whole new one, never
        // a gap.
        if (::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
            return "cannot be put in place (" + lastSystemError() + ")";
    }
    else
    {
        // A new name that fails when the name exists: a hard link, or where a file system has none
        // (FAT, some network shares) a rename that refuses to replace.
        if (::link (from.toRawUTF8(), to.toRawUTF8()) == 0)
        {
            ::unlink (from.toRawUTF8());
        }
        else if (errno == EEXIST)
        {
            return "already exists (--overwrite replaces it)";
        }
        else if (::renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) != 0)
        {
            if (errno == EEXIST)
                return "already exists (--overwrite replaces it)";
            // EINVAL and ENOSYS mean that the file system or kernel cannot do a rename that
            // refuses to replace; any other error is a real failure.
            if (errno != EINVAL && errno != ENOSYS)
                return "cannot be put in place (" + lastSystemError() + ")";

            // Neither exists here: the last check is as close to the move as it gets.
            if (destination.exists())
                return "already exists (--overwrite replaces it)";
            if (::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
                return "cannot be put in place (" + lastSystemError() + ")";
        }
    }
#endif

    // From here the destructor no longer deletes the temporary's path.
    committed = true;
    return {};
}

void OutputFile::startWriteback()
{
    if (out != nullptr)
        out->startWriteback();
}

int removeStaleTemporaries (const juce::File& folder)
{
    const auto prefix = juce::String (temporaryTag) + thisMachine() + "-";
    int removed = 0;

    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, false, "*" + juce::String (temporaryEnd), juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName();
        // The last occurrence, because the destination's own name comes earlier and might contain
        // the same text.
        const int at = name.lastIndexOf (prefix);
        if (! name.startsWithChar ('.') || at < 0)
            continue;

        // For ".mix.wav.ferrowreck-studio1-4242-1.part" this leaves "4242-1", and the part before
        // the dash is the process id, 4242.
        const auto fields = name.substring (at + prefix.length()).upToFirstOccurrenceOf (temporaryEnd, false, false);
        const auto pid = fields.upToFirstOccurrenceOf ("-", false, false);
        // An empty text passes containsOnly, hence the second test.
        if (! pid.containsOnly ("0123456789") || pid.isEmpty())
            continue;

        // This process's own temporaries are passed over, since they may still be being written.
        if (pid.getIntValue() != thisProcess() && processIsGone (pid.getIntValue()) && entry.getFile().deleteFile())
            ++removed;
    }

    return removed;
}

void removeTemporariesInFlight() noexcept
{
    auto& r = registry();
    for (int i = 0; i < registrySlots; ++i)
        if (r.state[(size_t) i].load() == 2)
#if JUCE_WINDOWS
            DeleteFileA (r.paths[i]);
#else
            ::unlink (r.paths[i]);
#endif
}

juce::String writeFileSafely (const juce::File& file, const juce::MemoryBlock& bytes, bool overwrite)
{
    const auto name = file.getFullPathName().quoted();
    const auto folder = file.getParentDirectory();

    if (file.isDirectory())
        return name + ": is a folder; only files are replaced";
    // Checked early to fail before anything is written; commit checks again, because the file can
    // appear in between.
    if (! overwrite && file.exists())
        return name + ": already exists (--overwrite replaces it)";
    if (! folder.isDirectory())
        return name + ": folder " + folder.getFullPathName().quoted()
               + (folder.exists() ? " is not a folder" : " does not exist");

    OutputFile output (file);
    // From here each early return destroys output, which removes the temporary.
    if (const auto error = output.open(); error.isNotEmpty())
        return name + ": " + error;

    if (! output.stream().write (bytes.getData(), bytes.getSize()))
        return name + ": cannot be written (" + output.writeError() + ")";

    if (const auto error = output.commit (overwrite); error.isNotEmpty())
        return name + ": " + error;

    return {};
}
