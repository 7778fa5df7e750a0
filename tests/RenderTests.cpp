// The offline renderer's library: command line, settings, planning, and whole renders of small
// generated files, compared with the processor's own output.

#include <gtest/gtest.h>

#include <cstring>

#include "AudioFiles.h"
#include "Fixtures.h"
#include "RenderFixtures.h"
#include "presets/VstPresetFile.h"
#include "render/BatchRender.h"
#include "render/FileRenderer.h"

using fixtures::readFile;

using namespace renderFixtures;

// Renders from file to file, then drives a bare processor over the same samples and compares the
// two with exact equality. That only works while both sides share seed, knob values, block size
// and length, and while the output holds floats: a fixed-point file would round.
TEST (Render, OutputIsTheProcessorsOwnOutputSampleForSample)
{
    struct Case
    {
        int channels;
        double rate;
        double tail;
    };

    // A stereo case with a tail, a mono one and one with more channels than the plugin treats,
    // each at another rate. At 44100 Hz a tail of 0.25 s is 11025 extra frames.
    for (const auto& c : { Case { 2, 44100.0, 0.25 }, Case { 1, 22050.0, 0.0 }, Case { 3, 96000.0, 0.0 } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels at " + juce::String (c.rate));
        ScratchFolder scratch;
        // Three whole blocks and 123 frames more, so the render also has to handle a last block
        // shorter than the size it prepared for.
        const int length = 3 * renderBlockSize + 123;
        writeTestFile (scratch / "in.wav", c.channels, c.rate, 32, length);
        const auto recipe = recipeFor (everythingOn(), 42, c.tail);

        const auto result = render (scratch / "in.wav", scratch / "out.wav", recipe);
        ASSERT_TRUE (result.ok) << result.error;

        // The same input, tail and all, through a processor whose knobs arrive as a host's do, after
        // preparing and before the first block, in the same blocks: from the first sample on, the
        // renderer (which sets them before preparing) and a host sound the same.
        const auto input = readFile (scratch / "in.wav");
        const int total = length + (int) std::llround (c.tail * c.rate);
        juce::AudioBuffer<float> expected (c.channels, total);
        // A new juce::AudioBuffer holds whatever was in memory. The copy below fills only the
        // first `length` frames, so without this the tail would feed garbage to the processor
        // instead of silence.
        expected.clear();
        for (int ch = 0; ch < c.channels; ++ch)
            expected.copyFrom (ch, 0, input.audio, ch, 0, length);

        FerroWreckAudioProcessor processor;
        // The same 42 as in the recipe. The noise follows the seed, so any other number here would
        // make the comparison below fail.
        processor.getEngine().setNoiseSeed (42);
        processor.prepareToPlay (c.rate, renderBlockSize);
        // These six values repeat by hand what everythingOn() gives the renderer. Change them
        // together: a knob altered on one side only shows up as a sample mismatch, not as a
        // settings error.
        fixtures::setParameter (processor, ParameterIds::wow, 12.0f);
        fixtures::setParameter (processor, ParameterIds::flutter, 3.0f);
        fixtures::setParameter (processor, ParameterIds::bitCrusher, 9.0f);
        fixtures::setParameter (processor, ParameterIds::rateCrush, 0.2f);
        fixtures::setParameter (processor, ParameterIds::dryWet, 0.7f);
        fixtures::setParameter (processor, ParameterIds::lowPass, 3000.0f);
        fixtures::processInBlocks (processor, expected, renderBlockSize);

        const auto output = readFile (scratch / "out.wav");
        // Asserted rather than expected, because the loops below index both buffers up to these
        // sizes.
        ASSERT_EQ (output.audio.getNumChannels(), c.channels);
        ASSERT_EQ (output.audio.getNumSamples(), total);
        EXPECT_EQ (output.sampleRate, c.rate);

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < total; ++i)
                ASSERT_EQ (output.audio.getSample (ch, i), expected.getSample (ch, i))
                    << "channel " << ch << ", sample " << i;

        // Channels past the second pass through untouched, as in the plugin.
        if (c.channels > 2)
        {
            // Stops at `length` because the input has no frames beyond it; the tail of this
            // channel is covered by the comparison with `expected` above.
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (output.audio.getSample (2, i), input.audio.getSample (2, i));
        }
    }
}

// Two renders with seed 7 have to match and a third with seed 8 has to differ. The third one
// matters: a renderer that ignored the seed would pass the first check alone.
TEST (Render, SameSeedGivesIdenticalBytesAndAnotherSeedDoesNot)
{
    ScratchFolder scratch;
    writeTestFile (scratch / "in.wav", 2, 48000.0, 24, 20000);

    ASSERT_TRUE (render (scratch / "in.wav", scratch / "a.wav", recipeFor (everythingOn(), 7)).ok);
    ASSERT_TRUE (render (scratch / "in.wav", scratch / "b.wav", recipeFor (everythingOn(), 7)).ok);
    ASSERT_TRUE (render (scratch / "in.wav", scratch / "c.wav", recipeFor (everythingOn(), 8)).ok);

    juce::MemoryBlock a, b, c;
    (scratch / "a.wav").loadFileAsData (a);
    (scratch / "b.wav").loadFileAsData (b);
    (scratch / "c.wav").loadFileAsData (c);
    // Whole files are compared, headers included, so anything in the output that changes from run
    // to run, such as a time of writing, would fail here even with identical samples.
    EXPECT_TRUE (a == b);
    EXPECT_FALSE (a == c);
}

