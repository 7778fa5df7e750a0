#include "render/FileRenderer.h"

#include "presets/FactoryPresets.h"
#include "presets/VstPresetFile.h"

#include "processor/KnobState.h"
#include "processor/TapeEngine.h"
#include "render/InputStreams.h"
#include "render/SafeFiles.h"
#include "render/SampleQuantiser.h"

#include "processor/dsp/FiniteSamples.h"

#include <optional>
#include <map>
#include <set>
#include <vector>

namespace
{
constexpr int flacDefaultCompression = 5;

juce::String quoted (const juce::File& file)
{
    return file.getFullPathName().quoted();
}

// Hands a writer (which deletes the stream it is given) a stream that writes into one we keep, so
// the file's status can still be checked after the writer has finished its header.
class ForwardingOutputStream final : public juce::OutputStream
{
public:
    explicit ForwardingOutputStream (juce::OutputStream& targetToUse)
        : target (targetToUse)
    {
    }

    void flush() override { target.flush(); }
    bool setPosition (juce::int64 position) override { return target.setPosition (position); }
    juce::int64 getPosition() override { return target.getPosition(); }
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
        error = "cannot write "
                + (extension.isEmpty() ? juce::String ("files without an extension") : "." + extension + " files")
                + ": name the output .wav, .aiff or .flac";
        return nullptr;
    }

    auto* format = formats.findFormatForFileExtension (output.getFileExtension());

    if (format == nullptr)
        error = extension.toUpperCase() + " is not built into this program: use .wav or .aiff";

    return format;
}
}  // namespace

void registerRenderFormats (juce::AudioFormatManager& formats)
{
    formats.registerBasicFormats();
}

juce::String makeRecipeState (const RenderSettings& settings, juce::MemoryBlock& state)
{
    auto knobs = KnobState::defaults();
    const auto& file = settings.stateFile;

    if (file != juce::File())
    {
        const auto name = quoted (file);

        // Only a plain file, and only as much as no state comes near: a pipe or /dev/zero would
        // otherwise be waited on or read until memory runs out.
        juce::MemoryBlock bytes;
        if (const auto problem = readSmallFile (file, largestStateFile, bytes); problem.isNotEmpty())
            return name + ": "
                   + (problem.startsWith ("too large") ? "not a FerroWreck state (" + problem + ")" : problem);

        if (VstPresetFile::looksLikePresetFile (bytes.getData(), bytes.getSize()))
        {
            auto preset = VstPresetFile::read (bytes.getData(), bytes.getSize());
            if (preset.error.isEmpty())
                preset.error = VstPresetFile::checkPresetState (preset.componentState);
            if (preset.error.isNotEmpty())
                return name + ": not a FerroWreck preset: " + preset.error;
            bytes = preset.componentState;
        }

        if (const auto loaded = KnobState::read (bytes.getData(), (int) bytes.getSize(), knobs))
            knobs = *loaded;
        else
            return name + ": not a FerroWreck state (saved by the app's Options > Save current state... or by a host)";
    }

    if (settings.presetName.isNotEmpty())
    {
        const auto* preset = findFactoryPreset (settings.presetName);
        if (preset == nullptr)
            return "no factory preset " + settings.presetName.quoted();

        for (size_t i = 0; i < ParameterDefinitions::count; ++i)
            knobs[i] = KnobState::setByHost (i, preset->values[i]);
    }

    for (size_t i = 0; i < ParameterDefinitions::count; ++i)
        if (const auto value = settings.knobs[i])
            knobs[i] = KnobState::setByHost (i, *value);

    KnobState::write (knobs, state);
    return {};
}

double tailFor (const KnobValues& knobs)
{
    // In seconds, as the engine takes the two depths.
    using namespace ParameterDefinitions;
    return (double) knobs[wowRow] * wow.dspPerUnit + (double) knobs[flutterRow] * flutter.dspPerUnit;
}

KnobValues knobsOf (const RenderRecipe& recipe)
{
    const auto knobs = KnobState::read (recipe.state.getData(), (int) recipe.state.getSize(), KnobState::defaults());
    jassert (knobs.has_value());
    return knobs.value_or (KnobState::defaults());
}

void setUpEngine (TapeEngine& engine, const RenderRecipe& recipe, double sampleRate)
{
    const auto knobs = knobsOf (recipe);
    for (size_t i = 0; i < ParameterDefinitions::count; ++i)
        engine.setKnob (i, knobs[i]);
    engine.setNoiseSeed (recipe.seed);
    engine.prepare (sampleRate, renderBlockSize);
}

