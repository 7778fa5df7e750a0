/*
 * The constructor decides once whether settings go through the caller's properties file or through
 * a copy in memory, and records at most one problem for the app to show. It claims the lock first
 * and probes for writing only when no other copy holds it. The choice stays fixed for the object's
 * life, and the lock stays open until the destructor closes it.
 */
#include "standalone/SettingsKeeper.h"

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

SettingsKeeper::SettingsKeeper (juce::PropertiesFile* fileToUse)
    : file (fileToUse)
    , active (fileToUse)
{
    if (file == nullptr)
        return;

    const auto path = file->getFile().getFullPathName();

    if (! claimLock (file->getFile()))
    {
        // Copied before the switch, so the app finds the same values through settings(). A plain
        // PropertySet has no file behind it, so later changes stay in memory.
        memoryCopy.addAllPropertiesFrom (*file);
        active = &memoryCopy;
        problemTitle = "FerroWreck is already running";
        problemMessage =
            "Another copy of FerroWreck is using the settings file " + path.quoted()
            + ". This copy starts from the same settings but saves none of its changes (knobs, device, window),"
              " so neither copy overwrites what the other saves. Save a state from Options to keep this copy's sound.";
        return;
    }

    // A failed probe only sets the message: active still points to the file, and ownsFile() stays
    // true.
    if (const auto reason = whyNotWritable (file->getFile()); reason.isNotEmpty())
    {
        problemTitle = "Settings cannot be saved";
        problemMessage =
            "The settings file " + path.quoted() + " cannot be written: " + reason
            + ".\nThe knobs, the audio device and the window position will not be kept when the app closes."
              " Save a state from Options to keep the sound.";
    }
}

SettingsKeeper::~SettingsKeeper()
{
    // Closing lets go of the lock (as the system does when the app ends, however it ends).
#if JUCE_WINDOWS
    if (lockHandle != nullptr)
        CloseHandle (lockHandle);
#else
    // Zero is a valid descriptor, so only a negative value means that no lock is held.
    if (lockDescriptor >= 0)
        ::close (lockDescriptor);
#endif
}

bool SettingsKeeper::claimLock (const juce::File& settingsFile)
{
    // A lock file beside the settings file, held open (exclusively on Windows, with flock here).
    settingsFile.getParentDirectory().createDirectory();
    const auto lockFile = settingsFile.getSiblingFile (settingsFile.getFileName() + ".lock");

#if JUCE_WINDOWS
    // Share mode 0 makes a second open fail while this handle lives. OPEN_ALWAYS accepts a lock
    // file left by an earlier run: the open handle is the lock, not the file's existence.
    auto* handle = CreateFileW (lockFile.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_SHARING_VIOLATION;
    lockHandle = handle;
    return true;
#else
    // A flock lives as long as any descriptor of the same open, so O_CLOEXEC keeps a started
    // program from inheriting it and holding the lock after the app ends.
    lockDescriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockDescriptor < 0)
        return true;
    if (flock (lockDescriptor, LOCK_EX | LOCK_NB) == 0)
        return true;
    // Read errno before close, which may overwrite it.
    const bool heldElsewhere = errno == EWOULDBLOCK;
    ::close (lockDescriptor);
    lockDescriptor = -1;
    return ! heldElsewhere;
#endif
}

juce::String SettingsKeeper::whyNotWritable (const juce::File& target)
{
    const auto folder = target.getParentDirectory();

    if (target.isDirectory())
        return "it is a folder";

    if (! folder.isDirectory())
    {
        if (folder.existsAsFile())
            return "its folder " + folder.getFullPathName().quoted() + " is a file";
        if (const auto made = folder.createDirectory(); made.failed())
            return "its folder " + folder.getFullPathName().quoted() + " cannot be made (" + made.getErrorMessage()
                   + ")";
    }

    // A file made and removed beside it, as a save makes its temporary file.
    juce::TemporaryFile probe (target, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the probe is deleted, as Windows does not
        // delete a file that is still open.
        juce::FileOutputStream out (probe.getFile());
        if (out.failedToOpen())
            return "nothing can be written in " + folder.getFullPathName().quoted() + " ("
                   + out.getStatus().getErrorMessage() + ")";
    }
    probe.deleteTemporaryFile();
    return {};
}