TEST (Render, ByDefaultTheTailLastsAsLongAsWowAndFlutterDelayTheSound)
{
    // The input ends on a loud tone: what the delay still holds when it ends must come out.
    struct Case
    {
        float wow, flutter;
        double rate;
    };

    for (const auto& c : { Case { 0.0f, 0.0f, 48000.0 }, Case { 30.0f, 0.0f, 44100.0 }, Case { 12.0f, 3.0f, 48000.0 },
                           Case { 30.0f, 10.0f, 96000.0 } })
    {
        SCOPED_TRACE ("wow " + juce::String (c.wow) + ", flutter " + juce::String (c.flutter));
        ScratchFolder scratch;
        // The odd 7 frames put the end of the input inside a block, so the tail doesn't start on a
        // block boundary.
        const int length = 2 * renderBlockSize + 7;
        writeTestFile (scratch / "in.wav", 2, c.rate, 32, length);
        RenderSettings settings;
        // Knobs are given by position, wow first and flutter second. An empty entry sets no value,
        // which leaves that knob to the state or its default.
        settings.knobs = { c.wow, c.flutter, std::nullopt, std::nullopt, std::nullopt, std::nullopt };
        auto recipe = recipeFor (settings, 3);
        // An empty tail asks the renderer to work out the length itself; any number, zero
        // included, would be taken as the length wanted.
        recipe.tailSeconds.reset();

        ASSERT_TRUE (render (scratch / "in.wav", scratch / "out.wav", recipe).ok);
        const auto output = readFile (scratch / "out.wav").audio;
        // Wow counts in milliseconds and each unit of flutter adds 10 ms. For wow 30 and flutter
        // 10 at 96000 Hz that is 0.03 + 0.1 = 0.13 s, about 12480 frames. A part of a frame is
        // rounded up, so the delay's last sound isn't cut. With both at zero there is no tail at
        // all.
        const int tail = (int) std::ceil ((c.wow * 0.001 + c.flutter * 0.01) * c.rate);
        ASSERT_EQ (output.getNumSamples(), length + tail);

        // With the tape moving, the input's last moments sound in the tail.
        if (tail > 0)
        {
            // Checks the level as well as the length: a tail of the right size filled with silence
            // would pass the count above.
            EXPECT_GT (output.getMagnitude (0, length, tail), 0.1f);
        }
    }
}

// Each row renders one file and reads the result back, so what counts is the format found in the
// written file and not what the renderer reports about it.
TEST (Render, OutputKeepsRateChannelsAndDepthUnlessAskedOtherwise)
{
    struct Case
    {
        const char* in;
        int inBits;
        const char* out;
        // keepInput derives the depth from the input, within what the output format can hold; the
        // other values override the input's depth.
        SampleFormat asked;
        int channels;
        double rate;
        int outBits;
        bool outFloat;
    };
    // The first rows keep the input's depth (16, 24 and 32-bit float), the later ones convert, in
    // both directions. Rates run from 8000 to 192000 Hz because the output must carry the input's
    // rate, not a fixed one. Rows for FLAC and Ogg exist only where JUCE is built with those
    // formats.
    const Case cases[] = {
        { "in.wav", 16, "out.wav", SampleFormat::keepInput, 1, 22050.0, 16, false },
        { "in.wav", 24, "out.wav", SampleFormat::keepInput, 2, 44100.0, 24, false },
        { "in.wav", 32, "out.wav", SampleFormat::keepInput, 3, 96000.0, 32, true },
        { "in.wav", 16, "out.aiff", SampleFormat::keepInput, 2, 48000.0, 16, false },
        { "in.wav", 16, "out.wav", SampleFormat::float32, 2, 8000.0, 32, true },
        { "in.aiff", 24, "out.wav", SampleFormat::int16, 2, 192000.0, 16, false },
#if JUCE_USE_FLAC
        { "in.wav", 32, "out.flac", SampleFormat::keepInput, 2, 44100.0, 24, false },  // FLAC holds 16 or 24 bits
        { "in.flac", 16, "out.flac", SampleFormat::int24, 1, 96000.0, 24, false },
#endif
#if JUCE_USE_OGGVORBIS
        { "in.ogg", 16, "out.wav", SampleFormat::keepInput, 2, 44100.0, 24, false },  // lossy in: 24-bit out
#endif
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.in) + " (" + juce::String (c.inBits) + " bits) -> " + c.out);
        ScratchFolder scratch;
        writeTestFile (scratch / c.in, c.channels, c.rate, c.inBits, 5000);

        // The tail is set to 0.0 so that the output has exactly the input's 5000 frames, whatever
        // the knobs would ask for.
        const auto result = render (scratch / c.in, scratch / c.out, recipeFor (everythingOn(), 1, 0.0, c.asked));
        ASSERT_TRUE (result.ok) << result.error;

        const auto output = readFile (scratch / c.out);
        EXPECT_EQ (output.audio.getNumChannels(), c.channels);
        EXPECT_EQ (output.audio.getNumSamples(), 5000);
        EXPECT_EQ (output.sampleRate, c.rate);
        EXPECT_EQ (output.bits, c.outBits);
        EXPECT_EQ (output.isFloat, c.outFloat);
        // A file with a correct header but silent or nearly silent data would pass the checks
        // above; this one needs real signal in it.
        EXPECT_GT (output.audio.getMagnitude (0, 5000), 0.1f);
    }
}

// The steps a fixed-point file holds, read back as whole numbers.
static std::vector<juce::int64> stepsOf (const juce::AudioBuffer<float>& audio, int bits)
{
    // Runs through one channel after the other, and callers that walk the result with a single
    // index must use the same order. With 16 bits the scale is 2^15 = 32768, so 0.5 becomes 16384
    // and -1.0 becomes -32768. A float holds every 24-bit step exactly, so nothing is lost on the
    // way back.
    std::vector<juce::int64> steps;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            steps.push_back (std::llround ((double) audio.getSample (c, i) * std::ldexp (1.0, bits - 1)));
    return steps;
}

