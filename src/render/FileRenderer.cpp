#include "render/FileRenderer.h"

#include "presets/FactoryPresets.h"
#include "presets/VstPresetFile.h"

#include "processor/KnobState.h"
#include "processor/TapeEngine.h"
#include "render/InputStreams.h"
#include "render/SafeFiles.h"
#include "render/SampleQuantiser.h"

#include "processor/dsp/FiniteSamples.h"

#include <algorithm>
#include <optional>
#include <map>
#include <string>
#include <unordered_map>

#if ! JUCE_WINDOWS
#include <dirent.h>
#include <sys/stat.h>
#endif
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
    if (recipe.knobs.has_value())
        return *recipe.knobs;

    const auto knobs = KnobState::read (recipe.state.getData(), (int) recipe.state.getSize(), KnobState::defaults());
    jassert (knobs.has_value());
    return knobs.value_or (KnobState::defaults());
}

void readKnobs (RenderRecipe& recipe)
{
    recipe.knobs.reset();
    recipe.knobs = knobsOf (recipe);
}

void setUpEngine (TapeEngine& engine, const RenderRecipe& recipe, double sampleRate)
{
    const auto knobs = knobsOf (recipe);
    for (size_t i = 0; i < ParameterDefinitions::count; ++i)
        engine.setKnob (i, knobs[i]);
    engine.setNoiseSeed (recipe.seed);
    engine.prepare (sampleRate, renderBlockSize);
}

namespace
{
// realLocation with each folder resolved once: a tree of many files in few folders costs one
// resolution per folder.
class Locations
{
public:
    juce::String of (const juce::File& file)
    {
        const auto folder = file.getParentDirectory().getFullPathName().toStdString();
        auto found = folders.find (folder);
        if (found == folders.end())
            found =
                folders.emplace (folder, realLocation (file).dropLastCharacters (file.getFileName().length())).first;
        return found->second + file.getFileName();
    }

private:
    std::unordered_map<std::string, juce::String> folders;  // folder -> its real location, ending in a separator
};

// One file to render and where its output goes, relative to --out-dir.
struct PlannedInput
{
    juce::File file;
    juce::String outputPath;  // "sub/take.wav", or empty when no output folder is given
    bool inTree = false;
    juce::String problem;
};

juce::String outputExtensionFor (const juce::File& input, const RenderSettings& settings)
{
    if (settings.outputFormat.isNotEmpty())
        return settings.outputFormat;
    const auto extension = input.getFileExtension().substring (1).toLowerCase();
    return writableExtensions.contains (extension) ? extension : juce::String ("wav");
}

#if ! JUCE_WINDOWS
// Every entry under `folder`, depth first, through readdir: its entry types save a stat per file
// (JUCE's iterator asks several questions of each). Linked folders are followed once each.
void walkFolder (const std::string& folder, std::set<std::pair<dev_t, ino_t>>& seen,
                 const std::function<void (const std::string&)>& onFile)
{
    struct stat info;
    if (stat (folder.c_str(), &info) != 0 || ! seen.insert ({ info.st_dev, info.st_ino }).second)
        return;

    DIR* listing = opendir (folder.c_str());
    if (listing == nullptr)
        return;

    std::vector<std::string> subfolders;
    while (const auto* entry = readdir (listing))
    {
        if (entry->d_name[0] == '.')
            continue;  // ".", ".." and hidden names

        auto path = folder + "/" + entry->d_name;
        auto type = entry->d_type;
        if (type == DT_LNK || type == DT_UNKNOWN)
            type = stat (path.c_str(), &info) != 0 ? DT_UNKNOWN : S_ISDIR (info.st_mode) ? DT_DIR : DT_REG;

        if (type == DT_DIR)
            subfolders.push_back (std::move (path));
        else if (type != DT_UNKNOWN)
            onFile (path);
    }
    closedir (listing);

    for (const auto& subfolder : subfolders)
        walkFolder (subfolder, seen, onFile);
}
#endif

// A folder's files: every file under it that the renderer reads (by extension, in any case),
// hidden files and folders skipped (a run's temporaries among them), and nothing under the output
// folder, so a second run never renders the first one's outputs. Sorted, so the outputs' names do
// not depend on the order the file system lists them in.
juce::Array<juce::File> filesUnder (const juce::File& folder, const juce::String& outputFolderLocation,
                                    Locations& locations)
{
    std::vector<std::string> paths;
    const auto consider = [&] (const std::string& path)
    {
#if JUCE_WINDOWS
        const auto separator = path.find_last_of ("/\\");
#else
        const auto separator = path.rfind ('/');
#endif
        const auto dot = path.rfind ('.');
        if (dot == std::string::npos || (separator != std::string::npos && separator > dot))
            return;
        const auto extension = juce::String::fromUTF8 (path.c_str() + dot + 1).toLowerCase();
        if (readableExtensions.contains (extension))
            paths.push_back (path);
    };

#if JUCE_WINDOWS
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                        juce::File::FollowSymlinks::noCycles))
    {
        // Names that start with a dot are hidden here as elsewhere (Windows hides by attribute).
        const auto relative = entry.getFile().getRelativePathFrom (folder);
        if (! relative.startsWithChar ('.') && ! relative.contains ("\\."))
            consider (entry.getFile().getFullPathName().toStdString());
    }
