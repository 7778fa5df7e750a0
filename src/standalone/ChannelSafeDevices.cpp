#include "standalone/ChannelSafeDevices.h"

#include "standalone/JackPorts.h"

namespace
{
constexpr int jackCallbackGraceMilliseconds = 50;

// The client name JUCE's JACK device registers (the plugin's name).
#ifdef JucePlugin_Name
const char* const ownJackClientName = JucePlugin_Name;
#else
const char* const ownJackClientName = "FerroWreck";
#endif
}  // namespace

ChannelSafeDevice::ChannelSafeDevice (std::unique_ptr<juce::AudioIODevice> deviceToWrap,
                                      const juce::String& wrappedTypeName, std::shared_ptr<FeedbackAlarm> feedbackAlarm)
    : juce::AudioIODevice (deviceToWrap->getName(), wrappedTypeName)
    , device (std::move (deviceToWrap))
    , alarm (std::move (feedbackAlarm))
{
}

ChannelSafeDevice::~ChannelSafeDevice()
{
    stop();

    // A JACK client's callbacks can still be on their way when it is deactivated: PipeWire's JACK
    // delivered a port-connect callback into JUCE's device after it had been deleted (a crash on
    // about one quit in six). The device is closed first (which deactivates the client and clears
    // its callbacks) and deleted only once whatever was already under way has run.
    if (getTypeName() == "JACK" && device != nullptr)
    {
        device->close();
        juce::Thread::sleep (jackCallbackGraceMilliseconds);
    }
}

juce::String ChannelSafeDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                      double sampleRate, int bufferSizeSamples)
{
    juce::BigInteger outputs (outputChannels);
    monoOnBothSides =
        outputChannels.countNumberOfSetBits() == 1 && outputChannels[0] && device->getOutputChannelNames().size() >= 2;

    if (monoOnBothSides)
        outputs.setBit (1);

    const auto error = device->open (inputChannels, outputs, sampleRate, bufferSizeSamples);

    // A device that could not give the second output plays the first alone.
    if (error.isEmpty() && monoOnBothSides && ! device->getActiveOutputChannels()[1])
        monoOnBothSides = false;

    return error;
}

juce::BigInteger ChannelSafeDevice::getActiveOutputChannels() const
{
    auto active = device->getActiveOutputChannels();

    if (monoOnBothSides)
        active.clearBit (1);

    return active;
}

void ChannelSafeDevice::start (juce::AudioIODeviceCallback* callback)
{
    if (callback == nullptr || client == callback)
        return;

    stop();
    client = callback;
    device->start (this);
}

void ChannelSafeDevice::stop()
{
    if (client == nullptr)
        return;

    // The wrapped device's stop() returns once no callback runs, and calls audioDeviceStopped().
    device->stop();
    client = nullptr;
}

void ChannelSafeDevice::audioDeviceAboutToStart (juce::AudioIODevice*)
{
    activeInputs = getActiveInputChannels().countNumberOfSetBits();
    activeOutputs = getActiveOutputChannels().countNumberOfSetBits();
    const int length = juce::jmax (1, device->getCurrentBufferSizeSamples());

    silence.setSize (1, length);
    silence.clear();
    scratch.setSize (juce::jmax (1, activeOutputs), length);
    inputPointers.assign ((size_t) activeInputs, nullptr);
    outputPointers.assign ((size_t) activeOutputs, nullptr);
    guard.prepare (length);

    if (client != nullptr)
        client->audioDeviceAboutToStart (this);
}