// Renders the same input twice with one seed, to float and to fixed point, and rounds the float
// version here to predict each step of the other. With different seeds the noise would differ and
// the prediction would mean nothing.
TEST (Render, FixedPointOutputsAreTheFloatOutputRoundedToTheNearestStep)
{
    // A quiet input (nothing clips) and a loud one (the defaults' +3 dB takes it past full scale).
    struct Case
    {
        SampleFormat format;
        int bits;
        float amplitude;
        bool clips;
    };

    for (const auto& c : { Case { SampleFormat::int16, 16, 0.5f, false }, Case { SampleFormat::int24, 24, 0.5f, false },
                           Case { SampleFormat::int16, 16, 0.95f, true } })
    {
        SCOPED_TRACE (juce::String (c.bits) + " bits, input at " + juce::String (c.amplitude));
        ScratchFolder scratch;
        writeTestFile (scratch / "in.wav", 2, 48000.0, 32, 3 * renderBlockSize + 99, c.amplitude);
        // The loud case needs the default settings for their gain: +3 dB is a factor of about
        // 1.41, which takes 0.95 to about 1.34.
        const auto settings = c.clips ? RenderSettings() : everythingOn();

        ASSERT_TRUE (render (scratch / "in.wav", scratch / "float.wav", recipeFor (settings, 5)).ok);
        const auto result = render (scratch / "in.wav", scratch / "fixed.wav", recipeFor (settings, 5, 0.0, c.format));
        ASSERT_TRUE (result.ok) << result.error;

        const auto reference = readFile (scratch / "float.wav").audio;
        const auto fixed = readFile (scratch / "fixed.wav");
        ASSERT_EQ (fixed.bits, c.bits);
        const auto steps = stepsOf (fixed.audio, c.bits);

        const double scale = std::ldexp (1.0, c.bits - 1);
        juce::int64 clipped = 0;
        size_t k = 0;
        for (int ch = 0; ch < reference.getNumChannels(); ++ch)
            for (int i = 0; i < reference.getNumSamples(); ++i, ++k)
            {
                // Adding 0.5 and taking the floor sends halves upwards: -2.5 becomes -2, where
                // std::llround would give -3. The renderer has to round halves the same way for
                // this to hold.
                const auto exact = (juce::int64) std::floor ((double) reference.getSample (ch, i) * scale + 0.5);
                // The range is lopsided. At 16 bits it runs from -32768 to 32767, so a sample of
                // -1.0 fits, while 1.0 gives 32768, is held at 32767 and counts as clipped.
                const auto expected = juce::jlimit ((juce::int64) -scale, (juce::int64) scale - 1, exact);
                clipped += expected != exact ? 1 : 0;
                ASSERT_EQ (steps[k], expected)
                    << "channel " << ch << ", sample " << i << " (" << reference.getSample (ch, i) << ")";
            }

        // The count is over samples of all channels, not frames: a frame that clips in both
        // channels adds two.
        EXPECT_EQ (result.clippedSamples, clipped);
        EXPECT_EQ (result.clippedSamples > 0, c.clips);
        // The peak is compared with the float render, so it is the level before clipping and can
        // be above 1.0 in the loud case.
        EXPECT_NEAR (result.peak, reference.getMagnitude (0, reference.getNumSamples()), 1e-6);
    }
}

// Compares a dithered 16-bit render with a float render of the same seed, so the difference
// between them is the dither and rounding alone. The checks then take its largest value, mean and
// power.
TEST (Render, DitherStaysWithinAStepAveragesOutAndRepeatsWithTheSeed)
{
    ScratchFolder scratch;
    // An amplitude of 0.3 keeps the output well below full scale, where clipping would add errors
    // that have nothing to do with dither.
    writeTestFile (scratch / "in.wav", 2, 48000.0, 32, 20000, 0.3f);
    auto dithered = recipeFor (everythingOn(), 9, 0.0, SampleFormat::int16);
    dithered.dither = true;

    ASSERT_TRUE (render (scratch / "in.wav", scratch / "float.wav", recipeFor (everythingOn(), 9)).ok);
    ASSERT_TRUE (render (scratch / "in.wav", scratch / "a.wav", dithered).ok);
    ASSERT_TRUE (render (scratch / "in.wav", scratch / "b.wav", dithered).ok);

    const auto reference = readFile (scratch / "float.wav").audio;
    const auto steps = stepsOf (readFile (scratch / "a.wav").audio, 16);
    double sum = 0.0, sumOfSquares = 0.0;
    size_t k = 0, unlikeRounding = 0;

    for (int ch = 0; ch < reference.getNumChannels(); ++ch)
        for (int i = 0; i < reference.getNumSamples(); ++i, ++k)
        {
            const double exact = (double) reference.getSample (ch, i) * 32768.0;
            const double error = (double) steps[k] - exact;
            // The dither moves a value by less than one step and rounding by at most half a step,
            // which gives the bound of 1.5.
            ASSERT_LT (std::abs (error), 1.5) << "channel " << ch << ", sample " << i;
            // Counts the samples that landed on another step than plain rounding gives. If the
            // dither option did nothing, this would stay at zero.
            unlikeRounding += steps[k] != (juce::int64) std::floor (exact + 0.5) ? 1u : 0u;
            sum += error;
            sumOfSquares += error * error;
        }

    // Triangular dither one step either side, on top of rounding: no bias, and its power (1/6 of a
    // step squared) added to rounding's own (1/12).
    const double n = (double) k;
    EXPECT_LT (std::abs (sum / n), 0.02);
    // 1/6 + 1/12 = 1/4. Rounding without dither would give only 1/12, about 0.083, far outside the
    // tolerance of 0.03.
    EXPECT_NEAR (sumOfSquares / n, 1.0 / 4.0, 0.03);
    EXPECT_GT (unlikeRounding, k / 10);

    juce::MemoryBlock a, b;
    (scratch / "a.wav").loadFileAsData (a);
    (scratch / "b.wav").loadFileAsData (b);
    // The dither's random numbers must come from the recipe's seed too, or these two files would
    // differ.
    EXPECT_TRUE (a == b);
}

