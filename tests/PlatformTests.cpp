// What the build offers on each platform: the audio device types the standalone app can open.

#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

// Asks JUCE's device manager for the audio device types compiled into this build and compares
// their names with a list per platform, without opening a device.
TEST (AudioDevices, TheBuildOffersThePlatformsDeviceTypes)
{
    juce::AudioDeviceManager manager;
    juce::OwnedArray<juce::AudioIODeviceType> types;
    manager.createAudioDeviceTypes (types);

    juce::StringArray names;
    for (auto* type : types)
        names.add (type->getTypeName());

#ifdef _WIN32
    for (auto* expected :
         { "Windows Audio", "Windows Audio (Exclusive Mode)", "Windows Audio (Low Latency Mode)", "DirectSound" })
        EXPECT_TRUE (names.contains (expected)) << expected << " in " << names.joinIntoString (", ");
    // ASIO must stay out of the Windows build, so its presence fails the test.
    EXPECT_FALSE (names.contains ("ASIO"));
#else
    for (auto* expected : { "ALSA", "JACK" })
        EXPECT_TRUE (names.contains (expected)) << expected << " in " << names.joinIntoString (", ");
#endif
}
