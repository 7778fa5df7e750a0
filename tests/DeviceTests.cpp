// The standalone app's audio devices: whatever channel counts a device calls back with, the app's
// callback gets exactly the channels the device reports active, and touches no other memory.

#include <gtest/gtest.h>

#include "standalone/ChannelSafeDevices.h"
#include "standalone/JackPorts.h"

#include <vector>

namespace
{
// A device that reports some channels active and calls back with however many the test says, as
// JUCE's ALSA device does when a PCM's channel minimum is above what was asked for.
class FakeDevice : public juce::AudioIODevice
{
public:
    FakeDevice (int activeIns, int activeOuts, int bufferSize, const juce::String& deviceName = "fake",
                const juce::String& deviceTypeName = "Fake")
        : juce::AudioIODevice (deviceName, deviceTypeName)
        , ins (activeIns)
        , outs (activeOuts)
        , size (bufferSize)
    {
    }

    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { size }; }
    int getDefaultBufferSize() override { return size; }
    // Opens what it is asked for (the counts it reports from then on), as most devices do.
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        if (refusesToOpen)
            return "Couldn't open the output device!";
        opened = true;
        openedOutputs = outputs;
        ins = inputs.countNumberOfSetBits();
        outs = outputs.countNumberOfSetBits();
        return {};
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* cb) override
    {
        callback = cb;
        cb->audioDeviceAboutToStart (this);
    }
    void stop() override
    {
        if (callback != nullptr)
            callback->audioDeviceStopped();
        callback = nullptr;
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return size; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override
    {
        juce::BigInteger b;
        b.setRange (0, outs, true);
        return b;
    }
    juce::BigInteger getActiveInputChannels() const override
    {
        juce::BigInteger b;
        b.setRange (0, ins, true);
        return b;
    }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // One callback with exactly the channel arrays given (their sizes are all the memory there is).
    void deliver (std::vector<const float*> inputs, std::vector<float*> outputs, int numSamples)
    {
        callback->audioDeviceIOCallbackWithContext (inputs.data(), (int) inputs.size(), outputs.data(),
                                                    (int) outputs.size(), numSamples, {});
    }

    juce::AudioIODeviceCallback* callback = nullptr;
    int ins, outs;
    const int size;
    juce::BigInteger openedOutputs;
    bool refusesToOpen = false, opened = false;
};

// A device type with one device, which opens or refuses to.
class FakeType final : public juce::AudioIODeviceType
{
public:
    FakeType (const juce::String& name, bool devicesOpen)
        : juce::AudioIODeviceType (name)
        , open (devicesOpen)
    {
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "Device" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
    {
        auto* device = new FakeDevice (1, 1, 256, "Device", getTypeName());
        device->refusesToOpen = ! open;
        return device;
    }

private:
    const bool open;
};

// The app's side: reads every input and writes every output it is told about, as JUCE's
// standalone wrapper and player do.
struct Client final : juce::AudioIODeviceCallback
{
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        expectedIns = device->getActiveInputChannels().countNumberOfSetBits();
        expectedOuts = device->getActiveOutputChannels().countNumberOfSetBits();
    }

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numIns, float* const* outputs, int numOuts,
                                           int n, const juce::AudioIODeviceCallbackContext&) override
    {
        countsMatched = countsMatched && numIns == expectedIns && numOuts == expectedOuts;
        firstInput = inputs[0];
        samples += n;
        for (int c = 0; c < numIns; ++c)
            for (int i = 0; i < n; ++i)
                inputSums[(size_t) c] += inputs[c][i];
        for (int c = 0; c < numOuts; ++c)
            for (int i = 0; i < n; ++i)
                outputs[c][i] = 0.25f * (float) (c + 1);
    }

    void audioDeviceStopped() override { stopped = true; }

    int expectedIns = 0, expectedOuts = 0, samples = 0;
    bool countsMatched = true, stopped = false;
    const float* firstInput = nullptr;
    std::vector<double> inputSums = std::vector<double> (8, 0.0);
};
}  // namespace

