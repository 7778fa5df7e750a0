// Lists the audio device types JUCE offers on this machine and their devices, one per line:
//   <type>\t<out|in>\t<device name>
// The Windows audio test runs it under wine to write settings that name each type's devices.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <iostream>

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;  // COM and the message thread, which the types need

    juce::AudioDeviceManager manager;
    juce::OwnedArray<juce::AudioIODeviceType> types;
    manager.createAudioDeviceTypes (types);

    for (auto* type : types)
    {
        type->scanForDevices();

        for (const auto wantInputs : { false, true })
            for (const auto& name : type->getDeviceNames (wantInputs))
                std::cout << type->getTypeName() << '\t' << (wantInputs ? "in" : "out") << '\t' << name << '\n';
    }

    return 0;
}
