#include "standalone/SettingsKeeper.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <unistd.h>
#endif

SettingsKeeper::SettingsKeeper (juce::PropertiesFile* fileToUse) : file (fileToUse), active (fileToUse)
{
    if (file == nullptr)
        return;

    const auto path = file->getFile().getFullPathName();

    if (! claimLock (file->getFile()))
    {
        memoryCopy.addAllPropertiesFrom (*file);
        active = &memoryCopy;
        problemTitle = "FerroWreck is already running";
        problemMessage = "Another copy of FerroWreck is using the settings file " + path.quoted()
                       + ". This copy starts from the same settings but saves none of its changes (knobs, device, window),"
                         " so neither copy overwrites what the other saves. Save a state from Options to keep this copy's sound.";
        return;
    }

    if (const auto reason = whyNotWritable (file->getFile()); reason.isNotEmpty())
    {
        problemTitle = "Settings cannot be saved";
        problemMessage = "The settings file " + path.quoted() + " cannot be written: " + reason
                       + ".\nThe knobs, the audio device and the window position will not be kept when the app closes."
                         " Save a state from Options to keep the sound.";
    }
}

SettingsKeeper::~SettingsKeeper()
{
#if JUCE_WINDOWS
    if (lock != nullptr)
        lock->exit();
#else
    if (lockDescriptor >= 0)
        ::close (lockDescriptor);  // releases the lock
#endif
}

bool SettingsKeeper::claimLock (const juce::File& settingsFile)
{
#if JUCE_WINDOWS
    // A named mutex, named after the file itself: copies with other settings files do not meet.
    lock = std::make_unique<juce::InterProcessLock> ("FerroWreck-settings-"
                                                     + juce::String::toHexString (settingsFile.getFullPathName().hashCode64()));
    if (lock->enter (0))
        return true;
    lock.reset();
    return false;
#else
    // A lock file beside the settings file; the kernel lets go of it when the app ends, however.
    settingsFile.getParentDirectory().createDirectory();
    const auto lockFile = settingsFile.getSiblingFile (settingsFile.getFileName() + ".lock");
    lockDescriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockDescriptor < 0)
        return true;
    if (flock (lockDescriptor, LOCK_EX | LOCK_NB) == 0)
        return true;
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
            return "its folder " + folder.getFullPathName().quoted() + " cannot be made (" + made.getErrorMessage() + ")";
    }

    // A file made and removed beside it, as a save makes its temporary file.
    juce::TemporaryFile probe (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (probe.getFile());
        if (out.failedToOpen())
            return "nothing can be written in " + folder.getFullPathName().quoted() + " (" + out.getStatus().getErrorMessage() + ")";
    }
    probe.deleteTemporaryFile();
    return {};
}