TEST (Devices, CallbackGetsExactlyTheActiveChannelsWhateverTheDeviceHandsOver)
{
    struct Case
    {
        const char* name;
        int activeIns, activeOuts, givenIns, givenOuts, numSamples;
    };
    const Case cases[] = {
        { "ALSA PCM with a two-channel minimum, one input asked for", 2, 2, 1, 2, 512 },
        { "no input at all", 2, 1, 0, 1, 256 },
        { "fewer outputs than active", 1, 2, 1, 1, 256 },
        { "more channels than active", 1, 1, 2, 2, 256 },
        { "a callback longer than the buffer size", 2, 2, 1, 2, 1500 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Client client;
        auto* fake = new FakeDevice (c.activeIns, c.activeOuts, 512);
        ChannelSafeDevice device (std::unique_ptr<juce::AudioIODevice> (fake), "Fake");
        device.start (&client);

        // The device's buffers are exactly as many as it hands over.
        std::vector<std::vector<float>> in ((size_t) c.givenIns, std::vector<float> ((size_t) c.numSamples, 1.0f));
        std::vector<std::vector<float>> out ((size_t) c.givenOuts, std::vector<float> ((size_t) c.numSamples, 9.0f));
        std::vector<const float*> inPointers;
        std::vector<float*> outPointers;
        for (auto& channel : in)
            inPointers.push_back (channel.data());
        for (auto& channel : out)
            outPointers.push_back (channel.data());

        fake->deliver (inPointers, outPointers, c.numSamples);

        EXPECT_TRUE (client.countsMatched);
        EXPECT_EQ (client.samples, c.numSamples);
        // Inputs the device has reach the app; the ones it lacks are silence.
        for (int ch = 0; ch < c.activeIns; ++ch)
            EXPECT_EQ (client.inputSums[(size_t) ch], ch < c.givenIns ? (double) c.numSamples : 0.0) << "input " << ch;
        // Outputs the app writes reach the device; ones the app was not told of are silent.
        for (int ch = 0; ch < c.givenOuts; ++ch)
            EXPECT_EQ (out[(size_t) ch][(size_t) c.numSamples - 1], ch < c.activeOuts ? 0.25f * (float) (ch + 1) : 0.0f)
                << "output " << ch;

        device.stop();
        EXPECT_TRUE (client.stopped);
    }
}

// What a user hears from a device that calls back with more samples than it announced: every
// sample they played, once and in order, not the start of each callback over and over.
TEST (Devices, ACallbackLongerThanAnnouncedPlaysItsInputInOrder)
{
    struct PassThrough final : juce::AudioIODeviceCallback
    {
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numIns, float* const* outputs,
                                               int numOuts, int n, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int c = 0; c < numOuts; ++c)
                for (int i = 0; i < n; ++i)
                    outputs[c][i] = c < numIns ? inputs[c][i] : 0.0f;
        }
    } client;

    auto* fake = new FakeDevice (2, 2, 512);
    ChannelSafeDevice device (std::unique_ptr<juce::AudioIODevice> (fake), "Fake");
    device.start (&client);

    // One input given (so the callback goes through in pieces), 1500 samples against 512 announced.
    const int length = 1500;
    std::vector<float> in ((size_t) length), left ((size_t) length, 9.0f), right ((size_t) length, 9.0f);
    for (int i = 0; i < length; ++i)
        in[(size_t) i] = (float) (i + 1) / 2048.0f;  // distinct, and within full scale
    fake->deliver ({ in.data() }, { left.data(), right.data() }, length);

    EXPECT_EQ (left, in);
    EXPECT_EQ (right, std::vector<float> ((size_t) length, 0.0f));  // the missing input is silence
    device.stop();
}

TEST (Devices, MatchingCountsPassTheDevicesOwnBuffersStraightOn)
{
    Client client;  // outlives the device, which stops it when it goes
    auto* fake = new FakeDevice (2, 2, 256);
    ChannelSafeDevice device (std::unique_ptr<juce::AudioIODevice> (fake), "Fake");
    device.start (&client);

    std::vector<float> left (256, 0.5f), right (256, 0.5f), outLeft (256), outRight (256);
    fake->deliver ({ left.data(), right.data() }, { outLeft.data(), outRight.data() }, 256);
    EXPECT_EQ (client.firstInput, left.data());
    EXPECT_EQ (outRight[255], 0.5f);
}

TEST (Devices, ChannelSafeTypesKeepTheNamesStoredSetupsUse)
{
    juce::AudioDeviceManager manager;
    juce::StringArray before;
    juce::OwnedArray<juce::AudioIODeviceType> platformTypes;
    manager.createAudioDeviceTypes (platformTypes);
    for (auto* type : platformTypes)
        before.add (type->getTypeName());

    useChannelSafeDeviceTypes (manager);

    juce::StringArray after;
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        after.add (type->getTypeName());
        EXPECT_NE (dynamic_cast<ChannelSafeDeviceType*> (type), nullptr) << type->getTypeName();
    }
    EXPECT_EQ (after, before);
}

