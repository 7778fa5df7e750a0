// FerroWreckValidate: loads a built FerroWreck VST3 or LV2 by path, as hosts do (through JUCE's
// plugin hosting, not our own code), and puts it through what hosts do to a plugin. Every check is
// printed with its figure; the exit status is 1 if any failed.
//
//   FerroWreckValidate <FerroWreck.vst3 | FerroWreck.lv2> [--standalone-settings FILE] [--vstpresets FOLDER] [--editor]
//
// --standalone-settings: a settings file written by the standalone app; its stored state must load.
// --vstpresets: a folder of the factory presets as .vstpreset files; the VST3 must take each.
// --editor: also opens and closes the editor repeatedly while audio runs (needs a display).

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/ParameterLayout.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#if JUCE_LINUX
void ignoreXErrors();
#endif

namespace
{
int failures = 0, passes = 0;

void check (bool passed, const juce::String& what, const juce::String& figure = {})
{
    (passed ? passes : failures)++;
    std::printf ("%s: %s%s\n", passed ? "ok" : "FAILED", what.toRawUTF8(),
                 figure.isEmpty() ? "" : (" (" + figure + ")").toRawUTF8());
    std::fflush (stdout);
}

// What the knobs must be, from the parameter table (only its constants; no processor code).
const auto& knobs = ParameterDefinitions::all;

// The default a host sees: the table's, clamped into the range (RATECRUSH's lies below it).
float hostDefault (const ParameterDefinition& knob)
{
    return juce::jlimit (knob.minimum, knob.maximum, knob.defaultValue);
}

// The plugin URI an LV2 bundle's manifest names.
juce::String lv2UriIn (const juce::File& bundle)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    const int plugin = manifest.indexOf ("a lv2:Plugin");
    const int open = manifest.substring (0, plugin).lastIndexOfChar ('<');
    const int close = manifest.indexOfChar (open, '>');
    return plugin > 0 && open >= 0 && close > open ? manifest.substring (open + 1, close) : juce::String();
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats, const juce::File& bundle,
                                                 juce::String& error)
{
    // LV2 hosts find plugins by URI among the bundles on their search path: the bundle's folder is
    // searched, then the URI its manifest names is looked up. On Windows a VST3 host loads the
    // module file inside the bundle.
    const bool isLv2 = bundle.hasFileExtension ("lv2");
    auto identifier = isLv2 ? lv2UriIn (bundle) : bundle.getFullPathName();

#if JUCE_WINDOWS
    if (bundle.isDirectory())
        identifier = bundle.getChildFile ("Contents/x86_64-win").getChildFile (bundle.getFileName()).getFullPathName();
#endif

    for (auto* format : formats.getFormats())
    {
        if ((format->getName() == "LV2") != isLv2)
            continue;

        if (isLv2)
            format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false,
                                           false);

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, identifier);

        if (! found.isEmpty())
            return formats.createPluginInstance (*found[0], 48000.0, 512, error);
    }

    error = "no format recognised " + bundle.getFullPathName();
    return nullptr;
}

juce::Array<juce::AudioProcessorParameter*> knobParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::AudioProcessorParameter*> found;

    for (const auto& knob : knobs)
        for (auto* p : plugin.getParameters())
            if (p->getName (256) == knob.name)
                found.add (p);

    return found;
}

void setDefaults (juce::AudioPluginInstance& plugin)
{
    for (auto* p : knobParameters (plugin))
        p->setValueNotifyingHost (p->getDefaultValue());
}

// The value a knob's text stands for, in its own units.
float valueOf (juce::AudioProcessorParameter& p, float normalised)
{
    return p.getText (normalised, 64).getFloatValue();
}