juce::Array<RenderJob> planRenderJobs (const RenderSettings& settings)
{
    juce::Array<RenderJob> jobs;

    // Files are compared by what they are on disk, not by how their paths are spelt: a linked
    // folder, a hard link or "./" in a path names the same file. Sets keep planning linear in the
    // number of files.
    std::set<FileIdentity> inputs;
    for (const auto& input : settings.inputs)
        if (const auto identity = identifyFile (input))
            inputs.insert (*identity);

    std::map<juce::String, juce::File> outputs;  // real location -> the input writing it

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

        const auto existing = identifyFile (job.output);
        const auto location = realLocation (job.output);

        if (existing.has_value() && inputs.count (*existing) > 0)
            job.problem = quoted (job.output) + ": is an input; it will not be written over";
        else if (const auto earlier = outputs.find (location); earlier != outputs.end())
            job.problem = quoted (job.output) + ": already the output of " + quoted (earlier->second);
        else if (job.output.isDirectory())
            job.problem = quoted (job.output) + ": is a folder; only files are replaced";
        else if (! settings.overwrite && existing.has_value())
            job.problem = quoted (job.output) + ": already exists (--overwrite replaces it)";

        if (job.problem.isEmpty())
            outputs.emplace (location, input);

        jobs.add (job);
    }

    return jobs;
}

namespace
{
// An input opened for reading: its reader, over a stream that watches for a file cut short and
// reads a damaged WAV header's sizes as the file's own.
struct OpenedInput
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    WatchedInputStream* watcher = nullptr;  // owned by the reader
    bool isFlac = false;
};

// Opens plain files only (a pipe or a device would block or never end). Returns an error naming
// the file, or empty; a damaged header read anyway adds a warning.
juce::String openInput (const juce::File& file, juce::AudioFormatManager& formats, OpenedInput& input,
                        juce::StringArray& warnings)
{
    const auto name = quoted (file);

    if (const auto problem = whyNotARegularFile (file); problem.isNotEmpty())
        return name + ": " + problem;

    auto fileStream = std::make_unique<juce::FileInputStream> (file);
    if (fileStream->failedToOpen())
        return name + ": cannot be opened (" + fileStream->getStatus().getErrorMessage() + ")";

    const auto header = WavHeaderCheck::inspect (*fileStream);
    if (header.is64BitFloat)
        return name + ": a 64-bit float WAV, which this program does not read (save it as 32-bit float)";
    if (header.warning.isNotEmpty())
        warnings.add (name + ": " + header.warning);

    auto watchedStream = std::make_unique<WatchedInputStream> (std::move (fileStream), header.patches);
    input.watcher = watchedStream.get();
    input.reader.reset (formats.createReaderFor (std::move (watchedStream)));

    if (input.reader == nullptr)
        return name + ": not an audio file this program reads (" + describeReadableFormats (formats) + ")";

    input.isFlac = input.reader->getFormatName().containsIgnoreCase ("FLAC");
    if (! isLossy (*input.reader))
        input.watcher->startWatching (! input.isFlac, input.isFlac);

    const double sampleRate = input.reader->sampleRate;
    if (! (sampleRate >= RenderLimits::lowestSampleRate && sampleRate <= RenderLimits::highestSampleRate))
        return name + ": its sample rate, " + juce::String (sampleRate) + " Hz, is outside "
               + RenderLimits::describeSampleRates();
    if (input.reader->numChannels < 1 || input.reader->lengthInSamples < 0)
        return name + ": holds no audio channels";

    return {};
}

// Reads the next block's samples from the input into `buffer`; returns an error naming the file
// when the file gives out before its header's length, or empty.
juce::String readBlock (OpenedInput& input, const juce::File& file, juce::AudioBuffer<float>& buffer,
                        juce::int64 position, int count)
{
    auto& reader = *input.reader;
    const double sampleRate = reader.sampleRate;

    if (count > 0 && ! reader.read (buffer.getArrayOfWritePointers(), (int) reader.numChannels, position, count))
        return quoted (file) + ": cannot be read past " + juce::String ((double) position / sampleRate, 2) + " s";
    if (input.watcher->sawShortRead())
        return quoted (file) + ": truncated (the file ends before the length its header gives)";

    // A FLAC decoder that needs more than the file holds stops, and JUCE's reader pads the rest
    // with silence.
    if (input.isFlac && input.watcher->sawEnd())
        return quoted (file) + ": cut short or damaged: its audio stops near "
               + juce::String ((double) position / sampleRate, 2) + " s of the "
               + juce::String ((double) reader.lengthInSamples / sampleRate, 2) + " s its header gives";
    return {};
}

// Writes the processed blocks in the output's format. Fixed-point outputs are quantised here:
// rounded (JUCE's writers would truncate), dithered when asked, and their clipping counted.
class BlockWriter
{
public:
    // Returns an error (without the output's name), or empty.
    juce::String open (juce::AudioFormat& format, juce::OutputStream& stream, double sampleRate, int channels, int bits,
                       const RenderRecipe& recipe)
    {
        numChannels = channels;
        writer.reset (format.createWriterFor (new ForwardingOutputStream (stream), sampleRate,
                                              (unsigned int) numChannels, bits, {}, flacDefaultCompression));
        if (writer == nullptr)
            return formatName (format) + " cannot hold " + juce::String (numChannels) + " channels of "
                   + juce::String (bits) + "-bit audio at " + juce::String (sampleRate) + " Hz";

        if (! writer->isFloatingPoint())
        {
            quantiser.emplace (bits, recipe.dither, recipe.seed);
            fixedPointSamples.allocate ((size_t) numChannels * renderBlockSize, true);
            for (int c = 0; c < numChannels; ++c)
                fixedPointChannels.push_back (fixedPointSamples + (size_t) c * renderBlockSize);
            fixedPointChannels.push_back (nullptr);  // the writers take a null-terminated list
        }
        return {};
    }