TEST (Devices, OneOutputPlaysOnBothSidesAndTwoChosenStayStereo)
{
    for (const int outputs : { 1, 2 })
    {
        SCOPED_TRACE (outputs);
        Client client;
        auto* fake = new FakeDevice (1, 2, 256);
        ChannelSafeDevice device (std::unique_ptr<juce::AudioIODevice> (fake), "Fake");
        juce::BigInteger in, out;
        in.setBit (0);
        out.setRange (0, outputs, true);
        ASSERT_EQ (device.open (in, out, 48000.0, 256), "");

        // The device opens both sides; the app is told of the outputs it asked for.
        EXPECT_EQ (fake->openedOutputs.countNumberOfSetBits(), 2);
        EXPECT_EQ (device.getActiveOutputChannels(), out);

        device.start (&client);
        std::vector<float> input (256, 1.0f), left (256, 9.0f), right (256, 9.0f);
        fake->deliver ({ input.data() }, { left.data(), right.data() }, 256);
        EXPECT_TRUE (client.countsMatched);
        EXPECT_EQ (left[255], 0.25f);
        EXPECT_EQ (right[255], outputs == 1 ? 0.25f : 0.5f);  // the mono result, or the app's own right
        device.stop();
    }
}

TEST (Devices, NoDeviceChosenIsKeptWithoutAMessage)
{
    // A user who chose "<< none >>" for input and output starts with no device, and no complaint.
    juce::AudioDeviceManager manager;
    useChannelSafeDeviceTypes (manager);
    const auto type = manager.getAvailableDeviceTypes().isEmpty() ? juce::String()
                                                                  : manager.getAvailableDeviceTypes()[0]->getTypeName();
    juce::XmlElement saved ("DEVICESETUP");
    saved.setAttribute ("deviceType", type);

    EXPECT_EQ (openStartupDevice (manager, 1, 1, &saved), "");
    EXPECT_EQ (manager.getCurrentAudioDevice(), nullptr);
}

TEST (Devices, ASavedDeviceThatFailsFallsBackToTheDefaultTypeAndSaysSo)
{
    // As on Windows under wine, where "Windows Audio (Exclusive Mode)" lists devices it cannot open:
    // the app plays through the system's default type instead of trying the failed type again.
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (std::make_unique<FakeType> ("Shared", true));
    manager.addAudioDeviceType (std::make_unique<FakeType> ("Exclusive", false));

    juce::XmlElement saved ("DEVICESETUP");
    saved.setAttribute ("deviceType", "Exclusive");
    saved.setAttribute ("audioOutputDeviceName", "Device");
    saved.setAttribute ("audioInputDeviceName", "Device");

    const auto problem = openStartupDevice (manager, 1, 1, &saved);
    EXPECT_TRUE (problem.contains ("\"Device\" (Exclusive), could not be opened")) << problem;
    EXPECT_TRUE (problem.contains ("Couldn't open the output device!")) << problem;
    EXPECT_TRUE (problem.contains ("Playing through \"Device\" instead")) << problem;
    EXPECT_EQ (manager.getCurrentAudioDeviceType(), "Shared");
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (manager.getCurrentAudioDevice()->isOpen());
}

