// Files a careless user, a hostile file or a failing machine hands the renderer and the app: nothing
// may replace a file it was not asked to, report success that was not, block, or lose a setting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "AudioFiles.h"
#include "RenderFixtures.h"
#include "render/SafeFiles.h"
#include "render/SampleQuantiser.h"
#include "standalone/SettingsKeeper.h"

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace renderFixtures;
using fixtures::readFile;

namespace
{
// Reads a file whole, for comparing files byte for byte, headers included. A file that is not
// there gives an empty block.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Overwrites four bytes in place, lowest first, as WAV headers store numbers: 28 becomes 1c 00 00
// 00. The caller makes sure that offset + 4 lies within the block, which does not grow.
void putLittleEndian32 (juce::MemoryBlock& bytes, size_t offset, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        static_cast<juce::uint8*> (bytes.getData())[offset + (size_t) i] = (juce::uint8) (value >> (8 * i));
}

// Returns the offset of a chunk's four-letter id; its size field follows at + 4 and its contents
// at + 8. The search goes byte by byte and takes the first match, which suits the small files made
// here. Without a match the test is marked as failed but runs on with offset 0.
size_t findChunk (const juce::MemoryBlock& bytes, const char* id)
{
    const auto text = juce::String::fromUTF8 (id);
    // The first 12 bytes are "RIFF", the file's size and "WAVE"; chunks begin after them.
    for (size_t i = 12; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (bytes.getData()) + i, id, 4) == 0)
            return i;
    ADD_FAILURE() << "no " << text << " chunk";
    return 0;
}

// A mono WAV of float samples at 44.1 kHz: `bits` 32 or 64.
void writeFloatWav (const juce::File& file, const std::vector<double>& samples, int bits = 32)
{
    juce::MemoryOutputStream out;
    // 1000 samples at 64 bits come to 8000 bytes.
    const auto dataSize = (juce::uint32) (samples.size() * (size_t) bits / 8);
    out.write ("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 8 + 16 for the format chunk
    // and 8 for the data chunk's head make 36, then the samples.
    out.writeInt ((int) (36 + dataSize));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3);  // IEEE float
    out.writeShort (1);
    out.writeInt (44100);
    // Bytes per second, 176400 for 32 bits; with one channel the frame size on the next line is
    // just the sample size.
    out.writeInt (44100 * bits / 8);
    out.writeShort ((short) (bits / 8));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) dataSize);
    for (auto x : samples)
    {
        if (bits == 64)
            out.writeDouble (x);
        else
            out.writeFloat ((float) x);
    }
    file.replaceWithData (out.getData(), out.getDataSize());
}

// Renders one file with otherwise fixed settings, so that a test varies only the files and the
// sample format. Overwriting is off unless asked for, so an output that already exists makes the
// render fail.
RenderResult renderTo (const juce::File& input, const juce::File& output, SampleFormat format, bool overwrite = false)
{
    auto recipe = recipeFor ({}, 1, 0.0, format);
    recipe.overwrite = overwrite;
    return render (input, output, recipe);
}
}  // namespace