#else
    std::set<std::pair<dev_t, ino_t>> seen;
    walkFolder (folder.getFullPathName().toStdString(), seen, consider);
#endif

    std::sort (paths.begin(), paths.end());

    juce::Array<juce::File> files;
    files.ensureStorageAllocated ((int) paths.size());
    for (const auto& path : paths)
    {
        const juce::File file (juce::String::fromUTF8 (path.c_str()));
        if (outputFolderLocation.isNotEmpty()
            && locations.of (file).startsWith (outputFolderLocation + juce::File::getSeparatorString()))
            continue;
        files.add (file);
    }
    return files;
}

// The inputs named on the command line, each folder among them opened into the tree of files
// under it (whose outputs keep their paths under --out-dir).
std::vector<PlannedInput> listInputs (const RenderSettings& settings, Locations& locations)
{
    const bool hasOutputFolder = settings.outputFolder != juce::File();
    const auto outputFolderLocation =
        hasOutputFolder ? locations.of (settings.outputFolder.getChildFile ("x")).dropLastCharacters (2)
                        : juce::String();

    std::vector<PlannedInput> planned;
    for (const auto& input : settings.inputs)
    {
        if (! input.isDirectory())
        {
            planned.push_back (
                { input, hasOutputFolder ? input.getFileNameWithoutExtension() : juce::String(), false, {} });
            continue;
        }

        if (! hasOutputFolder)
        {
            planned.push_back (
                { input, {}, false, quoted (input) + ": is a folder; --out-dir FOLDER renders the files under it" });
            continue;
        }

        const auto files = filesUnder (input, outputFolderLocation, locations);
        if (files.isEmpty())
            planned.push_back ({ input,
                                 {},
                                 true,
                                 quoted (input) + ": holds no audio files this program reads ("
                                     + readableExtensions.joinIntoString (", ") + ")" });

        for (const auto& file : files)
            planned.push_back ({ file,
                                 file.getParentDirectory()
                                     .getChildFile (file.getFileNameWithoutExtension())
                                     .getRelativePathFrom (input),
                                 true,
                                 {} });
    }
    return planned;
}
}  // namespace

