// The standalone app: JUCE's standalone application, with two steps added around the window (and
// with it the plugin holder):
// - before it, a stored "filterState" that JUCE's decoder cannot take safely is set aside, so a
//   damaged settings file starts the app at its defaults instead of crashing it;
// - after it, the audio devices are JUCE's own wrapped so that a device can never hand the app
//   fewer channels than it reports, and the device is opened: the saved one, else JACK when a JACK
//   server runs, else the system default, with a message (and the device dialog) when that fails;
//   and on Windows a close request to any of the app's windows, hidden ones too, quits it, and on
//   Linux SIGTERM, SIGINT and SIGHUP quit it as its close button does; the devices never play
//   beyond full scale, and a feedback loop they hear mutes the input.
// Everything else is as in JUCE's own StandaloneFilterApp: the same settings file, window, channel
// configurations and quit handling.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "files/PlainFiles.h"
#include "processor/PluginProcessor.h"
#include "standalone/ChannelSafeDevices.h"
#include "standalone/CloseRequests.h"
#include "standalone/SettingsKeeper.h"
#include "standalone/StoredState.h"

namespace
{
// JUCE's window with one change to its Options menu: "Load a saved state..." refuses a file that is
// not a FerroWreck state with a box that says so (JUCE's own load passes it on, and the processor
// ignores it without a word, so the user would think it loaded), and never waits on a pipe.
class FerroWreckWindow final : public juce::StandaloneFilterWindow
{
public:
    using StandaloneFilterWindow::StandaloneFilterWindow;

private:
    void buttonClicked (juce::Button*) override
    {
        juce::PopupMenu m;
        m.addItem (1, TRANS ("Audio/MIDI Settings..."));
        m.addSeparator();
        m.addItem (2, TRANS ("Save current state..."));
        m.addItem (3, TRANS ("Load a saved state..."));
        m.addSeparator();
        m.addItem (4, TRANS ("Reset to default state"));

        m.showMenuAsync (juce::PopupMenu::Options(),
                         [safeThis = juce::Component::SafePointer<FerroWreckWindow> (this)] (int result)
                         {
                             if (safeThis == nullptr || result == 0)
                                 return;
                             if (result == 3)
                                 safeThis->askUserToLoadState();
                             else
                                 safeThis->handleMenuResult (result);
                         });
    }

    void askUserToLoadState()
    {
        auto* settings = pluginHolder->settings.get();
        auto start = settings != nullptr ? juce::File (settings->getValue ("lastStateFile")) : juce::File();
        if (start == juce::File())
            start = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

        stateChooser = std::make_unique<juce::FileChooser> (TRANS ("Load a saved state"), start);
        stateChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                   [this] (const juce::FileChooser& chooser)
                                   {
                                       const auto file = chooser.getResult();
                                       if (file == juce::File())
                                           return;

                                       if (auto* stored = pluginHolder->settings.get())
                                           stored->setValue ("lastStateFile", file.getFullPathName());

                                       if (const auto problem = loadState (file); problem.isNotEmpty())
                                           juce::AlertWindow::showMessageBoxAsync (
                                               juce::MessageBoxIconType::WarningIcon, TRANS ("Error whilst loading"),
                                               problem);
                                   });
    }

    // Returns the box's message when the file is not taken; the processor is then left as it was.
    juce::String loadState (const juce::File& file)
    {
        const auto couldNotRead = TRANS ("Couldn't read from the specified file!");

        juce::MemoryBlock data;
        const auto problem = readSmallFile (file, largestStateFile, data);
        const bool tooLarge = problem.startsWith ("too large");
        if (problem.isNotEmpty() && ! tooLarge)
            return couldNotRead;

        auto* processor = dynamic_cast<FerroWreckAudioProcessor*> (pluginHolder->processor.get());
        if (processor == nullptr)
            return couldNotRead;

        if (tooLarge || ! processor->loadState (data.getData(), (int) data.getSize()))
            return file.getFullPathName().quoted() + (data.isEmpty() ? " is empty" : " is not a FerroWreck state")
                   + " (states are saved by Options > Save current state... or by a host), so nothing was changed.";
        return {};
    }

    std::unique_ptr<juce::FileChooser> stateChooser;
};