#if ! JUCE_WINDOWS
// Reaches the input by other names, through a symbolic link, a hard link and an output folder, and
// expects a refusal twice: when the jobs are planned and again when such a job is rendered all the
// same. Comparing path text would miss each of these.
TEST (HostileFiles, OutputsNeverLandOnInputsHoweverThePathIsSpelt)
{
    ScratchFolder scratch;
    writeTestFile (scratch / "in.wav", 2, 44100.0, 16, 4096);
    const auto original = bytesOf (scratch / "in.wav");
    // The link points at the scratch folder itself, so here/in.wav is in.wav under another path.
    ASSERT_TRUE (scratch.folder.createSymbolicLink (scratch / "here", true));
    (scratch / "other").createDirectory();
    // A hard link is a second name of equal standing for the same file. Resolving links in the
    // path does not reveal it; only the file's identity on disk does.
    ASSERT_EQ (::link ((scratch / "in.wav").getFullPathName().toRawUTF8(),
                       scratch.in ("other", "hard.wav").getFullPathName().toRawUTF8()),
               0);
    (scratch / "empty-folder.wav").createDirectory();

    struct Case
    {
        const char* what;
        // Each case fills in one of these two and leaves the other empty; with a folder, the
        // output takes the input's name inside it.
        juce::File output, outputFolder;
        const char* message;
    };
    const Case cases[] = {
        { "a linked folder", scratch.in ("here", "in.wav"), {}, "is an input; it will not be written over" },
        { "--out-dir a linked folder", {}, scratch / "here", "is an input; it will not be written over" },
        { "a hard link", scratch.in ("other", "hard.wav"), {}, "is an input; it will not be written over" },
        { "an empty folder", scratch / "empty-folder.wav", {}, "is a folder; only files are replaced" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RenderSettings settings;
        settings.inputs = { scratch / "in.wav" };
        settings.outputFile = c.output;
        settings.outputFolder = c.outputFolder;
        // With overwriting allowed, the refusal cannot come from the plain "already exists" check.
        settings.overwrite = true;
        const auto jobs = planRenderJobs (settings);
        // Fatal on purpose, since jobs[0] is read next.
        ASSERT_EQ (jobs.size(), 1);
        EXPECT_TRUE (jobs[0].problem.contains (c.message)) << jobs[0].problem;

        // Rendered anyway, the job fails with that reason and the input is as it was.
        auto recipe = recipeFor ({}, 1);
        recipe.overwrite = true;
        juce::AudioFormatManager formats;
        registerRenderFormats (formats);
        std::atomic<bool> cancel { false };
        // The planned problem is ignored here, as a caller might do; the renderer has to stop by
        // itself before it touches the destination.
        EXPECT_FALSE (renderFile (jobs[0], recipe, formats, {}, cancel).ok);
        EXPECT_EQ (bytesOf (scratch / "in.wav"), original);
        EXPECT_TRUE ((scratch / "empty-folder.wav").isDirectory());
    }
}

TEST (HostileFiles, InputsThatAreNotPlainFilesAreRefusedAtOnce)
{
    // A pipe would block the read for ever and /dev/zero would fill the memory.
    ScratchFolder scratch;
    // Nothing ever opens this pipe for writing, so a plain open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ (mkfifo ((scratch / "pipe").getFullPathName().toRawUTF8(), 0600), 0);
    writeTestFile (scratch / "in.wav", 2, 44100.0, 16, 4096);

    const auto result = renderTo (scratch / "pipe", scratch / "out.wav", SampleFormat::float32);
    EXPECT_TRUE (result.error.contains ("pipe\": is a pipe, not a file")) << result.error;

    // A state file is read by another route than audio, so the same kinds of path are tried there
    // too.
    for (const auto& state : { scratch / "pipe", juce::File ("/dev/zero") })
    {
        RenderSettings settings;
        settings.stateFile = state;
        juce::MemoryBlock blob;
        const auto error = makeRecipeState (settings, blob);
        // The text stops at "is a" because the rest names the kind of file, which differs between
        // the pipe and the device.
        EXPECT_TRUE (error.startsWith (state.getFullPathName().quoted() + ": is a")) << error;
    }
    EXPECT_FALSE ((scratch / "out.wav").exists());
}

// A temporary's name carries the machine and the process that made it. It may be removed only if
// that process ran on this machine and is gone; the four files below each change one part of this.
TEST (HostileFiles, StaleTemporariesOfKilledRunsAreRemovedAndOthersKept)
{
    ScratchFolder scratch;
    const auto pid = juce::String ((int) getpid());
    const auto ours = OutputFile::temporaryFor (scratch / "out.wav");
    // The replacement further down needs this part of the name. Without it the "killed" file would
    // be the same path as our own.
    ASSERT_TRUE (ours.getFileName().contains ("-" + pid + "-"));

    // A child that ends at once provides a process number that was real and no longer runs.
    const pid_t child = fork();
    // _exit skips the exit handlers and the flushing of buffers that the child has inherited from
    // the test program.
    if (child == 0)
        _exit (0);
    // Until it is waited for, an ended child still holds its number and would look alive.
    waitpid (child, nullptr, 0);

    const auto killed =
        ours.getSiblingFile (ours.getFileName().replace ("-" + pid + "-", "-" + juce::String ((int) child) + "-"));
    // The same dead number under another machine's name: whether a process runs here says nothing
    // about one running there, so this file has to stay.
    const auto otherMachine =
        ours.getSiblingFile (".out.wav.ferrowreck-elsewhere-" + juce::String ((int) child) + "-1.part");
    const auto notOurs = scratch / ".out.wav.part";
    for (const auto& file : { ours, killed, otherMachine, notOurs })
        ASSERT_TRUE (file.replaceWithText ("partial"));

    // Only the dead child's file counts. Ours belongs to a living process, and the last name does
    // not follow the pattern.
    EXPECT_EQ (removeStaleTemporaries (scratch.folder), 1);
    EXPECT_FALSE (killed.exists());
    EXPECT_TRUE (ours.exists() && otherMachine.exists() && notOurs.exists());
}
#endif

// Writing goes to a temporary beside the destination, and commit decides what may be replaced.
// Whatever was there at open is no guide, because another program can create or change the
// destination in between.
TEST (HostileFiles, AnOutputThatAppearsMeanwhileIsNeverReplaced)
{
    ScratchFolder scratch;
    const auto destination = scratch / "out.state";

    {
        // The inner scope ends the OutputFile before the folder is listed, so the list shows
        // whether its temporary went with it.
        OutputFile output (destination);
        ASSERT_EQ (output.open(), "");
        ASSERT_TRUE (output.stream().writeText ("ours", false, false, nullptr));
        destination.replaceWithText ("theirs");  // another program, between our start and our end
        // The destination was free at open and is taken now, so the commit has to notice by itself
        // and leave the other program's text alone.
        EXPECT_EQ (output.commit (false), "already exists (--overwrite replaces it)");
    }
    EXPECT_EQ (destination.loadFileAsString(), "theirs");
    EXPECT_EQ (scratch.names(), juce::StringArray { "out.state" });

    {
        OutputFile output (destination);
        // Opening succeeds although the destination exists; the refusal or replacement comes only
        // at commit.
        ASSERT_EQ (output.open(), "");
        output.stream().writeText ("ours", false, false, nullptr);
        EXPECT_EQ (output.commit (true), "");
    }
    EXPECT_EQ (destination.loadFileAsString(), "ours");

    // --overwrite replaces files, never a folder (even one that appeared meanwhile).
    destination.deleteFile();
    {
        OutputFile output (destination);
        ASSERT_EQ (output.open(), "");
        // The folder appears after open, so a check made at that point would not have seen it.
        destination.createDirectory();
        EXPECT_EQ (output.commit (true), "is a folder; only files are replaced");
    }
    EXPECT_TRUE (destination.isDirectory());
    EXPECT_EQ (scratch.names(), juce::StringArray { "out.state" });
}

// Both threads start with the output missing, so a check followed by a separate move could let
// both through. Claiming the name has to be a single step that one of them loses.
TEST (HostileFiles, TwoRendersOfOneNewFileNeverBothSucceed)
{
    ScratchFolder scratch;
    writeTestFile (scratch / "in.wav", 2, 44100.0, 16, 20000);

    // One writes 32-bit float, the other 16-bit: the file that stays shows which one won.
    const RenderRecipe recipes[] = { recipeFor ({}, 1, 0.0, SampleFormat::float32),
                                     recipeFor ({}, 1, 0.0, SampleFormat::int16) };

    // Which thread wins, and how closely they meet, changes from run to run; repeating gives the
    // race more chances to show.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        (scratch / "out.wav").deleteFile();
        // Each thread writes only its own slot, and the slots are read after both joins, so no
        // lock is needed.
        RenderResult results[2];
        std::thread first ([&] { results[0] = render (scratch / "in.wav", scratch / "out.wav", recipes[0]); });
        std::thread second ([&] { results[1] = render (scratch / "in.wav", scratch / "out.wav", recipes[1]); });
        first.join();
        second.join();

        // Different flags mean exactly one success: this fails if both win and also if both lose.
        ASSERT_NE (results[0].ok, results[1].ok) << results[0].error << " / " << results[1].error;
        const auto& loser = results[0].ok ? results[1] : results[0];
        EXPECT_TRUE (loser.error.contains ("already exists")) << loser.error;
        EXPECT_EQ (readFile (scratch / "out.wav").bits, results[0].ok ? 32 : 16);
        // The loser's temporary must be gone as well.
        EXPECT_EQ (scratch.names(), (juce::StringArray { "in.wav", "out.wav" }));
    }
}