void checkParameters (juce::AudioPluginInstance& plugin)
{
    const auto params = knobParameters (plugin);
    juce::StringArray names;
    for (auto* p : plugin.getParameters())
        names.add (p->getName (256));
    check (params.size() == 6, "the six knobs are there", names.joinIntoString (", "));

    if (params.size() != 6)
        return;

    for (int i = 0; i < 6; ++i)
    {
        auto& p = *params[i];
        const auto& knob = knobs[i];
        const float low = valueOf (p, 0.0f), high = valueOf (p, 1.0f), def = valueOf (p, p.getDefaultValue());
        const float tolerance = knob.step * 0.51f;
        check (std::abs (low - knob.minimum) <= tolerance && std::abs (high - knob.maximum) <= tolerance
                   && std::abs (def - hostDefault (knob)) <= tolerance,
               juce::String (knob.name) + ": range and default",
               p.getText (0.0f, 64) + " .. " + p.getText (1.0f, 64) + ", default "
                   + p.getText (p.getDefaultValue(), 64));

        // Text to value and back across the knob's step grid (at most 2000 points of it).
        const int steps = juce::roundToInt ((knob.maximum - knob.minimum) / knob.step);
        const int stride = juce::jmax (1, steps / 2000);
        int tried = 0, mismatches = 0;
        juce::String firstMismatch;

        for (int s = 0; s <= steps; s += stride)
        {
            const float value = juce::jmin (knob.maximum, knob.minimum + (float) s * knob.step);
            const auto text = juce::String (value, knob.step < 0.1f ? 2 : 1);
            const float normalised = p.getValueForText (text);
            const auto back = p.getText (normalised, 64);
            ++tried;

            if (std::abs (back.getFloatValue() - value) > tolerance)
            {
                if (mismatches++ == 0)
                    firstMismatch = text + " -> " + juce::String (normalised) + " -> " + back;
            }
        }

        check (mismatches == 0, juce::String (knob.name) + ": text to value and back over the step grid",
               juce::String (tried) + " values"
                   + (mismatches > 0 ? ", " + juce::String (mismatches) + " wrong, first " + firstMismatch
                                     : juce::String()));
    }
}

// A host that shows program lists shows each program by its name: none may be blank (Steinberg's
// validator fails a program without one).
void checkPrograms (juce::AudioPluginInstance& plugin)
{
    juce::StringArray names;
    int unnamed = 0;
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
    {
        names.add (plugin.getProgramName (i).quoted());
        unnamed += plugin.getProgramName (i).trim().isEmpty() ? 1 : 0;
    }
    check (unnamed == 0, "every program has a name", names.isEmpty() ? "no programs" : names.joinIntoString (", "));
}