class FerroWreckApp : public juce::JUCEApplication, private juce::Timer, private juce::ChangeListener
{
public:
    FerroWreckApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#else
        options.folderName = "";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override
    {
        return juce::CharPointer_UTF8 (JucePlugin_Name);
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        keeper = std::make_unique<SettingsKeeper> (appProperties.getUserSettings());
        auto* settings = keeper->settings();
        std::unique_ptr<juce::XmlElement> savedDevice;

        if (settings != nullptr)
        {
            setAsideUnreadableStoredState (*settings);

            // The window's holder would open the saved device (or the default) with JUCE's own
            // device types at once. It is given a device name that no device has instead, so
            // nothing opens until the types are the channel-safe ones.
            savedDevice = settings->getXmlValue ("audioSetup");
            settings->removeValue ("audioSetup");
        }

        createWindowManagerAtoms();

        juce::AudioDeviceManager::AudioDeviceSetup noDeviceYet;
        noDeviceYet.inputDeviceName = noDeviceYet.outputDeviceName = "FerroWreck: no device yet";

        // The app's own channel limits, not the plugin formats' (which open in stereo): one input
        // and one output unless the device dialog asks for two.
        juce::StandalonePluginHolder::PluginInOuts channels[] = { { 1, 1 }, { 2, 2 } };
        mainWindow = std::make_unique<FerroWreckWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId), settings,
            false, juce::String(), &noDeviceYet,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts> (channels, juce::numElementsInArray (channels)));

        auto& holder = *mainWindow->getPluginHolder();
        useChannelSafeDeviceTypes (holder.deviceManager, feedbackAlarm);

        if (settings != nullptr && savedDevice != nullptr)
            settings->setValue ("audioSetup", savedDevice.get());

        const auto problem =
            openStartupDevice (holder.deviceManager, channels[0].numIns, channels[0].numOuts, savedDevice.get());
        mainWindow->setVisible (true);
        quitOnCloseRequestsToHiddenWindows();
        quitOnTerminationSignals();

        if (problem.isNotEmpty())
            showDeviceProblem (problem);
        if (keeper->problemTitle.isNotEmpty())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, keeper->problemTitle,
                                                    keeper->problemMessage, {}, mainWindow.get());

        // A device chosen from here on is saved at once, not only at quit.
        holder.deviceManager.addChangeListener (this);
        startTimer (100);
    }

    void shutdown() override
    {
        stopTimer();

        // Everything the window saves as it goes is written to disk before it goes: tearing down
        // the audio device can crash inside the sound server's JACK library (seen with PipeWire's,
        // which calls back into a device being deleted), and the settings must not go with it.
        if (mainWindow != nullptr)
        {
            mainWindow->getPluginHolder()->deviceManager.removeChangeListener (this);

            if (auto* settings = keeper->settings())
            {
                settings->setValue ("windowX", mainWindow->getX());
                settings->setValue ("windowY", mainWindow->getY());
            }

            mainWindow->pluginHolder->savePluginState();
            mainWindow->pluginHolder->saveAudioDeviceState();
            appProperties.saveIfNeeded();
        }

        mainWindow = nullptr;
        appProperties.saveIfNeeded();
        keeper = nullptr;
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // Open dialogs are cancelled first; quitting is tried again once they have gone.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        }
        else
        {
            quit();
        }
    }

private:
    // A feedback loop heard on the audio thread mutes the input the way the window's own switch does
    // (its yellow bar then says "Audio input is muted to avoid feedback loop"). The alarm is lowered
    // a tick later, once the mute has reached the audio thread, and the device passes input again
    // (silent now); a loop still there when the user unmutes trips it again.
    void timerCallback() override
    {
        // The plugin state and the mute switch go into the settings as they change (each a no-op
        // when nothing did); the settings file is written 3 s after the latest change, so a crash
        // or a power cut loses at most those seconds, not the whole session.
        if (++ticksSinceSave >= 5 && mainWindow != nullptr)
        {
            ticksSinceSave = 0;
            auto* holder = mainWindow->getPluginHolder();
            holder->savePluginState();
            if (auto* settings = keeper->settings())
                settings->setValue ("shouldMuteInput", (bool) holder->getMuteInputValue().getValue());
        }

        if (muteRequested)
        {
            muteRequested = false;
            feedbackAlarm->raised.store (false, std::memory_order_release);
        }
        else if (feedbackAlarm->raised.load (std::memory_order_acquire) && mainWindow != nullptr)
        {
            mainWindow->getPluginHolder()->getMuteInputValue().setValue (true);
            muteRequested = true;
        }
    }

    // Says what went wrong with the audio device and offers the device dialog; the app runs on.
    void showDeviceProblem (const juce::String& problem)
    {
        const auto options = juce::MessageBoxOptions()
                                 .withIconType (juce::MessageBoxIconType::WarningIcon)
                                 .withTitle ("Audio device")
                                 .withMessage (problem + "\nChoose a device in Options > Audio/MIDI Settings.")
                                 .withButton ("Audio/MIDI Settings...")
                                 .withButton ("Close")
                                 .withAssociatedComponent (mainWindow.get());

        juce::AlertWindow::showAsync (
            options,
            [safeWindow = juce::Component::SafePointer<juce::StandaloneFilterWindow> (mainWindow.get())] (int button)
            {
                if (button == 1 && safeWindow != nullptr)
                    safeWindow->getPluginHolder()->showAudioSettingsDialog();
            });
    }

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        if (mainWindow != nullptr)
            mainWindow->getPluginHolder()->saveAudioDeviceState();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<SettingsKeeper> keeper;
    std::unique_ptr<FerroWreckWindow> mainWindow;
    int ticksSinceSave = 0;
    std::shared_ptr<FeedbackAlarm> feedbackAlarm = std::make_shared<FeedbackAlarm>();
    bool muteRequested = false;
};
}  // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new FerroWreckApp();
}
