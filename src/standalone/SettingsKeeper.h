#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// Decides where the app's settings go, so that nothing the user sets is lost without a word:
// - one copy of the app at a time owns the settings file (a lock held for the app's life); a second
//   copy starts from the same settings but keeps its changes in memory, so the two never overwrite
//   each other's saves, and says so;
// - a settings file that cannot be written (its folder cannot be made, is read-only, or HOME is
//   not a folder) is found at start-up and said once, with the system's reason.
class SettingsKeeper
{
public:
    explicit SettingsKeeper (juce::PropertiesFile* file);
    ~SettingsKeeper();

    // What the app reads and writes: the file, or a copy of it in memory.
    juce::PropertySet* settings() const noexcept { return active; }

    bool ownsFile() const noexcept { return active == file; }

    // A box to show once at start-up, or empty titles when all is well.
    juce::String problemTitle, problemMessage;

    // Why nothing can be written to `file`, or empty.
    static juce::String whyNotWritable (const juce::File& file);

private:
    // Held for the app's life; false only when another copy holds it (a lock that cannot be made
    // at all, in a read-only folder say, does not stop this copy saving: the file cannot be
    // written either, which is said on its own).
    bool claimLock (const juce::File& settingsFile);

    juce::PropertiesFile* file = nullptr;
#if JUCE_WINDOWS
    void* lockHandle = nullptr;
#else
    int lockDescriptor = -1;
#endif
    juce::PropertySet memoryCopy;
    juce::PropertySet* active = nullptr;
};