void ChannelSafeDevice::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                          float* const* outputs, int numOutputs, int numSamples,
                                                          const juce::AudioIODeviceCallbackContext& context)
{
    if (client == nullptr)
        return;

    // Once the app has muted its own input (it lowers the alarm then), the input passes again.
    if (guard.isMuting() && alarm != nullptr && ! alarm->raised.load (std::memory_order_acquire))
        guard.reset();

    if (numInputs == activeInputs && numOutputs == activeOutputs && ! guard.isMuting())
    {
        client->audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
    }
    else
    {
        callInPieces (inputs, numInputs, outputs, numOutputs, numSamples, context, guard.isMuting());

        // The one output the app played, on the second side too.
        if (monoOnBothSides && numOutputs >= 2 && outputs[0] != nullptr && outputs[1] != nullptr)
            juce::FloatVectorOperations::copy (outputs[1], outputs[0], numSamples);
    }

    guard.afterCallback (inputs, numInputs, outputs, numOutputs, numSamples, alarm.get());
}

void ChannelSafeDevice::callInPieces (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                      int numSamples, const juce::AudioIODeviceCallbackContext& context,
                                      bool silentInputs)
{
    // Outputs the client will not be told about are silent, not whatever the device left there.
    for (int c = activeOutputs; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);

    // In pieces no longer than the buffers sized at start.
    const int pieceLength = silence.getNumSamples();

    for (int start = 0; start < numSamples; start += pieceLength)
    {
        const int n = juce::jmin (pieceLength, numSamples - start);

        for (int c = 0; c < activeInputs; ++c)
            inputPointers[(size_t) c] = ! silentInputs && c < numInputs && inputs[c] != nullptr
                                            ? inputs[c] + start
                                            : silence.getReadPointer (0);

        for (int c = 0; c < activeOutputs; ++c)
            outputPointers[(size_t) c] =
                c < numOutputs && outputs[c] != nullptr ? outputs[c] + start : scratch.getWritePointer (c);

        client->audioDeviceIOCallbackWithContext (inputPointers.data(), activeInputs, outputPointers.data(),
                                                  activeOutputs, n, context);
    }
}

void ChannelSafeDevice::audioDeviceStopped()
{
    if (client != nullptr)
        client->audioDeviceStopped();
}

void ChannelSafeDevice::audioDeviceError (const juce::String& message)
{
    if (client != nullptr)
        client->audioDeviceError (message);
}

ChannelSafeDeviceType::ChannelSafeDeviceType (std::unique_ptr<juce::AudioIODeviceType> typeToWrap,
                                              std::shared_ptr<FeedbackAlarm> feedbackAlarm)
    : juce::AudioIODeviceType (typeToWrap->getTypeName())
    , type (std::move (typeToWrap))
    , alarm (std::move (feedbackAlarm))
{
    type->addListener (this);
}

ChannelSafeDeviceType::~ChannelSafeDeviceType()
{
    type->removeListener (this);
}

void ChannelSafeDeviceType::scanForDevices()
{
    type->scanForDevices();

    // JUCE's JACK type takes the first client of each list, which on PipeWire's JACK is often a
    // sink's monitor: every default the manager opens (switching types included) uses these instead.
    if (getTypeName() == "JACK")
    {
        const auto defaults = chooseJackDefaults (listJackPorts(), ownJackClientName);
        defaultInput = defaults.input;
        defaultOutput = defaults.output;
    }
}

int ChannelSafeDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    const auto& chosen = forInput ? defaultInput : defaultOutput;
    const int index = chosen.isEmpty() ? -1 : type->getDeviceNames (forInput).indexOf (chosen);
    return index >= 0 ? index : type->getDefaultDeviceIndex (forInput);
}

int ChannelSafeDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (auto* safe = dynamic_cast<ChannelSafeDevice*> (device))
        return type->getIndexOfDevice (&safe->getWrappedDevice(), asInput);

    return type->getIndexOfDevice (device, asInput);
}

juce::AudioIODevice* ChannelSafeDeviceType::createDevice (const juce::String& outputDeviceName,
                                                          const juce::String& inputDeviceName)
{
    std::unique_ptr<juce::AudioIODevice> device (type->createDevice (outputDeviceName, inputDeviceName));

    if (device == nullptr)
        return nullptr;

    return new ChannelSafeDevice (std::move (device), getTypeName(), alarm);
}

