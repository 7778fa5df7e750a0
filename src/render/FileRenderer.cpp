#include "render/FileRenderer.h"

#include "presets/FactoryPresets.h"
#include "presets/VstPresetFile.h"

#include "processor/PluginProcessor.h"
#include "render/SampleQuantiser.h"

#include <optional>
#include <vector>

namespace
{
constexpr double lowestSampleRate = 8000.0;
constexpr double highestSampleRate = 192000.0;
constexpr juce::int64 largestStateFile = 1 << 20;  // a state is a few hundred bytes
constexpr int flacDefaultCompression = 5;

const juce::StringArray writableExtensions { "wav", "aiff", "aif", "flac" };

juce::String quoted (const juce::File& file)
{
    return file.getFullPathName().quoted();
}

// Records a read that came back short. For the uncompressed formats the reader asks only for
// bytes its header promises, so a short read means the file was cut off.
class ShortReadWatchingStream final : public juce::InputStream
{
public:
    explicit ShortReadWatchingStream (std::unique_ptr<juce::InputStream> sourceToUse) : source (std::move (sourceToUse)) {}

    void startWatching() noexcept { watching = true; }
    bool sawShortRead() const noexcept { return shortRead; }

    juce::int64 getTotalLength() override           { return source->getTotalLength(); }
    bool isExhausted() override                     { return source->isExhausted(); }
    juce::int64 getPosition() override              { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const int got = source->read (destBuffer, maxBytesToRead);
        shortRead = shortRead || (watching && got < maxBytesToRead);
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    bool watching = false, shortRead = false;
};

// Hands a writer (which deletes the stream it is given) a stream that writes into one we keep, so
// the file's status can still be checked after the writer has finished its header.
class ForwardingOutputStream final : public juce::OutputStream
{
public:
    explicit ForwardingOutputStream (juce::OutputStream& targetToUse) : target (targetToUse) {}