void checkState (juce::AudioPluginInstance& plugin, const juce::File& standaloneSettings)
{
    auto params = knobParameters (plugin);
    juce::Random random (7);

    for (auto* p : params)
        p->setValueNotifyingHost (random.nextFloat());

    juce::MemoryBlock first, second;
    plugin.getStateInformation (first);
    setDefaults (plugin);
    plugin.setStateInformation (first.getData(), (int) first.getSize());
    plugin.getStateInformation (second);
    check (first.getSize() > 0 && first == second, "state saved, loaded and saved again is the same bytes",
           juce::String ((int) first.getSize()) + " bytes");

    if (standaloneSettings == juce::File())
        return;

    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings (standaloneSettings, options);
    const auto storedText = settings.getValue ("filterState");
    juce::MemoryBlock stored;
    const bool decoded = stored.fromBase64Encoding (storedText);
    auto xml = juce::AudioProcessor::getXmlFromBinary (stored.getData(), (int) stored.getSize());
    check (decoded && xml != nullptr, "the standalone app's stored state decodes", standaloneSettings.getFileName());

    if (xml == nullptr)
        return;

    // Hosts wrap the plugin's own state in theirs: the standalone's text goes where the plugin's is.
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    const bool isVst3 = plugin.getPluginDescription().pluginFormatName == "VST3";

    if (isVst3)
    {
        auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = wrapper != nullptr ? wrapper->getChildByName ("IComponent") : nullptr;
        check (component != nullptr, "the VST3 host state holds the plugin's component state");
        if (component == nullptr)
            return;
        component->deleteAllTextElements();
        component->addTextElement (storedText);
        hostState.reset();
        juce::AudioProcessor::copyXmlToBinary (*wrapper, hostState);
    }
    else
    {
        // An LV2 host keeps our state as one base64 string property among the port values.
        auto text = hostState.toString();
        const int key = text.indexOf ("StateString>");
        const int open = text.indexOfChar (key, '"'), close = text.indexOfChar (open + 1, '"');
        check (key >= 0 && open > key && close > open, "the LV2 host state holds the plugin's state string");
        if (key < 0 || open < 0 || close < 0)
            return;
        text = text.substring (0, open + 1) + storedText + text.substring (close);
        hostState.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());

    if (! isVst3)
    {
        // LV2 hosts show the control ports, which the state does not move: check the plugin's own
        // state instead, saved again after loading.
        juce::MemoryBlock again;
        plugin.getStateInformation (again);
        check (again.toString().contains (storedText),
               "the standalone app's stored state loads (saved again unchanged)",
               juce::String ((int) stored.getSize()) + " bytes");
        return;
    }

    juce::StringArray shown;
    bool allMatch = params.size() == 6;

    for (int i = 0; i < params.size(); ++i)
    {
        const auto* id = knobs[i].id;
        const float storedValue = (float) xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value");
        const float loaded = valueOf (*params[i], params[i]->getValue());
        allMatch = allMatch && std::abs (storedValue - loaded) <= knobs[i].step * 0.51f;
        shown.add (juce::String (id) + " " + juce::String (storedValue) + "/"
                   + params[i]->getText (params[i]->getValue(), 64));
    }

    check (allMatch, "the standalone app's stored state loads", shown.joinIntoString (", "));
}

// The component state in a .vstpreset's "Comp" chunk, read as plainly as a host does; empty if the
// file has none.
juce::MemoryBlock componentStateIn (const juce::MemoryBlock& file)
{
    const auto* bytes = static_cast<const char*> (file.getData());
    const auto size = (juce::int64) file.getSize();
    if (size < 48 || std::memcmp (bytes, "VST3", 4) != 0)
        return {};
    const auto list = (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + 40);
    if (list < 48 || list + 8 > size || std::memcmp (bytes + list, "List", 4) != 0)
        return {};
    const auto count = (juce::int64) juce::ByteOrder::littleEndianInt (bytes + list + 4);
    for (juce::int64 i = 0; i < count && list + 8 + (i + 1) * 20 <= size; ++i)
    {
        const auto* entry = bytes + list + 8 + i * 20;
        const auto offset = (juce::int64) juce::ByteOrder::littleEndianInt64 (entry + 4);
        const auto length = (juce::int64) juce::ByteOrder::littleEndianInt64 (entry + 12);
        if (std::memcmp (entry, "Comp", 4) == 0 && offset >= 48 && length >= 0 && offset + length <= size)
            return juce::MemoryBlock (bytes + offset, (size_t) length);
    }
    return {};
}

// Each factory .vstpreset, given to the VST3 as a VST3 host gives a preset's component state,
// turns the knobs a host shows to the preset's values; a damaged one changes nothing.
void checkPresetFiles (juce::AudioPluginInstance& plugin, const juce::File& folder)
{
    const auto params = knobParameters (plugin);
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset");
    check (files.size() == 12, "the factory presets are there as VST3 preset files",
           juce::String (files.size()) + " in " + folder.getFullPathName());

    // JUCE's VST3 host keeps the component's state in a document of its own.
    const auto give = [&plugin] (const juce::MemoryBlock& component)
    {
        juce::XmlElement hostState ("VST3PluginState");
        hostState.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (hostState, blob);
        plugin.setStateInformation (blob.getData(), (int) blob.getSize());
    };
    const auto shown = [&params]
    {
        juce::StringArray values;
        for (auto* p : params)
            values.add (p->getText (p->getValue(), 64));
        return values.joinIntoString (", ");
    };

    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        const auto component = componentStateIn (bytes);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
        setDefaults (plugin);
        give (component);

        bool allMatch = xml != nullptr && params.size() == 6;
        for (int i = 0; allMatch && i < params.size(); ++i)
        {
            const auto* param = xml->getChildByAttribute ("id", knobs[i].id);
            allMatch =
                param != nullptr
                && std::abs ((float) param->getDoubleAttribute ("value") - valueOf (*params[i], params[i]->getValue()))
                       <= knobs[i].step * 0.51f;
        }
        check (allMatch, "the VST3 takes the preset " + file.getFileNameWithoutExtension().quoted(), shown());

        // The same preset cut short, as a damaged file would hand it over: nothing moves.
        const auto before = shown();
        give (juce::MemoryBlock (component.getData(), component.getSize() / 2));
        check (shown() == before,
               "the preset " + file.getFileNameWithoutExtension().quoted() + " cut in half changes nothing");
    }
}

