// How long ferrowreck-render takes to plan a batch before its first render: every input paired
// with its output and checked against every other input and output (by real location). Tiny
// files in folders of 1,000, given one by one and as one folder (whose tree is kept).

#include <benchmark/benchmark.h>

#include "render/FileRenderer.h"
#include "render/RenderSettings.h"

#include <map>

namespace
{
// A tree of `count` empty ".wav" files (planning never opens them), made once per size.
std::map<int, juce::File> trees;

const juce::File& treeOf (int count)
{
    if (auto found = trees.find (count); found != trees.end())
        return found->second;

    const auto root = juce::File::createTempFile ("-planning-" + juce::String (count));
    root.createDirectory();
    for (int i = 0; i < count; ++i)
    {
        const auto folder = root.getChildFile ("part" + juce::String (i / 1000));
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
    settings.outputFolder = tree.getSiblingFile (tree.getFileName() + "-out");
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
}  // namespace

BENCHMARK (FilesOneByOne)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (OneFolder)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [count, tree] : trees)
        tree.deleteRecursively();
}