// The JACK clients the app connects to when nothing was chosen, for port lists as servers give them.
TEST (Devices, JackDefaultsNeverListenToWhereTheAppPlays)
{
    const auto in = [] (const char* client, const char* name, bool physical) {
        return JackPort { client, name, false, physical };
    };
    const auto out = [] (const char* client, const char* name, bool physical) {
        return JackPort { client, name, true, physical };
    };

    struct Case
    {
        const char* name;
        std::vector<JackPort> ports;
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        { "a JACK server",
          { out ("system", "capture_1", true), out ("system", "capture_2", true), in ("system", "playback_1", true),
            in ("system", "playback_2", true) },
          "system",
          "system" },
        { "PipeWire's JACK with virtual devices: the sink's monitor is listed first",
          { in ("FW null sink", "playback_FL", true), in ("FW null sink", "playback_FR", true),
            out ("FW null sink", "monitor_FL", false), out ("FW null sink", "monitor_FR", false),
            in ("FW source", "input_FL", true), out ("FW source", "capture_FL", false) },
          "FW source",
          "FW null sink" },
        { "PipeWire's JACK with a sound card and another sink before it",
          { in ("Other sink", "playback_FL", true), out ("Other sink", "monitor_FL", false),
            out ("Card", "capture_FL", true), in ("Card", "playback_FL", true), out ("Card", "monitor_FL", false) },
          "Card",
          "Other sink" },
        { "only monitors to listen to: no input at all",
          { in ("FW null sink", "playback_FL", true), out ("FW null sink", "monitor_FL", false),
            out ("Other sink", "monitor_FL", false), in ("Other sink", "playback_FL", true) },
          "",
          "FW null sink" },
        { "our own client's ports are never taken",
          { out ("FerroWreck", "out_1", false), in ("FerroWreck", "in_1", false), out ("player", "out_L", false),
            in ("recorder", "in_L", false) },
          "player",
          "recorder" },
        { "no server", {}, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto chosen = chooseJackDefaults (c.ports, "FerroWreck");
        EXPECT_EQ (chosen.input, juce::String (c.input));
        EXPECT_EQ (chosen.output, juce::String (c.output));
    }
}

namespace
{
// The app's side as a plain gain (the effect at its defaults is +3 dB).
struct GainClient final : juce::AudioIODeviceCallback
{
    explicit GainClient (float g)
        : gain (g)
    {
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numIns, float* const* outputs, int numOuts,
                                           int n, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int i = 0; i < n; ++i)
        {
            inputPeak = std::max (inputPeak, numIns > 0 ? std::abs (inputs[0][i]) : 0.0f);
            for (int c = 0; c < numOuts; ++c)
                outputs[c][i] = numIns > 0 ? gain * inputs[0][i] : 0.0f;
        }
    }
    const float gain;
    float inputPeak = 0.0f;  // what the app was given
};

struct LoopRun
{
    bool alarmed = false;
    int alarmedAt = -1;
    float largestOutput = 0.0f, appInputAfterAlarm = 0.0f;
};

// Runs callbacks of 256 samples where the device's input is what `source` says for callback k,
// given the outputs played so far (a loop returns an earlier output).
template <typename Source> LoopRun runDevice (float appGain, int callbacks, Source&& source)
{
    constexpr int n = 256;
    GainClient client (appGain);
    auto alarm = std::make_shared<FeedbackAlarm>();
    auto* fake = new FakeDevice (1, 1, n);
    ChannelSafeDevice device (std::unique_ptr<juce::AudioIODevice> (fake), "Fake", alarm);
    device.start (&client);

    LoopRun run;
    std::vector<std::vector<float>> played;
    for (int k = 0; k < callbacks; ++k)
    {
        std::vector<float> in = source (k, played), out ((size_t) n);
        const float peakBefore = client.inputPeak;
        client.inputPeak = 0.0f;
        fake->deliver ({ in.data() }, { out.data() }, n);
        if (run.alarmed)
            run.appInputAfterAlarm = std::max (run.appInputAfterAlarm, client.inputPeak);
        client.inputPeak = std::max (client.inputPeak, peakBefore);
        for (float x : out)
            run.largestOutput = std::max (run.largestOutput, std::abs (x));
        if (! run.alarmed && alarm->raised.load())
        {
            run.alarmed = true;
            run.alarmedAt = k;
        }
        played.push_back (std::move (out));
    }
    device.stop();
    return run;
}
}  // namespace