TEST (Render, FailuresNameTheFileAndReasonAndLeaveNothingBehind)
{
    ScratchFolder scratch;
    writeTestFile (scratch / "good.wav", 2, 44100.0, 16, 10000);
    (scratch / "notes.wav").replaceWithText ("these are not samples\n");
    // Half of this file becomes cut.wav: its header still announces 10000 frames (40000 bytes of
    // samples), but fewer than half of them are there.
    juce::MemoryBlock whole;
    (scratch / "good.wav").loadFileAsData (whole);
    (scratch / "cut.wav").replaceWithData (whole.getData(), whole.getSize() / 2);
    (scratch / "plain-file").replaceWithText ("x");
    // Taken after all the test's own files are written. Every row is compared with it, so a
    // temporary file, a partial output or a folder made on the way fails the row that left it.
    const auto before = scratch.names();

    struct Case
    {
        const char* input;
        juce::File output;
        SampleFormat bits;
        // A part of the message to look for. It starts in the middle of a quoted path because the
        // scratch folder's path comes before it and differs between runs.
        const char* message;
    };
    const Case cases[] = {
        { "missing.wav", scratch / "out.wav", SampleFormat::keepInput, "missing.wav\": no such file" },
        { "notes.wav", scratch / "out.wav", SampleFormat::keepInput,
          "notes.wav\": not an audio file this program reads" },
        { "cut.wav", scratch / "out.wav", SampleFormat::keepInput, "cut.wav\": truncated" },
        { "good.wav", scratch.in ("no-such-folder", "out.wav"), SampleFormat::keepInput, "\" does not exist" },
        { "good.wav", scratch.in ("plain-file", "out.wav"), SampleFormat::keepInput, "plain-file\" is not a folder" },
        { "good.wav", scratch / "out.ogg", SampleFormat::keepInput, "out.ogg\": cannot write .ogg files" },
        { "good.wav", scratch / "out.aiff", SampleFormat::float32,
          "out.aiff\": cannot write 32-bit: AIFF takes 8, 16, 24 bits" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        const auto result = render (scratch / c.input, c.output, recipeFor ({}, 1, 0.0, c.bits));
        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.error.contains (c.message)) << result.error;
        EXPECT_EQ (scratch.names(), before);
    }
}

// The progress callback raises the same flag that the renderer was given, so the cancel arrives in
// the middle of the work, from inside the render itself.
TEST (Render, CancelledRenderLeavesNoFile)
{
    ScratchFolder scratch;
    // Ten blocks leave work to do after the callback sees a fraction above 0.3; a file of one
    // block could finish before the flag mattered.
    writeTestFile (scratch / "in.wav", 2, 44100.0, 16, 10 * renderBlockSize);
    const auto before = scratch.names();

    juce::AudioFormatManager formats;
    registerRenderFormats (formats);
    std::atomic<bool> cancel { false };
    const auto result = renderFile (
        { scratch / "in.wav", scratch / "out.wav", {} }, recipeFor ({}, 1), formats,
        [&cancel] (double fraction)
        {
            if (fraction > 0.3)
                cancel = true;
        },
        cancel);

    EXPECT_TRUE (result.cancelled);
    EXPECT_EQ (scratch.names(), before);
}

// Also run under ThreadSanitizer (its name starts with Concurrency).
TEST (ConcurrencyRender, TwoWorkersRenderTheSameBytesAsOne)
{
    ScratchFolder scratch;
    RenderSettings settings = everythingOn();
    // Lengths of 3000, 4000, 5000 and 6000 frames, so that two workers don't finish their files in
    // step.
    for (int i = 0; i < 4; ++i)
    {
        writeTestFile (scratch / ("in" + juce::String (i) + ".wav"), 2, 44100.0, 16, 3000 + 1000 * i);
        settings.inputs.add (scratch / ("in" + juce::String (i) + ".wav"));
    }

    std::map<int, std::vector<juce::MemoryBlock>> outputs;
    for (const int workers : { 1, 2 })
    {
        // Each pass gets its own folder: in a shared one, the second plan would find the first
        // pass's files and refuse to replace them.
        settings.outputFolder = scratch / ("out" + juce::String (workers));
        settings.outputFolder.createDirectory();
        // Declared before the batch, so it is destroyed after it and outlives the workers that
        // read it.
        std::atomic<bool> cancel { false };
        BatchRender batch (planRenderJobs (settings), recipeFor (settings, 11, 0.0, SampleFormat::keepInput), workers,
                           cancel);

        while (! batch.waitUntilDone (50))
        {
        }

        // Collected in job order, not in the order the files were finished, so the two passes line
        // up. The stage is checked before the result is read, since a result counts only once its
        // job is done.
        for (int i = 0; i < batch.size(); ++i)
        {
            ASSERT_EQ (batch.state (i).stage.load(), BatchRender::done);
            ASSERT_TRUE (batch.state (i).result.ok) << batch.state (i).result.error;
            juce::MemoryBlock bytes;
            batch.job (i).output.loadFileAsData (bytes);
            outputs[workers].push_back (bytes);
        }
    }

    // Without this, two empty lists would compare equal below.
    ASSERT_EQ (outputs[1].size(), 4u);
    EXPECT_TRUE (outputs[1] == outputs[2]);
}