struct Figures
{
    float peak = 0.0f;
    int nonFinite = 0, subnormal = 0;

    void take (const juce::AudioBuffer<float>& b, int n)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < n; ++i)
            {
                const float x = b.getSample (c, i);
                if (! std::isfinite (x))
                    ++nonFinite;
                else if (std::fpclassify (x) == FP_SUBNORMAL)
                    ++subnormal;
                else
                    peak = juce::jmax (peak, std::abs (x));
            }
    }
};

void fillNoise (juce::AudioBuffer<float>& b, int n, juce::Random& random, float amplitude)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
}

void prepare (juce::AudioPluginInstance& plugin, double rate, int maxBlock)
{
    plugin.releaseResources();
    plugin.setPlayConfigDetails (2, 2, rate, maxBlock);
    plugin.prepareToPlay (rate, maxBlock);
}

// Runs `seconds` of noise through the plugin in blocks of the given size (0: sizes varying at random
// from 1 to 4096), optionally moving every knob to a random value each 32 samples.
Figures run (juce::AudioPluginInstance& plugin, double rate, int blockSize, double seconds, bool automate,
             juce::Random& random)
{
    auto params = knobParameters (plugin);
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    Figures figures;
    const auto total = (int64_t) (rate * seconds);

    for (int64_t done = 0; done < total;)
    {
        int n = blockSize > 0 ? blockSize : 1 + random.nextInt (4096);
        if (automate)
            n = juce::jmin (n, 32);
        n = (int) juce::jmin ((int64_t) n, total - done);

        if (automate)
            for (auto* p : params)
                p->setValue (random.nextFloat());

        fillNoise (buffer, n, random, 0.5f);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
        plugin.processBlock (block, midi);
        figures.take (block, n);
        done += n;
    }

    return figures;
}

// Runs silence through the plugin in blocks of 512 and measures the blocks from `skipBlocks` on.
Figures runSilence (juce::AudioPluginInstance& plugin, int blocks, int skipBlocks)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    Figures figures;

    for (int block = 0; block < blocks; ++block)
    {
        buffer.clear();
        plugin.processBlock (buffer, midi);
        if (block >= skipBlocks)
            figures.take (buffer, 512);
    }

    return figures;
}