TEST (HostileFiles, DamagedHeadersAreReadAsFarAsTheDataGoesWithAWarning)
{
    ScratchFolder scratch;
    writeTestFile (scratch / "good.wav", 2, 44100.0, 16, 20000);
    const auto good = bytesOf (scratch / "good.wav");
    ASSERT_TRUE (renderTo (scratch / "good.wav", scratch / "good-out.wav", SampleFormat::float32).ok);
    const auto expected = bytesOf (scratch / "good-out.wav");
    // The size field sits right after the four letters of the id.
    const auto dataSizeAt = findChunk (good, "data") + 4;

    struct Case
    {
        const char* name;
        size_t offset;
        juce::uint32 value;
        const char* warning;
    };
    // The first case sets the RIFF size to 28, which with the 8 bytes it leaves out means a file
    // of 36. The other two change the data size only: 20000 frames * 2 channels * 2 bytes = 80000
    // bytes really follow, and 0xffffffff stands for a length that was not known when the header
    // was written.
    const Case cases[] = {
        { "riff-28.wav", 4, 28, "its header gives the file as 36 bytes, but its audio goes on to byte" },
        { "data-0.wav", dataSizeAt, 0, "its header gives the audio as 0 bytes; the 80000 bytes that follow are read" },
        { "data-unknown.wav", dataSizeAt, 0xffffffff, "its header gives the audio as of unknown length" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new copy for each case, so that only one field is wrong at a time.
        auto damaged = good;
        putLittleEndian32 (damaged, c.offset, c.value);
        (scratch / c.name).replaceWithData (damaged.getData(), damaged.getSize());

        const auto output = scratch / (juce::String ("out-") + c.name);
        const auto result = renderTo (scratch / c.name, output, SampleFormat::float32);
        ASSERT_TRUE (result.ok) << result.error;
        // Exactly one: the damage is reported once and brings no further complaints with it.
        ASSERT_EQ (result.warnings.size(), 1);
        EXPECT_TRUE (result.warnings[0].contains (juce::String (c.name) + "\": " + c.warning)) << result.warnings[0];
        // Equal bytes show that no sample was lost at the end and that nothing after the audio was
        // read as sound.
        EXPECT_EQ (bytesOf (output), expected);
    }
}

TEST (HostileFiles, FilesThatCannotBeReadWholeFailWithTheReasonAndLeaveNothing)
{
    ScratchFolder scratch;
    // Ten seconds, long enough for half of the FLAC to hold a good stretch of audio before it
    // breaks off.
    writeTestFile (scratch / "long.wav", 2, 44100.0, 16, 441000);
    ASSERT_TRUE (renderTo (scratch / "long.wav", scratch / "long.flac", SampleFormat::int16).ok);
    const auto flac = bytesOf (scratch / "long.flac");
    (scratch / "cut.flac").replaceWithData (flac.getData(), flac.getSize() / 2);
    writeFloatWav (scratch / "double.wav", std::vector<double> (1000, 0.25), 64);
    // Listed once all inputs exist; any later difference is an output or a temporary left behind
    // by a failed render.
    const auto before = scratch.names();

    struct Case
    {
        const char* input;
        const char* message;
    };
    const Case cases[] = {
        { "cut.flac", "cut.flac\": cut short or damaged: its audio stops near" },
        { "double.wav", "double.wav\": a 64-bit float WAV, which this program does not read" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        const auto result = renderTo (scratch / c.input, scratch / "out.wav", SampleFormat::float32);
        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.error.contains (c.message)) << result.error;
        EXPECT_EQ (scratch.names(), before);
    }

    // The whole FLAC reads to its end (the check does not take a sound file's end for damage).
    const auto whole = renderTo (scratch / "long.flac", scratch / "whole.wav", SampleFormat::float32);
    EXPECT_TRUE (whole.ok) << whole.error;
}

// Sends samples no converter expects through the whole render, then tests the quantiser alone,
// where its input is known exactly.
TEST (HostileFiles, HugeSamplesAreCountedAndFixedPointOutputsSaturate)
{
    ScratchFolder scratch;
    std::vector<double> samples (8192, 0.1);
    // Close to the largest float (about 3.4e38) but still finite, so a check for infinity and NaN
    // alone would let it pass.
    samples[1000] = 3.0e38;
    samples[2000] = std::numeric_limits<double>::quiet_NaN();
    samples[3000] = 1.0e15;  // carried: a sound far beyond full scale, not a broken one
    samples[5000] = -1.0e15;
    writeFloatWav (scratch / "in.wav", samples);

    const auto floatResult = renderTo (scratch / "in.wav", scratch / "float.wav", SampleFormat::float32);
    ASSERT_TRUE (floatResult.ok) << floatResult.error;
    // 3.0e38 and the NaN are replaced; both samples of 1.0e15 in size go through.
    EXPECT_EQ (floatResult.replacedSamples, 2);
    const auto floatOut = readFile (scratch / "float.wav").audio;
    // A NaN that reached a filter's memory would spoil every sample after it, so the whole output
    // is checked and not just sample 2000.
    for (int i = 0; i < floatOut.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (floatOut.getSample (0, i))) << "sample " << i;

    // In 16 bits the huge peaks meet full scale on their own side: counted as clipped, never wrapped.
    const auto fixedResult = renderTo (scratch / "in.wav", scratch / "fixed.wav", SampleFormat::int16);
    ASSERT_TRUE (fixedResult.ok) << fixedResult.error;
    // At least the two carried peaks clip; the chain may push samples beside them over the limit
    // too.
    EXPECT_GE (fixedResult.clippedSamples, 2);
    const auto fixedOut = readFile (scratch / "fixed.wav").audio;
    EXPECT_GT (fixedOut.getSample (0, 3000), 0.99f);
    EXPECT_LT (fixedOut.getSample (0, 5000), -0.99f);

    SampleQuantiser quantiser (16, false, 0);
    // 3.0e38 * 32768 does not fit in a float, so the limit has to hold even where scaling would
    // overflow.
    const float in[] = { 1.0e15f, -1.0e15f, 3.0e38f, -3.0e38f };
    int out[4] = {};
    const float* inputs[] = { in };
    int* outputs[] = { out };
    quantiser.quantise (inputs, outputs, 1, 4);
    // The 16-bit value sits in the top half of a 32-bit int, hence the factor 65536; the bottom
    // step, -32768 * 65536, is exactly the lowest int.
    EXPECT_EQ (out[0], 32767 * 65536);
    EXPECT_EQ (out[1], -32768 * 65536);
    EXPECT_EQ (out[2], 32767 * 65536);
    EXPECT_EQ (out[3], -32768 * 65536);
    EXPECT_EQ (quantiser.getClippedSamples(), 4);

    // Full scale itself: +1 is one step beyond the top and clips; -1 is the bottom step.
    SampleQuantiser atEnds (16, false, 0);
    const float ends[] = { 1.0f, -1.0f };
    int endSteps[2] = {};
    const float* endInputs[] = { ends };
    int* endOutputs[] = { endSteps };
    atEnds.quantise (endInputs, endOutputs, 1, 2);
    EXPECT_EQ (endSteps[0], 32767 * 65536);
    EXPECT_EQ (endSteps[1], -32768 * 65536);
    // +1 scales to 32768, one above the top step of 32767, and counts. -1 scales to -32768, which
    // exists, and does not.
    EXPECT_EQ (atEnds.getClippedSamples(), 1);

    // Its rounding is floor (x * scale + 0.5) exactly, at every half step (where truncation and
    // floor part for negative values) and just either side of it, at each fixed-point depth.
    for (const int bits : { 8, 16, 24 })
    {
        // The steps per unit: 128, 32768 and 8388608. Being powers of two, they scale a float
        // without rounding error.
        const double scale = std::ldexp (1.0, bits - 1);
        std::vector<float> values;
        // 8 bits visit every step from -130 to 130; 16 bits take every 64th and 24 bits every
        // 16384th, which keeps the lists short.
        for (double k = -scale - 2.0; k <= scale + 2.0; k += std::max (1.0, scale / 512.0))
            for (const float offset : { -0.5f, 0.0f, 0.5f })
            {
                const auto x = (float) ((k + offset) / scale);
                // The nearest floats on each side of the point show whether the switch from one
                // step to the next falls exactly on the half.
                values.insert (values.end(), { x, std::nextafter (x, -2.0f), std::nextafter (x, 2.0f) });
            }
        // A tiny negative value must give 0, not -1.
        values.insert (values.end(), { 0.0f, -0.0f, 1.0e-30f, -1.0e-30f });

        std::vector<int> steps (values.size());
        const float* valueList[] = { values.data() };
        int* stepList[] = { steps.data() };
        SampleQuantiser sweep (bits, false, 0);
        sweep.quantise (valueList, stepList, 1, (int) values.size());

        juce::int64 clipped = 0;
        for (size_t i = 0; i < values.size(); ++i)
        {
            // Worked out in double from the float as stored, so any rounding of x above does not
            // matter. In steps, -2.5 gives floor (-2.0) = -2 while 2.5 gives 3; -1.75 gives floor
            // (-1.25) = -2 where truncation would give -1.
            const auto exact = (juce::int64) std::floor ((double) values[i] * scale + 0.5);
            const auto expected = juce::jlimit ((juce::int64) -scale, (juce::int64) scale - 1, exact);
            // A value counts as clipped only if the limit changed it: in 8 bits 127 does not, 128
            // does.
            clipped += expected != exact ? 1 : 0;
            // The result is moved to the top of the int, by 24 places for 8 bits, 16 for 16 and 8
            // for 24.
            ASSERT_EQ (steps[i], (int) (expected * ((juce::int64) 1 << (32 - bits))))
                << bits << " bits, " << juce::String (values[i], 12);
        }
        EXPECT_EQ (sweep.getClippedSamples(), clipped) << bits << " bits";
    }
}

TEST (StandaloneSettings, ASecondCopyStartsFromTheSettingsButNeverWritesThem)
{
    ScratchFolder scratch;
    juce::PropertiesFile::Options options;
    // A negative delay turns off saving by timer, so the file changes only when the test or the
    // end of the object saves it.
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile first (scratch / "FerroWreck.settings", options);
    first.setValue ("filterState", "kept");
    // The file must be on disk before the second object is made, because a PropertiesFile loads
    // its contents when constructed.
    ASSERT_TRUE (first.save());

    juce::PropertiesFile second (scratch / "FerroWreck.settings", options);
    {
        // Ownership lasts as long as the keeper, so the end of this scope stands for the first
        // program closing.
        SettingsKeeper owner (&first);
        EXPECT_TRUE (owner.ownsFile());
        EXPECT_EQ (owner.problemTitle, "");
        // The owner hands out the very object it was given, so its changes reach the file.
        EXPECT_EQ (owner.settings(), &first);

        SettingsKeeper other (&second);
        EXPECT_FALSE (other.ownsFile());
        EXPECT_EQ (other.problemTitle, "FerroWreck is already running");
        EXPECT_EQ (other.settings()->getValue ("filterState"), "kept");
        // The change lands in settings apart from the file: the object behind it stays unmodified
        // and so has nothing to write over the first copy's values.
        other.settings()->setValue ("filterState", "the second copy's");
        EXPECT_FALSE (second.needsToBeSaved());
    }

    // Once the first has gone, the next copy owns the file again.
    SettingsKeeper next (&second);
    EXPECT_TRUE (next.ownsFile());
}

// Each location fails for a different reason: a plain file where a folder is needed, a folder
// where the file should be, and a folder without write permission. The user has to be told which.
TEST (StandaloneSettings, AnUnwritableLocationIsSaidWithTheReason)
{
    ScratchFolder scratch;
    (scratch / "home-is-a-file").replaceWithText ("x");

    struct Case
    {
        juce::File file;
        const char* reason;
    };
    std::vector<Case> cases = {
        { scratch.in ("home-is-a-file", ".config/FerroWreck.settings"), "its folder" },
        { scratch / "a-folder", "it is a folder" },
    };
    (scratch / "a-folder").createDirectory();
#if ! JUCE_WINDOWS
    if (geteuid() != 0)  // root writes anywhere
    {
        (scratch / "read-only").createDirectory();
        // 0555 lets everyone list and enter the folder but not create files in it.
        chmod ((scratch / "read-only").getFullPathName().toRawUTF8(), 0555);
        cases.push_back ({ scratch.in ("read-only", "FerroWreck.settings"), "(Permission denied)" });
    }
#endif

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        // The reason is checked on its own first, then through the keeper, which has to show the
        // message with the full path.
        EXPECT_TRUE (SettingsKeeper::whyNotWritable (c.file).contains (c.reason))
            << SettingsKeeper::whyNotWritable (c.file);

        juce::PropertiesFile::Options options;
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile file (c.file, options);
        SettingsKeeper keeper (&file);
        EXPECT_EQ (keeper.problemTitle, "Settings cannot be saved");
        EXPECT_TRUE (keeper.problemMessage.contains (c.file.getFullPathName().quoted())) << keeper.problemMessage;
    }
    // A file that does not exist yet in a writable folder is no problem, as on a first start.
    EXPECT_EQ (SettingsKeeper::whyNotWritable (scratch / "FerroWreck.settings"), "");
}