// Outputs are put in place by the batch's committing thread: one that a file took meanwhile fails
// alone, by name, and leaves no temporary; a cancelled batch puts nothing more in place.
TEST (ConcurrencyRender, OutputsCommittedTogetherFailAloneAndStopWhenCancelled)
{
    ScratchFolder scratch;
    RenderSettings settings;
    for (int i = 0; i < 6; ++i)
    {
        writeTestFile (scratch / ("in" + juce::String (i) + ".wav"), 2, 44100.0, 16, 3 * renderBlockSize);
        settings.inputs.add (scratch / ("in" + juce::String (i) + ".wav"));
    }
    settings.outputFolder = scratch / "out";
    settings.outputFolder.createDirectory();

    // The plan is made while the output folder is still empty, so no job has a problem. The file
    // added on the next line can then be found only when the finished output is put in place.
    const auto jobs = planRenderJobs (settings);
    scratch.in ("out", "in2.wav").replaceWithText ("made meanwhile");

    std::atomic<bool> cancel { false };
    {
        // The batch lives in its own scope so that it is gone, threads included, before the files
        // in the folder are counted.
        BatchRender batch (jobs, recipeFor (settings, 2), 3, cancel);
        while (! batch.waitUntilDone (50))
        {
        }
        for (int i = 0; i < batch.size(); ++i)
        {
            ASSERT_EQ (batch.state (i).stage.load(), BatchRender::done);
            EXPECT_EQ (batch.state (i).result.ok, i != 2) << batch.state (i).result.error;
        }
        EXPECT_EQ (batch.state (2).result.error, scratch.in ("out", "in2.wav").getFullPathName().quoted()
                                                     + ": already exists (--overwrite replaces it)");
        // The file that got there first must keep its content: a refused output may not touch it.
        EXPECT_EQ (scratch.in ("out", "in2.wav").loadFileAsString(), "made meanwhile");
    }
    // Five renders and the file made meanwhile. The search includes hidden files, so a leftover
    // temporary would make it seven.
    EXPECT_EQ (
        settings.outputFolder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(),
        6);

    settings.outputFolder = scratch / "cancelled";
    settings.outputFolder.createDirectory();
    // Raised before the batch is built, so no job may finish. The batch must still report that it
    // is done, or the loop below would never end.
    cancel = true;
    BatchRender cancelled (planRenderJobs (settings), recipeFor (settings, 2), 3, cancel);
    while (! cancelled.waitUntilDone (50))
    {
    }
    for (int i = 0; i < cancelled.size(); ++i)
        EXPECT_FALSE (cancelled.state (i).result.ok);
    EXPECT_EQ (settings.outputFolder.getNumberOfChildFiles (juce::File::findFiles), 0);  // hidden ones too
}

// A batch takes the recipe's knobs once for all its files: each file still sounds as that file
// rendered alone from the same state does.
TEST (ConcurrencyRender, ABatchRendersEachFileAsItRendersAlone)
{
    ScratchFolder scratch;
    RenderSettings settings = everythingOn();
    writeTestFile (scratch / "in.wav", 2, 44100.0, 16, 3 * renderBlockSize);
    settings.inputs = { scratch / "in.wav" };
    settings.outputFolder = scratch / "batch";
    settings.outputFolder.createDirectory();

    std::atomic<bool> cancel { false };
    {
        // The seed and settings are those of the single render further down; only the route
        // through the batch differs.
        BatchRender batch (planRenderJobs (settings), recipeFor (settings, 9), 2, cancel);
        while (! batch.waitUntilDone (50))
        {
        }
        ASSERT_TRUE (batch.state (0).result.ok) << batch.state (0).result.error;
    }
    ASSERT_TRUE (render (scratch / "in.wav", scratch / "alone.wav", recipeFor (settings, 9)).ok);

    juce::MemoryBlock batched, alone;
    scratch.in ("batch", "in.wav").loadFileAsData (batched);
    (scratch / "alone.wav").loadFileAsData (alone);
    // Bytes are compared, so state carried from the batch's shared set-up into a file would show
    // even if it couldn't be heard.
    EXPECT_TRUE (batched == alone);
}

// Many outputs whose folders share parents that do not exist yet: the workers make the same
// parents at once, and each output's folder is still made (a parent another worker made first is
// not a failure).
TEST (ConcurrencyRender, WorkersMakingTheSameFoldersAtOnceAllSucceed)
{
    ScratchFolder scratch;
    const auto tree = scratch / "takes";
    // One tiny file of 64 frames, copied 48 times. Each render is short, so the workers spend much
    // of their time making folders and are likely to meet there.
    writeTestFile (scratch / "one.wav", 1, 44100.0, 16, 64);
    for (int i = 0; i < 48; ++i)
    {
        const auto file = tree.getChildFile ("p/q/r" + juce::String (i) + "/take.wav");
        file.getParentDirectory().createDirectory();
        (scratch / "one.wav").copyFileTo (file);
    }

    for (int round = 0; round < 4; ++round)
    {
        RenderSettings settings;
        settings.inputs = { tree };
        // Not created here, unlike in the tests above: the output folder, p and q are all missing
        // when the eight workers start. Each round uses a new folder so that they are missing
        // again, and four rounds give a clash more chances to happen.
        settings.outputFolder = scratch / ("out" + juce::String (round));
        std::atomic<bool> cancel { false };
        BatchRender batch (planRenderJobs (settings), recipeFor (settings, 1), 8, cancel);
        while (! batch.waitUntilDone (50))
        {
        }
        for (int i = 0; i < batch.size(); ++i)
            ASSERT_TRUE (batch.state (i).result.ok) << "round " << round << ": " << batch.state (i).result.error;
    }
}

