// ferrowreck-render's own costs around the DSP:
// - planning a batch before its first render: every input paired with its output and checked
//   against every other input and output (by real location); tiny files in folders of 1,000,
//   given one by one and as one folder (whose tree is kept);
// - one 60 s stereo 48 kHz 16-bit file rendered whole (read, processed, quantised, written, synced
//   and put in place) against the engine alone over the same audio in memory, every effect on.

#include <benchmark/benchmark.h>

#include "render/FileRenderer.h"
#include "render/RenderSettings.h"

#include <map>

#include "processor/TapeEngine.h"

namespace
{
// A tree of `count` empty ".wav" files (planning never opens them), made once per size.
std::map<int, juce::File> trees;

// The returned reference stays good for the whole run, since adding to a std::map moves no
// existing entry. Google Benchmark may call a benchmark function several times while it settles
// the iteration count, and both planning benchmarks use the same sizes, so the cache spares
// rebuilding up to 100,000 files.
const juce::File& treeOf (int count)
{
    if (auto found = trees.find (count); found != trees.end())
        return found->second;

    const auto root = juce::File::createTempFile ("-planning-" + juce::String (count));
    root.createDirectory();
    for (int i = 0; i < count; ++i)
    {
        const auto folder = root.getChildFile ("part" + juce::String (i / 1000));
        // Each folder is made just before its first file: i = 1000 makes part1, which then takes
        // take1000 to take1999.
        if (i % 1000 == 0)
            folder.createDirectory();
        folder.getChildFile ("take" + juce::String (i) + ".wav").create();
    }
    return trees.emplace (count, root).first->second;
}

void planned (benchmark::State& state, bool asFolder)
{
    const int count = (int) state.range (0);
    const auto& tree = treeOf (count);

    RenderSettings settings;
    // Beside the tree, not within it, so a recursive walk of the inputs cannot reach the output
    // folder.
    settings.outputFolder = tree.getSiblingFile (tree.getFileName() + "-out");
    // The folder case hands over only the root, so finding the files falls inside the timed loop;
    // one by one, the walk is done here, before timing starts.
    if (asFolder)
        settings.inputs.add (tree);
    else
        for (const auto& entry : juce::RangedDirectoryIterator (tree, true, "*.wav"))
            settings.inputs.add (entry.getFile());

    for (auto _ : state)
    {
        const auto jobs = planRenderJobs (settings);
        if (jobs.size() != count)
            state.SkipWithError ("not every file was planned");
        benchmark::DoNotOptimize (jobs.size());
    }
    // The rate is count times iterations over elapsed time, and kInvert turns it into time per
    // file: 1,000 files planned in 5 ms show as 5 microseconds.
    state.counters["per file"] = benchmark::Counter ((double) count, benchmark::Counter::kIsIterationInvariantRate
                                                                         | benchmark::Counter::kInvert);
}

void FilesOneByOne (benchmark::State& state)
{
    planned (state, false);
}

void OneFolder (benchmark::State& state)
{
    planned (state, true);
}
constexpr double rate = 48000.0;
// In frames per channel, 2,880,000 of them; it has to change together with the rate above.
constexpr int minute = 60 * 48000;

RenderRecipe everythingOn()
{
    RenderSettings settings;
    settings.knobs = { 12.0f, 3.0f, 9.0f, 0.2f, 0.7f, 3000.0f };
    RenderRecipe recipe;
    makeRecipeState (settings, recipe.state);
    recipe.seed = 1;
    recipe.tailSeconds = 0.0;
    // Each iteration renders to the same output file, which exists from the second one on.
    recipe.overwrite = true;
    readKnobs (recipe);
    return recipe;
}

// The fixed seed gives the same samples at every call, so both minute benchmarks process identical
// input, between -0.1 and 0.1.
juce::AudioBuffer<float> noise (int samples)
{
    juce::AudioBuffer<float> audio (2, samples);
    juce::Random random (3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, 0.1f * (random.nextFloat() * 2.0f - 1.0f));
    return audio;
}

void EngineAloneOverAMinute (benchmark::State& state)
{
    const auto recipe = everythingOn();
    const auto input = noise (minute);
    juce::AudioBuffer<float> audio (2, minute);

    for (auto _ : state)
    {
        state.PauseTiming();
        // The engine works in place, so without a fresh copy each pass would process the previous
        // one's output. The copy is kept out of the timing; building and setting up the engine is
        // not.
        audio.makeCopyOf (input);
        state.ResumeTiming();

        TapeEngine engine;
        setUpEngine (engine, recipe, rate);
        for (int start = 0; start < minute; start += renderBlockSize)
        {
            float* channels[] = { audio.getWritePointer (0, start), audio.getWritePointer (1, start) };
            // The last block takes what is left: blocks of 1024, say, would end with one of 512.
            engine.process (channels, 2, std::min (renderBlockSize, minute - start));
        }
        benchmark::DoNotOptimize (audio.getReadPointer (0));
    }
}

void RenderAMinuteFile (benchmark::State& state)
{
    const auto folder = juce::File::createTempFile ("-render-minute");
    folder.createDirectory();
    const auto input = folder.getChildFile ("in.wav"), output = folder.getChildFile ("out.wav");
    {
        // The inner scope matters: destroying the writer completes the WAV header and closes the
        // stream it owns, which must happen before the file is read.
        const auto audio = noise (minute);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (input), rate, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, minute);
    }

    const auto recipe = everythingOn();
    juce::AudioFormatManager formats;
    registerRenderFormats (formats);
    std::atomic<bool> cancel { false };

    for (auto _ : state)
    {
        const auto result = renderFile ({ input, output, {} }, recipe, formats, {}, cancel);
        if (! result.ok)
            state.SkipWithError (result.error.toRawUTF8());
    }
    folder.deleteRecursively();
}
}  // namespace

// Real time counts waiting on the disk, which CPU time would miss.
BENCHMARK (EngineAloneOverAMinute)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
BENCHMARK (RenderAMinuteFile)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
BENCHMARK (FilesOneByOne)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (OneFolder)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only here are the trees no longer needed, as the benchmarks share them.
    for (const auto& [count, tree] : trees)
        tree.deleteRecursively();
}