void checkProcessing (juce::AudioPluginInstance& plugin)
{
    juce::Random random (42);
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const int blockSizes[] = { 1, 7, 32, 64, 441, 512, 4096, 0 };
    constexpr float bound = 4.0f;  // for noise peaking at 0.5

    for (const double rate : rates)
    {
        prepare (plugin, rate, 4096);
        Figures all;
        juce::StringArray sizes;

        for (const int size : blockSizes)
        {
            const auto f = run (plugin, rate, size, size == 1 ? 0.05 : 0.25, false, random);
            all.nonFinite += f.nonFinite;
            all.peak = juce::jmax (all.peak, f.peak);
            sizes.add (size == 0 ? "varying" : juce::String (size));
        }

        check (all.nonFinite == 0 && all.peak <= bound,
               "processing at " + juce::String (rate, 0) + " Hz, blocks of " + sizes.joinIntoString ("/"),
               "peak " + juce::String (all.peak, 3) + ", non-finite " + juce::String (all.nonFinite));

        const auto automated = run (plugin, rate, 0, 1.0, true, random);
        check (automated.nonFinite == 0 && automated.peak <= bound,
               "random automation of every knob each 32 samples at " + juce::String (rate, 0) + " Hz",
               "peak " + juce::String (automated.peak, 3) + ", non-finite " + juce::String (automated.nonFinite));

        // Reset and re-prepare in the middle of a stream, with the knobs wherever they were left.
        plugin.reset();
        const auto afterReset = run (plugin, rate, 256, 0.1, false, random);
        prepare (plugin, rate, 1024);
        const auto afterPrepare = run (plugin, rate, 1024, 0.1, false, random);
        check (afterReset.nonFinite + afterPrepare.nonFinite == 0
                   && juce::jmax (afterReset.peak, afterPrepare.peak) <= bound,
               "reset, then re-prepare, mid-stream at " + juce::String (rate, 0) + " Hz",
               "peak " + juce::String (juce::jmax (afterReset.peak, afterPrepare.peak), 3));
        setDefaults (plugin);
    }

    // Silence in, silence out: at the defaults and with every knob at its maximum, after a reset.
    for (const bool maximum : { false, true })
    {
        prepare (plugin, 48000.0, 512);
        for (auto* p : knobParameters (plugin))
            p->setValueNotifyingHost (maximum ? 1.0f : p->getDefaultValue());

        const auto f = runSilence (plugin, 48000 * 2 / 512, 0);

        check (f.peak == 0.0f && f.subnormal == 0 && f.nonFinite == 0,
               juce::String ("silence in gives silence out, knobs at ") + (maximum ? "maximum" : "defaults"),
               "peak " + juce::String (f.peak) + ", subnormals " + juce::String (f.subnormal));
    }

    // After a loud signal stops, the tail dies away without subnormal values.
    prepare (plugin, 48000.0, 512);
    setDefaults (plugin);
    run (plugin, 48000.0, 512, 0.5, false, random);
    const auto tail = runSilence (plugin, 48000 * 2 / 512, 48000 / 512);
    check (tail.subnormal == 0 && tail.nonFinite == 0 && tail.peak < 1.0e-6f,
           "a signal's tail dies away into silence with no subnormal values",
           "peak in the second second " + juce::String (tail.peak) + ", subnormals " + juce::String (tail.subnormal));
}

// Knobs a host sets after preparing, delivered with its first process call, sound from the first
// sample exactly as knobs set before preparing: no glide in from the defaults. Two fresh instances,
// wow and flutter left at rest (no noise). VST3 only: JUCE's LV2 host rebuilds the instance in
// prepareToPlay and keeps no knob set before it (the LV2's first block is proven by our LV2 test
// host, lv2apply and Audacity).
void checkFirstBlock (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& description)
{
    if (description.pluginFormatName != "VST3")
        return;

    constexpr double rate = 48000.0;
    constexpr int blockSize = 512, blocks = 4;
    const std::pair<ParameterDefinition, float> settings[] = { { ParameterDefinitions::lowPass, 500.0f },
                                                               { ParameterDefinitions::dryWet, 0.0f },
                                                               { ParameterDefinitions::bitCrusher, 6.0f } };

    auto renderWithKnobs = [&] (bool beforePreparing)
    {
        juce::String error;
        auto plugin = formats.createPluginInstance (description, rate, blockSize, error);
        juce::AudioBuffer<float> audio (2, blockSize * blocks);
        if (plugin == nullptr)
            return audio;

        auto setKnobs = [&]
        {
            for (const auto& [knob, value] : settings)
                for (auto* p : plugin->getParameters())
                    if (p->getName (256) == knob.name)
                        p->setValueNotifyingHost (p->getValueForText (juce::String (value)));
        };

        if (beforePreparing)
            setKnobs();
        prepare (*plugin, rate, blockSize);
        if (! beforePreparing)
            setKnobs();

        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i,
                                 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 5000.0 * i / rate));

        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
            plugin->processBlock (block, midi);
        }
        plugin->releaseResources();
        return audio;
    };

    const auto expected = renderWithKnobs (true);
    const auto firstBlock = renderWithKnobs (false);
    float difference = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            difference = juce::jmax (difference, std::abs (expected.getSample (c, i) - firstBlock.getSample (c, i)));
    const auto firstPeak = firstBlock.getMagnitude (0, blockSize);
    const auto lastPeak = firstBlock.getMagnitude ((blocks - 1) * blockSize, blockSize);

    // A 500 Hz low-pass takes the 5 kHz tone (peak 0.25) down by about 40 dB, so the knobs did arrive.
    check (difference <= 1.0e-6f && lastPeak > 0.0f && lastPeak < 0.01f,
           "knobs set with the first block sound from the first sample as knobs set before preparing",
           "largest difference " + juce::String (difference) + "; first block's peak " + juce::String (firstPeak, 4)
               + ", last block's " + juce::String (lastPeak, 4));
}