// Saves a state with two knobs moved, then overrides one of them by flag and adds a third. The
// result is checked after a round trip through the written file, in a new processor.
TEST (RenderSettings, KnobFlagsOverrideTheStateFileAndSnapLikeTheParameters)
{
    ScratchFolder scratch;
    {
        FerroWreckAudioProcessor app;
        fixtures::setParameter (app, ParameterIds::wow, 5.0f);
        fixtures::setParameter (app, ParameterIds::lowPass, 1000.0f);
        juce::MemoryBlock saved;
        app.getStateInformation (saved);
        (scratch / "sound.state").replaceWithData (saved.getData(), saved.getSize());
    }

    // Relative names resolve against the folder passed here, not the process's working directory.
    // No input is named: with --save-state a command line is complete without one.
    const auto parsed = parseRenderCommandLine (
        { "--state", "sound.state", "--wow", "12", "--mix", "0.333", "--save-state", "out.state" }, scratch.folder, 2);
    ASSERT_TRUE (parsed.ok()) << parsed.error;

    juce::MemoryBlock state;
    // These helpers return an error message, and an empty string means success. The last argument
    // of writeFileSafely says whether an existing file may be replaced.
    ASSERT_EQ (makeRecipeState (parsed.settings, state), "");
    ASSERT_EQ (writeFileSafely (parsed.settings.saveStateFile, state, false), "");

    juce::MemoryBlock reread;
    ASSERT_TRUE ((scratch / "out.state").loadFileAsData (reread));
    FerroWreckAudioProcessor restored;
    ASSERT_TRUE (restored.loadState (reread.getData(), (int) reread.getSize()));
    EXPECT_FLOAT_EQ (fixtures::parameterValue (restored, ParameterIds::wow), 12.0f);        // the flag wins
    EXPECT_FLOAT_EQ (fixtures::parameterValue (restored, ParameterIds::lowPass), 1000.0f);  // from the state
    EXPECT_FLOAT_EQ (fixtures::parameterValue (restored, ParameterIds::dryWet), 0.33f);     // on its 0.01 step
    EXPECT_FLOAT_EQ (fixtures::parameterValue (restored, ParameterIds::flutter), 0.0f);     // default

    // Saving again over the file needs --overwrite.
    EXPECT_TRUE (writeFileSafely (parsed.settings.saveStateFile, state, false).contains ("already exists"));
    EXPECT_EQ (writeFileSafely (parsed.settings.saveStateFile, state, true), "");
}

TEST (RenderSettings, UnreadableStateFilesAreNamedWithTheReason)
{
    ScratchFolder scratch;
    (scratch / "text.state").replaceWithText ("<FerroWreck>");
    juce::MemoryBlock other;  // a saved state, but not one of ours
    // This goes through JUCE's own binary wrapping, so it decodes well and can be refused only for
    // its root tag. text.state is the opposite: the tag looks right but the wrapping isn't there.
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Other"), other);
    (scratch / "other.state").replaceWithData (other.getData(), other.getSize());

    for (const auto& [name, reason] :
         { std::pair { "missing.state", "no such file" }, std::pair { "text.state", "not a FerroWreck state" },
           std::pair { "other.state", "not a FerroWreck state" } })
    {
        RenderSettings settings;
        settings.stateFile = scratch / name;
        juce::MemoryBlock state;
        const auto error = makeRecipeState (settings, state);
        // The closing quote and colon are part of the match, so the reason has to follow directly
        // after the file's name.
        EXPECT_TRUE (error.contains (juce::String (name) + "\": " + reason)) << error;
    }
}

TEST (RenderSettings, APresetByNameOrByFileGivesTheSameStateAndKnobFlagsStillOverride)
{
    ScratchFolder scratch;
    // Uses EXPECT and not ASSERT because a failing ASSERT returns without a value, which doesn't
    // compile in a lambda that returns one. The --save-state argument in the calls stands in for
    // the input files the command line would otherwise need.
    const auto stateFrom = [&scratch] (const juce::StringArray& arguments)
    {
        const auto parsed = parseRenderCommandLine (arguments, scratch.folder, 2);
        EXPECT_TRUE (parsed.ok()) << parsed.error;
        juce::MemoryBlock state;
        EXPECT_EQ (makeRecipeState (parsed.settings, state), "");
        return state;
    };

    // The name is given here in small letters and below in capitals: presets are found whatever
    // the case.
    const auto byName = stateFrom ({ "--preset", "dictaphone", "--save-state", "x" });
    const auto presetFile = VstPresetFile::write (byName, "Dictaphone");
    (scratch / "Dictaphone.vstpreset").replaceWithData (presetFile.getData(), presetFile.getSize());
    EXPECT_EQ (stateFrom ({ "--state", "Dictaphone.vstpreset", "--save-state", "x" }), byName);

    FerroWreckAudioProcessor overridden;
    const auto state = stateFrom ({ "--preset", "DICTAPHONE", "--lowpass", "800", "--save-state", "x" });
    ASSERT_TRUE (overridden.loadState (state.getData(), (int) state.getSize()));
    EXPECT_FLOAT_EQ (fixtures::parameterValue (overridden, ParameterIds::lowPass), 800.0f);
    // Not named by a flag, so it still has the preset's value: overriding one knob must not reset
    // the others.
    EXPECT_FLOAT_EQ (fixtures::parameterValue (overridden, ParameterIds::bitCrusher), 9.0f);

    // A damaged preset file is named with the reason, and nothing is rendered from it.
    auto damaged = presetFile;
    // Overwrites only the 32 characters after the first 8 bytes, which say whose preset it is. The
    // rest stays intact, so the refusal must come from that check and not from a broken file.
    // `damaged` is a copy, so presetFile is unchanged.
    std::memcpy (static_cast<char*> (damaged.getData()) + 8, "0000000000000000000000000000000A", 32);
    (scratch / "other.vstpreset").replaceWithData (damaged.getData(), damaged.getSize());
    RenderSettings settings;
    settings.stateFile = scratch / "other.vstpreset";
    juce::MemoryBlock unused;
    EXPECT_TRUE (makeRecipeState (settings, unused)
                     .contains ("other.vstpreset\": not a FerroWreck preset: a preset of another plugin"))
        << makeRecipeState (settings, unused);
}