    bool write (const juce::AudioBuffer<float>& block)
    {
        const int n = block.getNumSamples();
        if (! quantiser)
            return writer->writeFromAudioSampleBuffer (block, 0, n);

        quantiser->quantise (block.getArrayOfReadPointers(), fixedPointChannels.data(), numChannels, n);
        return writer->write (const_cast<const int**> (fixedPointChannels.data()), n);
    }

    // Finishes the header.
    void finish() { writer.reset(); }

    void report (RenderResult& result) const
    {
        if (quantiser)
        {
            result.clippedSamples = quantiser->getClippedSamples();
            result.peak = quantiser->getPeak();
        }
    }

private:
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::optional<SampleQuantiser> quantiser;
    juce::HeapBlock<int> fixedPointSamples;
    std::vector<int*> fixedPointChannels;
    int numChannels = 0;
};
}  // namespace

RenderResult renderFile (const RenderJob& job, const RenderRecipe& recipe, juce::AudioFormatManager& formats,
                         const std::function<void (double)>& progress, const std::atomic<bool>& cancel)
{
    RenderResult result;
    const auto outputName = quoted (job.output);

    const auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };

    if (job.problem.isNotEmpty())
        return fail (job.problem);

    OpenedInput input;
    if (const auto error = openInput (job.input, formats, input, result.warnings); error.isNotEmpty())
        return fail (error);

    const double sampleRate = input.reader->sampleRate;
    const int numChannels = (int) input.reader->numChannels;

    // Writing: a hidden temporary file beside the destination, moved into place at the end.
    juce::String error;
    auto* format = findWritableFormat (formats, job.output, error);
    if (format == nullptr)
        return fail (outputName + ": " + error);

    const int bits = chooseBitDepth (*input.reader, recipe.sampleFormat, *format, error);
    if (error.isNotEmpty())
        return fail (outputName + ": " + error);

    const auto folder = job.output.getParentDirectory();
    if (! folder.isDirectory())
        return fail (outputName + ": folder " + quoted (folder)
                     + (folder.exists() ? " is not a folder" : " does not exist"));

    OutputFile output (job.output);
    if (const auto problem = output.open(); problem.isNotEmpty())
        return fail (outputName + ": " + problem);

    BlockWriter writer;
    if (const auto problem = writer.open (*format, output.stream(), sampleRate, numChannels, bits, recipe);
        problem.isNotEmpty())
        return fail (outputName + ": " + problem);

    // Rendering: the input, then silence for the tail.
    TapeEngine engine;
    setUpEngine (engine, recipe, sampleRate);

    const auto inputLength = input.reader->lengthInSamples;
    const auto tailLength = recipe.tailSeconds.has_value()
                                ? (juce::int64) std::llround (*recipe.tailSeconds * sampleRate)
                                : (juce::int64) std::ceil (tailFor (knobsOf (recipe)) * sampleRate);
    const auto totalLength = inputLength + tailLength;
    juce::AudioBuffer<float> buffer (numChannels, renderBlockSize);

    for (juce::int64 position = 0; position < totalLength; position += renderBlockSize)
    {
        if (cancel.load())
        {
            result.cancelled = true;
            return fail (quoted (job.input) + ": interrupted");
        }

        const int n = (int) juce::jmin ((juce::int64) renderBlockSize, totalLength - position);
        const int fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, inputLength - position);

        // Past the input's end (the tail), silence goes in.
        if (fromInput < n)
            buffer.clear (fromInput, n - fromInput);

        if (const auto problem = readBlock (input, job.input, buffer, position, fromInput); problem.isNotEmpty())
            return fail (problem);

        // What the engine cannot carry (not a number, infinite, or beyond any level audio
        // reaches) it takes as silence: counted here, so the user hears of it.
        for (int c = 0; c < numChannels; ++c)
            result.replacedSamples += countUncarriedSamples (buffer.getReadPointer (c), fromInput);

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, n);
        engine.process (block.getArrayOfWritePointers(), numChannels, n);

        if (! writer.write (block) || output.writeError().isNotEmpty())
            return fail (outputName + ": cannot be written (" + output.writeError() + ")");

        if (progress)
            progress ((double) (position + n) / (double) totalLength);
    }

    writer.finish();

    if (const auto problem = output.commit (recipe.overwrite); problem.isNotEmpty())
        return fail (outputName + ": " + problem);

    result.ok = true;
    result.audioSeconds = (double) totalLength / sampleRate;
    result.bits = bits;
    writer.report (result);
    return result;
}