juce::Array<RenderJob> planRenderJobs (const RenderSettings& settings)
{
    juce::Array<RenderJob> jobs;
    Locations locations;
    const auto planned = listInputs (settings, locations);
    jobs.ensureStorageAllocated ((int) planned.size());

    // Files are compared by what they are on disk, not by how their paths are spelt: a linked
    // folder, a hard link or "./" in a path names the same file. Sets keep planning linear in the
    // number of files: each path is resolved once.
    std::set<FileIdentity> inputs;
    for (const auto& input : planned)
        if (input.problem.isEmpty())
            if (const auto identity = identifyFile (input.file))
                inputs.insert (*identity);

    std::unordered_map<std::string, juce::File> outputs;  // real location (UTF-8) -> the input writing it

    for (const auto& input : planned)
    {
        RenderJob job { input.file, settings.outputFile, input.problem };

        if (job.problem.isNotEmpty())
        {
            job.output = juce::File();
            jobs.add (job);
            continue;
        }

        auto location = juce::String();
        if (settings.outputFolder != juce::File())
        {
            const auto extension = outputExtensionFor (input.file, settings);
            job.output = settings.outputFolder.getChildFile (input.outputPath + "." + extension);
            job.makeFolder = input.inTree;
            location = locations.of (job.output);

            // In a tree, two files that differ only in their extension ("take.ogg", "take.wav")
            // would meet in one output: the later keeps its own extension in its name too.
            if (input.inTree && outputs.count (location.toStdString()) > 0)
            {
                job.output = settings.outputFolder.getChildFile (input.outputPath + input.file.getFileExtension() + "."
                                                                 + extension);
                location = locations.of (job.output);
            }
        }
        else
        {
            location = locations.of (job.output);
        }

        const auto existing = identifyFile (job.output);

        if (existing.has_value() && inputs.count (*existing) > 0)
            job.problem = quoted (job.output) + ": is an input; it will not be written over";
        else if (const auto earlier = outputs.find (location.toStdString()); earlier != outputs.end())
            job.problem = quoted (job.output) + ": already the output of " + quoted (earlier->second);
        else if (existing.has_value() && job.output.isDirectory())
            job.problem = quoted (job.output) + ": is a folder; only files are replaced";
        else if (! settings.overwrite && existing.has_value())
            job.problem = quoted (job.output) + ": already exists (--overwrite replaces it)";

        if (job.problem.isEmpty())
            outputs.emplace (location.toStdString(), input.file);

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

    // Read in large pieces: JUCE's readers ask for a few kilobytes at a time, which unbuffered is a
    // system call each.
    constexpr int readAhead = 1 << 18;
    auto bufferedStream = std::make_unique<juce::BufferedInputStream> (fileStream.release(), readAhead, true);
    auto watchedStream = std::make_unique<WatchedInputStream> (std::move (bufferedStream), header.patches);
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
                         const std::function<void (double)>& progress, const std::atomic<bool>& cancel,
                         std::unique_ptr<OutputFile>* uncommitted)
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
    // Other workers may make the same folders meanwhile, a parent on the way among them (JUCE's
    // createDirectory then fails at that parent, "File exists"): what they made counts, so it tries
    // again while the folder is still missing, and a folder that cannot be made fails after a few.
    if (job.makeFolder)
    {
        for (int attempt = 0; ! folder.isDirectory(); ++attempt)
            if (const auto made = folder.createDirectory(); made.failed() && ! folder.isDirectory() && attempt >= 16)
                return fail (outputName + ": its folder cannot be made (" + made.getErrorMessage() + ")");
    }
    if (! folder.isDirectory())
        return fail (outputName + ": folder " + quoted (folder)
                     + (folder.exists() ? " is not a folder" : " does not exist"));

    auto outputFile = std::make_unique<OutputFile> (job.output);
    auto& output = *outputFile;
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

    if (uncommitted != nullptr)
        *uncommitted = std::move (outputFile);
    else if (const auto problem = output.commit (recipe.overwrite); problem.isNotEmpty())
        return fail (outputName + ": " + problem);

    result.ok = true;
    result.audioSeconds = (double) totalLength / sampleRate;
    result.bits = bits;
    writer.report (result);
    return result;
}