    void flush() override                             { target.flush(); }
    bool setPosition (juce::int64 position) override  { return target.setPosition (position); }
    juce::int64 getPosition() override                { return target.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return target.write (data, numBytes); }

private:
    juce::OutputStream& target;
};

// "WAV", not JUCE's "WAV file".
juce::String formatName (juce::AudioFormat& format)
{
    return format.getFormatName().upToLastOccurrenceOf (" file", false, true);
}

juce::String describeReadableFormats (juce::AudioFormatManager& formats)
{
    juce::StringArray names;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        names.add (formatName (*formats.getKnownFormat (i)));
    return names.joinIntoString (", ");
}

bool isLossy (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName().containsIgnoreCase ("Ogg") || reader.getFormatName().containsIgnoreCase ("MP3");
}

// The output's bits per sample: asked for, or the input's (lossy inputs have none: 24).
int chooseBitDepth (const juce::AudioFormatReader& reader, SampleFormat requested, juce::AudioFormat& format,
                    juce::String& error)
{
    const auto possible = format.getPossibleBitDepths();
    const auto describePossible = [&possible, &format]
    {
        juce::StringArray texts;
        for (auto bits : possible)
            texts.add (juce::String (bits));
        return formatName (format) + " takes " + texts.joinIntoString (", ") + " bits";
    };

    if (requested != SampleFormat::keepInput)
    {
        const int bits = requested == SampleFormat::int16 ? 16 : requested == SampleFormat::int24 ? 24 : 32;
        if (! possible.contains (bits))
            error = "cannot write " + juce::String (bits) + "-bit: " + describePossible();
        return bits;
    }

    const int bits = isLossy (reader) ? 24 : (int) reader.bitsPerSample;

    if (possible.contains (bits))
        return bits;

    for (auto candidate : possible)
        if (candidate > bits)
            return candidate;

    return possible.getLast();
}

juce::AudioFormat* findWritableFormat (juce::AudioFormatManager& formats, const juce::File& output, juce::String& error)
{
    const auto extension = output.getFileExtension().substring (1).toLowerCase();

    if (! writableExtensions.contains (extension))
    {
        error = "cannot write " + (extension.isEmpty() ? juce::String ("files without an extension") : "." + extension + " files")
              + ": name the output .wav, .aiff or .flac";
        return nullptr;
    }

    auto* format = formats.findFormatForFileExtension (output.getFileExtension());

    if (format == nullptr)
        error = extension.toUpperCase() + " is not built into this program: use .wav or .aiff";

    return format;
}
} // namespace

void registerRenderFormats (juce::AudioFormatManager& formats)
{
    formats.registerBasicFormats();
}

juce::String makeRecipeState (const RenderSettings& settings, juce::MemoryBlock& state)
{
    FerroWreckAudioProcessor processor;
    const auto& file = settings.stateFile;

    if (file != juce::File())
    {
        const auto name = quoted (file);

        if (file.isDirectory())
            return name + ": is a folder, not a state file";
        if (! file.existsAsFile())
            return name + ": no such file";
        if (file.getSize() > largestStateFile)
            return name + ": not a FerroWreck state (too large)";

        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
            return name + ": cannot be read";

        if (VstPresetFile::looksLikePresetFile (bytes.getData(), bytes.getSize()))
        {
            auto preset = VstPresetFile::read (bytes.getData(), bytes.getSize());
            if (preset.error.isEmpty())
                preset.error = VstPresetFile::checkPresetState (preset.componentState);
            if (preset.error.isNotEmpty())
                return name + ": not a FerroWreck preset: " + preset.error;
            bytes = preset.componentState;
        }

        if (! processor.loadState (bytes.getData(), (int) bytes.getSize()))
            return name + ": not a FerroWreck state (saved by the app's Options > Save current state... or by a host)";
    }

    if (settings.presetName.isNotEmpty())
    {
        const auto* preset = findFactoryPreset (settings.presetName);
        if (preset == nullptr)
            return "no factory preset " + settings.presetName.quoted();
        applyFactoryPreset (processor, *preset);
    }

    for (size_t i = 0; i < knobFlags.size(); ++i)
    {
        if (const auto value = settings.knobs[i])
        {
            auto* parameter = processor.apvts.getParameter (knobFlags[i].parameter.id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (*value));
        }
    }

    processor.getStateInformation (state);
    return {};
}

double tailFor (const FerroWreckAudioProcessor& processor)
{
    const auto value = [&processor] (const char* id) { return (double) processor.apvts.getRawParameterValue (id)->load(); };
    return value (ParameterIds::wow) * 0.001 + value (ParameterIds::flutter) * 0.01;
}

void setUpProcessor (FerroWreckAudioProcessor& processor, const RenderRecipe& recipe, double sampleRate)
{
    const bool loaded = processor.loadState (recipe.state.getData(), (int) recipe.state.getSize());
    jassertquiet (loaded);
    processor.setNoiseSeed (recipe.seed);
    processor.setNonRealtime (true);
    processor.prepareToPlay (sampleRate, renderBlockSize);
}

juce::Array<RenderJob> planRenderJobs (const RenderSettings& settings)
{
    juce::Array<RenderJob> jobs;

    for (const auto& input : settings.inputs)
    {
        RenderJob job { input, settings.outputFile, {} };

        if (settings.outputFolder != juce::File())
        {
            auto extension = settings.outputFormat;
            if (extension.isEmpty())
            {
                extension = input.getFileExtension().substring (1).toLowerCase();
                if (! writableExtensions.contains (extension))
                    extension = "wav";
            }
            job.output = settings.outputFolder.getChildFile (input.getFileNameWithoutExtension() + "." + extension);
        }

        const auto output = job.output.getLinkedTarget();

        for (const auto& other : settings.inputs)
            if (other.getLinkedTarget() == output)
                job.problem = quoted (job.output) + ": is an input; it will not be written over";

        for (const auto& earlier : jobs)
            if (job.problem.isEmpty() && earlier.output.getLinkedTarget() == output)
                job.problem = quoted (job.output) + ": already the output of " + quoted (earlier.input);

        if (job.problem.isEmpty() && ! settings.overwrite && job.output.exists())
            job.problem = quoted (job.output) + ": already exists (--overwrite replaces it)";

        jobs.add (job);
    }

    return jobs;
}

juce::String writeFileSafely (const juce::File& file, const juce::MemoryBlock& bytes, bool overwrite)
{
    const auto folder = file.getParentDirectory();

    if (! overwrite && file.exists())
        return quoted (file) + ": already exists (--overwrite replaces it)";
    if (! folder.isDirectory())
        return quoted (file) + ": folder " + quoted (folder) + " does not exist";

    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (out.failedToOpen())
            return quoted (file) + ": cannot write into " + quoted (folder) + " (" + out.getStatus().getErrorMessage() + ")";

        out.write (bytes.getData(), bytes.getSize());
        out.flush();

        if (out.getStatus().failed())
            return quoted (file) + ": cannot be written (" + out.getStatus().getErrorMessage() + ")";
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return quoted (file) + ": cannot be put in place";

    return {};
}

RenderResult renderFile (const RenderJob& job, const RenderRecipe& recipe, juce::AudioFormatManager& formats,
                         const std::function<void (double)>& progress, const std::atomic<bool>& cancel)
{
    RenderResult result;
    const auto inputName = quoted (job.input);
    const auto outputName = quoted (job.output);

    const auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };

    if (job.problem.isNotEmpty())
        return fail (job.problem);

    // Reading.
    if (job.input.isDirectory())
        return fail (inputName + ": is a folder, not an audio file");
    if (! job.input.existsAsFile())
        return fail (inputName + ": no such file");

    auto fileStream = std::make_unique<juce::FileInputStream> (job.input);
    if (fileStream->failedToOpen())
        return fail (inputName + ": cannot be opened (" + fileStream->getStatus().getErrorMessage() + ")");