// Each row has one mistake, and the message must name the option and what it accepts.
TEST (RenderSettings, BadCommandLinesAreRefusedWithTheReason)
{
    struct Case
    {
        juce::StringArray arguments;
        const char* message;
    };
    // Some rows sit right at an edge. "1e3" would be 1000 and in range, but exponents aren't
    // accepted. The seed 9223372036854775808 is one more than a signed 64-bit number holds, and
    // must be refused rather than wrap round.
    const Case cases[] = {
        { { "in.wav", "-o", "out.wav", "--loud" }, "unknown option \"--loud\"" },
        { { "in.wav", "-o", "out.wav", "--wow", "40" }, "--wow 40: out of range (WOW takes 0 to 30 ms)" },
        { { "in.wav", "-o", "out.wav", "--rate", "0" }, "out of range (RATECRUSH takes 0.0075 to 1)" },
        { { "in.wav", "-o", "out.wav", "--lowpass", "1e3" },
          "--lowpass 1e3: not a number (LOWPASS takes 30 to 22000 Hz)" },
        { { "in.wav", "-o", "out.wav", "--mix" }, "--mix needs a value" },
        { { "-o", "out.wav" }, "no input files" },
        { { "in.wav" }, "no output" },
        { { "a.wav", "b.wav", "-o", "out.wav" }, "-o names one output, but 2 inputs were given" },
        { { "in.wav", "--out-dir", "x", "--bits", "8" }, "--bits 8: not one of 16, 24, 32f" },
        { { "in.wav", "--out-dir", "x", "--jobs", "0" }, "--jobs 0: not a whole number" },
        { { "in.wav", "--out-dir", "x", "--seed", "abc" },
          "--seed abc: not a whole number from 0 to 9223372036854775807" },
        { { "in.wav", "--out-dir", "x", "--seed", "9223372036854775808" },
          "--seed 9223372036854775808: not a whole number from 0 to 9223372036854775807" },
        { { "in.wav", "--out-dir", "x", "--format", "ogg" }, "--format ogg: not one of wav, aiff, flac" },
        { { "in.wav", "--out-dir", "x", "--tail", "-1" }, "--tail -1: not auto or a number of seconds" },
        { { "in.wav", "-o", "out.wav", "--preset", "Cassete" },
          "--preset \"Cassete\": no such preset. The presets are:\nDefaults" },
        { { "in.wav", "-o", "out.wav", "--preset", "Dictaphone", "--state", "a.state" },
          "give --state or --preset, not both" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parseRenderCommandLine (c.arguments, juce::File::getCurrentWorkingDirectory(), 2);
        EXPECT_TRUE (parsed.error.contains (c.message))
            << c.arguments.joinIntoString (" ") << " gave: " << parsed.error;
    }

    // Covers both ways of giving a value, after an equals sign and as the next argument. The flag
    // asks for 2 jobs while 4 is passed in below, so a 2 in the settings can only have come from
    // the flag.
    const auto good = parseRenderCommandLine ({ "a.wav", "b.flac", "--out-dir=wrecked", "--wow", "12", "--seed", "-3",
                                                "--jobs", "2", "--bits", "24", "--tail", "1.5" },
                                              juce::File::getCurrentWorkingDirectory(), 4);
    ASSERT_TRUE (good.ok()) << good.error;
    EXPECT_EQ (good.settings.inputs.size(), 2);
    EXPECT_EQ (good.settings.knobs[0], 12.0f);
    EXPECT_EQ (good.settings.seed, -3);
    EXPECT_EQ (good.settings.jobs, 2);
    EXPECT_EQ (good.settings.sampleFormat, SampleFormat::int24);
    EXPECT_EQ (good.settings.tailSeconds, 1.5);
}

// Each knob flag takes both ends of its range as the help writes them ("--lowpass 22000",
// "--rate 0.0075") and refuses a little beyond either.
TEST (RenderSettings, KnobFlagsTakeBothEndsOfTheirRangeAsTheHelpShowsThem)
{
    for (const auto& knob : ParameterDefinitions::all)
    {
        const auto flag = optionFor (knob);
        // Takes the two ends out of the help text itself, so help and parser can't drift apart. "0
        // to 30 ms" loses its unit, then its " to ", and splits into "0" and "30".
        const auto shown = juce::StringArray::fromTokens (
            describeRange (knob).upToLastOccurrenceOf (knob.unit, false, false).trim().replace (" to ", " "), " ", "");
        ASSERT_EQ (shown.size(), 2) << flag;

        for (int end = 0; end < 2; ++end)
        {
            const auto parsed = parseRenderCommandLine ({ "in.wav", "-o", "out.wav", flag, shown[end] },
                                                        juce::File::getCurrentWorkingDirectory(), 2);
            EXPECT_TRUE (parsed.ok()) << flag << " " << shown[end] << ": " << parsed.error;

            const auto span = knob.maximum - knob.minimum;
            // A thousandth of the span past the end: for WOW, 0 to 30, that is -0.03 and 30.03.
            // The first also shows that a negative number after a flag is read as its value, and
            // not as another option.
            const auto beyond = end == 0 ? knob.minimum - span * 0.001f : knob.maximum + span * 0.001f;
            const auto refused = parseRenderCommandLine ({ "in.wav", "-o", "out.wav", flag, juce::String (beyond, 6) },
                                                         juce::File::getCurrentWorkingDirectory(), 2);
            EXPECT_TRUE (refused.error.contains ("out of range")) << flag << " " << beyond;
        }
    }
}

// Planning gives one job for each input, in order, and a refused one stays in the list with its
// reason. The inputs are one-letter text files because the plan depends on names and on what
// exists, not on audio content.
TEST (RenderSettings, PlanningRefusesToWriteOverInputsOtherOutputsOrExistingFiles)
{
    ScratchFolder scratch;
    for (const auto* name : { "a.wav", "b.flac", "c.wav", "d.ogg" })
        (scratch / name).replaceWithText ("x");
    (scratch / "out").createDirectory();
    scratch.in ("out", "c.wav").replaceWithText ("already here");

    RenderSettings settings;
    // Two inputs are called a.wav and would share one output. The first keeps it and the second is
    // refused, naming the clash.
    settings.inputs = { scratch / "a.wav", scratch / "b.flac", scratch.in ("sub", "a.wav"), scratch / "c.wav",
                        scratch / "d.ogg" };
    settings.outputFolder = scratch / "out";
    auto jobs = planRenderJobs (settings);

    ASSERT_EQ (jobs.size(), 5);
    EXPECT_EQ (jobs[0].output, scratch.in ("out", "a.wav"));
    EXPECT_EQ (jobs[0].problem, "");
    EXPECT_EQ (jobs[1].output, scratch.in ("out", "b.flac"));
    EXPECT_TRUE (jobs[2].problem.contains ("already the output of")) << jobs[2].problem;
    EXPECT_TRUE (jobs[3].problem.contains ("already exists (--overwrite replaces it)")) << jobs[3].problem;
    EXPECT_EQ (jobs[4].output, scratch.in ("out", "d.wav"));  // Ogg is read, not written

    settings.overwrite = true;
    // Overwriting is still on for the check below as well: it lets an existing file be replaced,
    // but never one of the inputs.
    EXPECT_EQ (planRenderJobs (settings)[3].problem, "");

    settings.outputFolder = scratch.folder;  // the inputs' own folder
    EXPECT_TRUE (planRenderJobs (settings)[0].problem.contains ("is an input; it will not be written over"));
}

TEST (RenderSettings, AFolderIsRenderedAsItsTreeUnderTheOutputFolder)
{
    ScratchFolder scratch;
    const auto tree = scratch / "takes";
    // First every file gets placeholder text, then three of them get real audio. The Ogg keeps its
    // text, so it is planned like the others but fails when rendered.
    for (const auto* path : { "a/one.wav", "a/b/one.wav", "c/two.wav", "c/two.OGG", "c/notes.txt", "c/noext",
                              ".hidden/three.wav", "c/.four.wav" })
    {
        tree.getChildFile (path).create();
        tree.getChildFile (path).replaceWithText ("x");
    }
    writeTestFile (tree.getChildFile ("a/one.wav"), 1, 44100.0, 16, 3000);
    writeTestFile (tree.getChildFile ("a/b/one.wav"), 2, 48000.0, 24, 5000);
    writeTestFile (tree.getChildFile ("c/two.wav"), 2, 44100.0, 16, 4000);
    writeTestFile (tree.getChildFile ("c/two.ogg.wav"), 2, 44100.0, 16, 100);  // an earlier run's output, in the tree
    tree.getChildFile ("out/c").createDirectory();
    tree.getChildFile ("c/two.ogg.wav").moveFileTo (tree.getChildFile ("out/c/two.ogg.wav"));

    RenderSettings settings;
    settings.inputs = { tree };
    settings.outputFolder = tree.getChildFile ("out");  // inside the tree: its files are not inputs

    // Sorted, hidden names and other extensions skipped; the Ogg and the WAV of one name do not meet.
    const auto jobs = planRenderJobs (settings);
    // Puts each job on one line as input, output and the end of its problem, if any. The expected
    // lines end in a space with nothing after it, which shows that no job was refused. Paths are
    // relative to the tree, and backslashes are turned round so that the text is the same on
    // Windows.
    juce::StringArray planned;
    for (const auto& job : jobs)
        planned.add (job.input.getRelativePathFrom (tree) + " -> " + job.output.getRelativePathFrom (tree) + " "
                     + job.problem.fromLastOccurrenceOf (": ", false, false).trim());
    EXPECT_EQ (planned.joinIntoString ("\n").replaceCharacter ('\\', '/'), "a/b/one.wav -> out/a/b/one.wav \n"
                                                                           "a/one.wav -> out/a/one.wav \n"
                                                                           "c/two.OGG -> out/c/two.wav \n"
                                                                           "c/two.wav -> out/c/two.wav.wav ");

    // Rendered: the folders are made, each output where the plan put it.
    std::atomic<bool> cancel { false };
    BatchRender batch (jobs, recipeFor (settings, 3, 0.0, SampleFormat::keepInput), 3, cancel);
    while (! batch.waitUntilDone (50))
    {
    }
    for (int i = 0; i < batch.size(); ++i)
    {
        const bool isOgg = batch.job (i).input.getFileExtension() == ".OGG";  // "x" is no Ogg file
        // The failure of the Ogg must stay its own: the other three are still rendered, and no
        // output file appears for it.
        EXPECT_EQ (batch.state (i).result.ok, ! isOgg) << batch.state (i).result.error;
        EXPECT_EQ (batch.job (i).output.existsAsFile(), ! isOgg) << batch.job (i).output.getFullPathName();
    }
    // Of the two files called one.wav, only the one in a/b has two channels, so this also shows
    // they weren't mixed up.
    EXPECT_EQ (readFile (tree.getChildFile ("out/a/b/one.wav")).audio.getNumChannels(), 2);

    // A second run finds the outputs there and refuses to replace them, and renders none of them.
    for (const auto& job : planRenderJobs (settings))
    {
        // Passes over the Ogg, whose render failed and left no output to be refused.
        if (job.output.existsAsFile())
        {
            EXPECT_TRUE (job.problem.endsWith ("already exists (--overwrite replaces it)")) << job.problem;
        }
    }

    // A folder needs --out-dir; a folder holding no audio says so.
    settings.outputFolder = juce::File();
    settings.outputFile = scratch / "x.wav";
    EXPECT_TRUE (
        planRenderJobs (settings)[0].problem.endsWith ("is a folder; --out-dir FOLDER renders the files under it"));
    (scratch / "empty").createDirectory();
    // Starts from fresh settings to drop the single output file set above, so that the empty
    // folder is the only thing left to complain about.
    settings = {};
    settings.inputs = { scratch / "empty" };
    settings.outputFolder = scratch / "out";
    EXPECT_TRUE (planRenderJobs (settings)[0].problem.contains ("holds no audio files this program reads"));
}
