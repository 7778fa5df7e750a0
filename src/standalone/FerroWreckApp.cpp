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

#include "standalone/ChannelSafeDevices.h"
#include "standalone/CloseRequests.h"
#include "standalone/StoredState.h"

namespace
{
class FerroWreckApp : public juce::JUCEApplication,
                      private juce::Timer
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

    const juce::String getApplicationName() override           { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override        { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override                 { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        auto* settings = appProperties.getUserSettings();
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
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings, false, juce::String(), &noDeviceYet,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts> (channels, juce::numElementsInArray (channels)));

        auto& holder = *mainWindow->getPluginHolder();
        useChannelSafeDeviceTypes (holder.deviceManager, feedbackAlarm);

        if (settings != nullptr && savedDevice != nullptr)
            settings->setValue ("audioSetup", savedDevice.get());

        const auto problem = openStartupDevice (holder.deviceManager, channels[0].numIns, channels[0].numOuts,
                                                savedDevice.get());
        mainWindow->setVisible (true);
        quitOnCloseRequestsToHiddenWindows();
        quitOnTerminationSignals();

        if (problem.isNotEmpty())
            showDeviceProblem (problem);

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
            if (auto* settings = appProperties.getUserSettings())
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
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // Open dialogs are cancelled first; quitting is tried again once they have gone.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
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

        juce::AlertWindow::showAsync (options, [safeWindow = juce::Component::SafePointer<juce::StandaloneFilterWindow> (mainWindow.get())] (int button)
        {
            if (button == 1 && safeWindow != nullptr)
                safeWindow->getPluginHolder()->showAudioSettingsDialog();
        });
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::shared_ptr<FeedbackAlarm> feedbackAlarm = std::make_shared<FeedbackAlarm>();
    bool muteRequested = false;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new FerroWreckApp();
}