// The app's output routed back to its input (a sink's monitor, a patch): recognised within a few
// passes, the input silenced, and nothing beyond full scale played on the way, whatever the loop's
// delay and gain. Through a sound server's ALSA plug-in the loop comes back late (40 callbacks here)
// and resampled (each sample half the one before and half its own, no exact copy), and the
// server's downmix of both sides into the app's one input adds 3 dB.
TEST (Devices, AFeedbackLoopIsMutedBeforeItPassesFullScale)
{
    struct Case
    {
        int lag;
        float loopGain;
        float appGain;
        float music;
        bool resampled;
    };
    const Case cases[] = { { 1, 1.0f, 1.41f, 0.0f, false }, { 2, 1.0f, 1.41f, 0.0f, false },
                           { 4, 0.8f, 1.41f, 0.0f, false }, { 1, 1.41f, 1.41f, 0.0f, false },
                           { 3, 1.0f, 4.0f, 0.0f, false },  { 5, 1.0f, 1.41f, 0.0f, false },
                           { 1, 1.0f, 1.41f, 0.3f, false },  // joined while loud music plays on
                           { 40, 1.41f, 1.41f, 0.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("lag " + juce::String (c.lag) + ", loop gain " + juce::String (c.loopGain) + ", app gain "
                      + juce::String (c.appGain) + ", music " + juce::String (c.music)
                      + (c.resampled ? ", resampled" : ""));
        juce::Random random (7);
        const auto run =
            runDevice (c.appGain, std::max (400, 30 * c.lag),
                       [&] (int k, const std::vector<std::vector<float>>& played)
                       {
                           std::vector<float> in (256);
                           for (size_t i = 0; i < in.size(); ++i)
                           {
                               // A quiet sound at first (or music all along), and what comes back round the loop.
                               const float fresh = c.music > 0.0f ? c.music * (2.0f * random.nextFloat() - 1.0f)
                                                   : k < 8        ? 0.01f * (random.nextFloat() - 0.5f)
                                                                  : 0.0f;
                               float back = 0.0f;
                               if (k >= c.lag)
                               {
                                   const auto& past = played[(size_t) (k - c.lag)];
                                   const float before = i > 0       ? past[i - 1]
                                                        : k > c.lag ? played[(size_t) (k - c.lag - 1)].back()
                                                                    : 0.0f;
                                   back = c.loopGain * (c.resampled ? 0.5f * (past[i] + before) : past[i]);
                               }
                               in[i] = fresh + back;
                           }
                           return in;
                       });

        EXPECT_TRUE (run.alarmed);
        EXPECT_LE (run.largestOutput, 1.0f);
        EXPECT_EQ (run.appInputAfterAlarm, 0.0f);  // the app heard silence from then on
        EXPECT_LT (run.alarmedAt, 60 * c.lag);
    }
}

// What a musician plays never trips it: loud tones whose period divides the callback (they
// correlate with earlier callbacks exactly), full-scale noise clipped by the app's gain, and a tone
// at unity gain; the outputs are only held to full scale.
TEST (Devices, LoudSteadyMaterialIsNotTakenForALoop)
{
    struct Case
    {
        const char* name;
        float appGain;
        float amplitude;
        bool noise;
    };
    const Case cases[] = {
        { "750 Hz at 48 kHz (4 periods a callback), +3 dB", 1.41f, 0.7f, false },
        { "the same tone at full scale, clipping", 1.41f, 1.0f, false },
        { "the same tone at unity gain", 1.0f, 0.9f, false },
        { "full-scale noise, clipping", 1.41f, 1.0f, true },
        { "full-scale noise resampled on its way, beyond full scale in three callbacks of four", 1.41f, 1.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Random random (3);
        const auto run = runDevice (
            c.appGain, 600,
            [&] (int k, const std::vector<std::vector<float>>&)
            {
                // The resampled case: 5 % beyond full scale in three callbacks out of four.
                const float overshoot =
                    std::string (c.name).find ("resampled") != std::string::npos && k % 4 != 0 ? 1.05f : 1.0f;
                std::vector<float> in (256);
                for (size_t i = 0; i < in.size(); ++i)
                    in[i] = c.noise ? overshoot * c.amplitude * (2.0f * random.nextFloat() - 1.0f)
                                    : c.amplitude
                                          * (float) std::sin (juce::MathConstants<double>::twoPi * 750.0
                                                              * (double) (k * 256 + (int) i) / 48000.0);
                return in;
            });

        EXPECT_FALSE (run.alarmed) << "at callback " << run.alarmedAt;
        EXPECT_LE (run.largestOutput, 1.0f);
    }
}

// A JACK device is closed (its client deactivated, its callbacks cleared) and deleted only a little
// later: PipeWire's JACK delivered callbacks already under way into JUCE's deleted device, which
// crashed about one start in four and one quit in six.
TEST (Devices, AJackDeviceOutlivesItsCallbacksBeforeItIsDeleted)
{
    struct Times
    {
        double closed = -1.0, deleted = -1.0;
    };
    struct TimedDevice final : FakeDevice
    {
        TimedDevice (Times& t)
            : FakeDevice (2, 2, 256, "system", "JACK")
            , times (t)
        {
        }
        ~TimedDevice() override { times.deleted = juce::Time::getMillisecondCounterHiRes(); }
        void close() override
        {
            if (times.closed < 0.0)
                times.closed = juce::Time::getMillisecondCounterHiRes();
            FakeDevice::close();
        }
        Times& times;
    };

    Times times;
    {
        Client client;
        ChannelSafeDevice device (std::make_unique<TimedDevice> (times), "JACK");
        device.open (juce::BigInteger (3), juce::BigInteger (3), 48000.0, 256);
        device.start (&client);
    }

    ASSERT_GE (times.closed, 0.0);
    EXPECT_GE (times.deleted - times.closed, 40.0);
}
