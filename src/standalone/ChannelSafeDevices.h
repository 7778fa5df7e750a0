#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include "standalone/FeedbackGuard.h"

#include <memory>
#include <vector>

// Audio devices that hand their callback exactly the channels they report active.
//
// Some devices call back with fewer channels than getActiveInputChannels() reports: JUCE's ALSA
// device, asked for one input on a PCM whose minimum is two (the "jack" PCM of libasound2-plugins,
// many hw: devices), reports two active inputs and calls back with one. JUCE's standalone wrapper
// sizes its channel arrays from the active counts and would read a second input pointer that is not
// there. ChannelSafeDevice stands between such a device and its callback: when the counts differ it
// passes silence for a missing input and a scratch buffer for a missing output, so the callback
// only ever touches memory it was given. When they agree (nearly always) it passes the device's
// own pointers straight on.
//
// A setup with one output (the app's default) on a device that has two or more plays on both sides:
// the device opens its first two outputs, the app is told of the first, and the first is copied to
// the second. Headphones and stereo speakers hear the effect on both ears; two outputs chosen stay
// stereo.
//
// It also guards against feedback loops (FeedbackGuard): nothing beyond full scale reaches the
// device, and an input recognised as the app's own output coming back is replaced by silence and
// raises the alarm, when one is given.
class ChannelSafeDevice final : public juce::AudioIODevice, private juce::AudioIODeviceCallback
{
public:
    ChannelSafeDevice (std::unique_ptr<juce::AudioIODevice> deviceToWrap, const juce::String& wrappedTypeName,
                       std::shared_ptr<FeedbackAlarm> feedbackAlarm = {});
    ~ChannelSafeDevice() override;

    juce::AudioIODevice& getWrappedDevice() const noexcept { return *device; }

    juce::StringArray getOutputChannelNames() override { return device->getOutputChannelNames(); }
    juce::StringArray getInputChannelNames() override { return device->getInputChannelNames(); }
    juce::Array<double> getAvailableSampleRates() override { return device->getAvailableSampleRates(); }
    juce::Array<int> getAvailableBufferSizes() override { return device->getAvailableBufferSizes(); }
    int getDefaultBufferSize() override { return device->getDefaultBufferSize(); }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                       int bufferSizeSamples) override;

    void close() override { device->close(); }
    bool isOpen() override { return device->isOpen(); }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return device->isPlaying(); }
    juce::String getLastError() override { return device->getLastError(); }
    int getCurrentBufferSizeSamples() override { return device->getCurrentBufferSizeSamples(); }
    double getCurrentSampleRate() override { return device->getCurrentSampleRate(); }
    int getCurrentBitDepth() override { return device->getCurrentBitDepth(); }
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override { return device->getActiveInputChannels(); }
    int getOutputLatencyInSamples() override { return device->getOutputLatencyInSamples(); }
    int getInputLatencyInSamples() override { return device->getInputLatencyInSamples(); }
    bool hasControlPanel() const override { return device->hasControlPanel(); }
    bool showControlPanel() override { return device->showControlPanel(); }
    bool setAudioPreprocessingEnabled (bool enabled) override { return device->setAudioPreprocessingEnabled (enabled); }
    int getXRunCount() const noexcept override { return device->getXRunCount(); }

private:
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override;
    void callInPieces (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples,
                       const juce::AudioIODeviceCallbackContext& context, bool silentInputs);
    void audioDeviceError (const juce::String& message) override;

    std::unique_ptr<juce::AudioIODevice> device;
    juce::AudioIODeviceCallback* client = nullptr;

    // Sized when the device starts, so the audio thread allocates nothing.
    int activeInputs = 0, activeOutputs = 0;
    bool monoOnBothSides = false;  // channel 0 opened with channel 1 beside it, which copies it
    juce::AudioBuffer<float> silence, scratch;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;

    FeedbackGuard guard;
    std::shared_ptr<FeedbackAlarm> alarm;
};

// A device type whose devices are ChannelSafeDevices; everything else is the wrapped type's.
class ChannelSafeDeviceType final : public juce::AudioIODeviceType, private juce::AudioIODeviceType::Listener
{
public:
    ChannelSafeDeviceType (std::unique_ptr<juce::AudioIODeviceType> typeToWrap,
                           std::shared_ptr<FeedbackAlarm> feedbackAlarm = {});
    ~ChannelSafeDeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return type->getDeviceNames (wantInputNames);
    }
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return type->hasSeparateInputsAndOutputs(); }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    // JACK: the last scan found nothing to listen to but monitors of what plays (see JackPorts.h).
    bool lacksSafeInput() const
    {
        return getTypeName() == "JACK" && defaultInput.isEmpty() && defaultOutput.isNotEmpty();
    }

private:
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    std::unique_ptr<juce::AudioIODeviceType> type;
    std::shared_ptr<FeedbackAlarm> alarm;
    juce::String defaultInput, defaultOutput;  // JACK: the clients chosen at the last scan
};

// Replaces every device type of the manager with its channel-safe wrapper, in the same order and
// under the same names (so stored setups still name them); their devices raise the alarm given on a
// feedback loop. Call it while no device is open.
void useChannelSafeDeviceTypes (juce::AudioDeviceManager& manager, std::shared_ptr<FeedbackAlarm> feedbackAlarm = {});

// Opens the app's device at start-up: the one the user saved, else JACK when a JACK server runs,
// else the system's default device (ALSA's "default" on Linux). Returns what went wrong, for the
// user, or nothing when the device opened as asked.
juce::String openStartupDevice (juce::AudioDeviceManager& manager, int numInputChannels, int numOutputChannels,
                                const juce::XmlElement* savedSetup);