// Opens and closes the editor repeatedly while another thread keeps processing audio.
void checkEditor (juce::AudioPluginInstance& plugin)
{
#if JUCE_LINUX
    ignoreXErrors();
#endif

    prepare (plugin, 48000.0, 256);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, nonFinite { 0 };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            juce::Random random (3);

            while (running)
            {
                fillNoise (buffer, 256, random, 0.5f);
                plugin.processBlock (buffer, midi);
                Figures f;
                f.take (buffer, 256);
                nonFinite += f.nonFinite;
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    int opened = 0;
    juce::String size;

    for (int round = 0; round < 10; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());

        if (editor == nullptr)
            break;

        ++opened;
        size = juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight());
        editor->addToDesktop (0);
        editor->setVisible (true);

        // Knob moves from the host while the editor is open.
        for (auto* p : knobParameters (plugin))
            p->setValueNotifyingHost (juce::Random::getSystemRandom().nextFloat());

        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    }

    running = false;
    audio.join();
    check (opened == 10 && nonFinite == 0, "the editor opened and closed 10 times while audio ran",
           "editor " + size + ", " + juce::String (blocks.load()) + " blocks processed meanwhile");
}
}  // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty() || args[0].startsWith ("-"))
    {
        std::fprintf (stderr, "usage: FerroWreckValidate <FerroWreck.vst3 | FerroWreck.lv2> [--standalone-settings "
                              "FILE] [--vstpresets FOLDER] [--editor]\n");
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto bundle = cwd.getChildFile (args[0]);
    juce::File settings;
    if (const int i = args.indexOf ("--standalone-settings"); i > 0 && i + 1 < args.size())
        settings = cwd.getChildFile (args[i + 1]);

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::String error;
    auto plugin = load (formats, bundle, error);
    check (plugin != nullptr, "loads " + bundle.getFileName(),
           plugin != nullptr ? plugin->getPluginDescription().pluginFormatName : error);

    if (plugin == nullptr)
        return 1;

    const auto layout = plugin->getBusesLayout();
    check (layout.getMainInputChannels() == 2 && layout.getMainOutputChannels() == 2, "opens stereo in, stereo out",
           juce::String (layout.getMainInputChannels()) + " in / " + juce::String (layout.getMainOutputChannels())
               + " out");

    checkParameters (*plugin);
    checkPrograms (*plugin);
    checkState (*plugin, settings);
    if (const int i = args.indexOf ("--vstpresets");
        i > 0 && i + 1 < args.size() && plugin->getPluginDescription().pluginFormatName == "VST3")
        checkPresetFiles (*plugin, cwd.getChildFile (args[i + 1]));
    checkProcessing (*plugin);
    checkFirstBlock (formats, plugin->getPluginDescription());

    if (args.contains ("--editor"))
        checkEditor (*plugin);

    plugin->releaseResources();
    plugin.reset();
    std::printf ("%d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}