void useChannelSafeDeviceTypes (juce::AudioDeviceManager& manager, std::shared_ptr<FeedbackAlarm> feedbackAlarm)
{
    // The manager makes the platform's types on first use; fresh ones from the same factory are
    // wrapped, and the manager's own are then swapped out one by one.
    manager.closeAudioDevice();

    juce::OwnedArray<juce::AudioIODeviceType> fresh;
    manager.createAudioDeviceTypes (fresh);

    juce::Array<juce::AudioIODeviceType*> existing;
    for (auto* type : manager.getAvailableDeviceTypes())
        existing.add (type);

    for (auto* type : existing)
        if (dynamic_cast<ChannelSafeDeviceType*> (type) == nullptr)
            manager.removeAudioDeviceType (type);

    while (! fresh.isEmpty())
    {
        auto type = std::make_unique<ChannelSafeDeviceType> (
            std::unique_ptr<juce::AudioIODeviceType> (fresh.removeAndReturn (0)), feedbackAlarm);
        type->scanForDevices();
        manager.addAudioDeviceType (std::move (type));
    }
}

namespace
{
bool hasDevices (juce::AudioDeviceManager& manager, const juce::String& typeName)
{
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == typeName)
            return ! type->getDeviceNames (false).isEmpty();

    return false;
}
}  // namespace

juce::String openStartupDevice (juce::AudioDeviceManager& manager, int numInputChannels, int numOutputChannels,
                                const juce::XmlElement* savedSetup)
{
    juce::String problem;

    if (savedSetup != nullptr)
    {
        const auto error = manager.initialise (numInputChannels, numOutputChannels, savedSetup, false);

        if (error.isEmpty() && manager.getCurrentAudioDevice() != nullptr)
            return {};

        // "<< none >>" chosen for both: the app starts with no device, as the user left it.
        if (error.isEmpty() && savedSetup->getStringAttribute ("audioOutputDeviceName").isEmpty()
            && savedSetup->getStringAttribute ("audioInputDeviceName").isEmpty())
            return {};

        const auto name = savedSetup->getStringAttribute ("audioOutputDeviceName",
                                                          savedSetup->getStringAttribute ("audioInputDeviceName"));
        problem = "The audio device you chose, \"" + name + "\" (" + savedSetup->getStringAttribute ("deviceType")
                  + "), could not be opened" + (error.isNotEmpty() ? ": " + error : juce::String (".")) + "\n";
    }

    // A running JACK server is where a Linux user wants audio to go; otherwise the system's default
    // type (the first: ALSA, "Windows Audio"), never again the type of a saved device that failed.
    juce::String fallbackType;

    for (const auto* typeName : { "JACK", "ALSA" })
    {
        if (hasDevices (manager, typeName))
        {
            fallbackType = typeName;
            break;
        }
    }

    if (fallbackType.isEmpty() && ! manager.getAvailableDeviceTypes().isEmpty())
        fallbackType = manager.getAvailableDeviceTypes().getFirst()->getTypeName();

    manager.setCurrentAudioDeviceType (fallbackType, false);

    // On JACK the device types choose the default clients; with nothing safe to listen to, the
    // device opens with no input at all.
    const auto* type = dynamic_cast<const ChannelSafeDeviceType*> (manager.getCurrentDeviceTypeObject());
    const bool noSafeInput = type != nullptr && type->lacksSafeInput();
    const auto error = manager.initialise (noSafeInput ? 0 : numInputChannels, numOutputChannels, nullptr, false);

    if (manager.getCurrentAudioDevice() == nullptr)
        return problem + "No audio device could be opened" + (error.isNotEmpty() ? ": " + error : juce::String ("."))
               + "\n";

    if (problem.isNotEmpty())
        problem += "Playing through \"" + manager.getCurrentAudioDevice()->getName() + "\" instead.\n";

    if (noSafeInput && numInputChannels > 0)
        problem += "JACK offers no input but monitors of what is playing (the app plays into \""
                   + manager.getCurrentAudioDevice()->getName()
                   + "\"), so the app's input is left unconnected rather than feed its own sound back.\n";

    return problem;
}