    auto watchedStream = std::make_unique<ShortReadWatchingStream> (std::move (fileStream));
    auto* watcher = watchedStream.get();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (watchedStream)));

    if (reader == nullptr)
        return fail (inputName + ": not an audio file this program reads (" + describeReadableFormats (formats) + ")");

    if (! isLossy (*reader) && ! reader->getFormatName().containsIgnoreCase ("FLAC"))
        watcher->startWatching();

    const double sampleRate = reader->sampleRate;
    const int numChannels = (int) reader->numChannels;

    if (! (sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate))
        return fail (inputName + ": its sample rate, " + juce::String (sampleRate) + " Hz, is outside 8 to 192 kHz");
    if (numChannels < 1 || reader->lengthInSamples < 0)
        return fail (inputName + ": holds no audio channels");

    // Writing: a hidden temporary file beside the destination, renamed into place at the end.
    juce::String error;
    auto* format = findWritableFormat (formats, job.output, error);
    if (format == nullptr)
        return fail (outputName + ": " + error);

    const int bits = chooseBitDepth (*reader, recipe.sampleFormat, *format, error);
    if (error.isNotEmpty())
        return fail (outputName + ": " + error);

    const auto folder = job.output.getParentDirectory();
    if (! folder.isDirectory())
        return fail (outputName + ": folder " + quoted (folder) + (folder.exists() ? " is not a folder" : " does not exist"));

    juce::TemporaryFile temporary (job.output, juce::TemporaryFile::useHiddenFile);
    auto out = std::make_unique<juce::FileOutputStream> (temporary.getFile());

    if (out->failedToOpen())
        return fail (outputName + ": cannot write into " + quoted (folder) + " (" + out->getStatus().getErrorMessage() + ")");

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (new ForwardingOutputStream (*out), sampleRate,
                                                                              (unsigned int) numChannels, bits, {},
                                                                              flacDefaultCompression));
    if (writer == nullptr)
        return fail (outputName + ": " + formatName (*format) + " cannot hold " + juce::String (numChannels)
                     + " channels of " + juce::String (bits) + "-bit audio at " + juce::String (sampleRate) + " Hz");

    // Fixed-point outputs are quantised here: rounded (JUCE's writers would truncate), dithered
    // when asked, and their clipping counted.
    std::optional<SampleQuantiser> quantiser;
    juce::HeapBlock<int> fixedPointSamples;
    std::vector<int*> fixedPointChannels;

    if (! writer->isFloatingPoint())
    {
        quantiser.emplace (bits, recipe.dither, recipe.seed);
        fixedPointSamples.allocate ((size_t) numChannels * renderBlockSize, true);
        for (int c = 0; c < numChannels; ++c)
            fixedPointChannels.push_back (fixedPointSamples + (size_t) c * renderBlockSize);
        fixedPointChannels.push_back (nullptr);  // the writers take a null-terminated list
    }

    // Rendering: the input, then silence for the tail.
    FerroWreckAudioProcessor processor;
    setUpProcessor (processor, recipe, sampleRate);

    const auto inputLength = reader->lengthInSamples;
    const auto tailLength = recipe.tailSeconds.has_value() ? (juce::int64) std::llround (*recipe.tailSeconds * sampleRate)
                                                           : (juce::int64) std::ceil (tailFor (processor) * sampleRate);
    const auto totalLength = inputLength + tailLength;
    juce::AudioBuffer<float> buffer (numChannels, renderBlockSize);
    juce::MidiBuffer midi;

    for (juce::int64 position = 0; position < totalLength; position += renderBlockSize)
    {
        if (cancel.load())
        {
            result.cancelled = true;
            return fail (inputName + ": interrupted");
        }

        const int n = (int) juce::jmin ((juce::int64) renderBlockSize, totalLength - position);
        const int fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, inputLength - position);

        // Past the input's end (the tail), silence goes in.
        if (fromInput < n)
            buffer.clear (fromInput, n - fromInput);

        if (fromInput > 0 && ! reader->read (buffer.getArrayOfWritePointers(), numChannels, position, fromInput))
            return fail (inputName + ": cannot be read past " + juce::String ((double) position / sampleRate, 2) + " s");
        if (watcher->sawShortRead())
            return fail (inputName + ": truncated (the file ends before the length its header gives)");

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, n);
        processor.processBlock (block, midi);

        bool written;

        if (quantiser)
        {
            quantiser->quantise (block.getArrayOfReadPointers(), fixedPointChannels.data(), numChannels, n);
            written = writer->write (const_cast<const int**> (fixedPointChannels.data()), n);
        }
        else
        {
            written = writer->writeFromAudioSampleBuffer (block, 0, n);
        }

        if (! written || out->getStatus().failed())
            return fail (outputName + ": cannot be written (" + out->getStatus().getErrorMessage() + ")");

        if (progress)
            progress ((double) (position + n) / (double) totalLength);
    }

    writer.reset();  // finishes the header
    out->flush();

    if (out->getStatus().failed())
        return fail (outputName + ": cannot be written (" + out->getStatus().getErrorMessage() + ")");

    out.reset();

    if (! recipe.overwrite && job.output.exists())
        return fail (outputName + ": already exists (--overwrite replaces it)");
    if (! temporary.overwriteTargetFileWithTemporary())
        return fail (outputName + ": cannot be put in place");

    result.ok = true;
    result.audioSeconds = (double) totalLength / sampleRate;
    result.bits = bits;
    if (quantiser)
    {
        result.clippedSamples = quantiser->getClippedSamples();
        result.peak = quantiser->getPeak();
    }
    return result;
}
