// processBlock speed at 44.1 kHz: nanoseconds per stereo frame and the real-time factor
// (how many times faster than real time one core runs the effect), for the processor and for the
// reference chain (the plain loops it was made faster from), with the ratio of the two.

#include <benchmark/benchmark.h>

#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "reference/ReferenceChain.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;

void setParameter (FerroWreckAudioProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// One second of a 440 Hz tone, fed block by block (the copy costs a fraction of a nanosecond a frame).
template <typename Process> void runBlocks (benchmark::State& state, int blockSize, Process&& process)
{
    const int sourceLength = (int) sampleRate / blockSize * blockSize;
    std::vector<float> source ((size_t) sourceLength);
    for (int i = 0; i < sourceLength; ++i)
        source[(size_t) i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / sampleRate);

    juce::AudioBuffer<float> block (2, blockSize);
    int position = 0;

    for (auto _ : state)
    {
        block.copyFrom (0, 0, source.data() + position, blockSize);
        block.copyFrom (1, 0, source.data() + position, blockSize);
        position = (position + blockSize) % sourceLength;

        process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);  // items are stereo frames
}

// WOW 30, FLUTTER 10, BITCRUSHER 14, RATECRUSH 1, DRYWETCRUSH 0.5, LOWPASS 1000.
void processBlocks (benchmark::State& state, bool everythingOn)
{
    const int blockSize = (int) state.range (0);
    FerroWreckAudioProcessor processor;

    if (everythingOn)
    {
        setParameter (processor, ParameterIds::wow, 30.0f);
        setParameter (processor, ParameterIds::flutter, 10.0f);
        setParameter (processor, ParameterIds::bitCrusher, 14.0f);
        setParameter (processor, ParameterIds::rateCrush, 1.0f);
        setParameter (processor, ParameterIds::dryWet, 0.5f);
        setParameter (processor, ParameterIds::lowPass, 1000.0f);
    }

    processor.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;
    runBlocks (state, blockSize, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
}

void referenceBlocks (benchmark::State& state, bool everythingOn)
{
    const int blockSize = (int) state.range (0);
    ReferenceChain reference (1);

    if (everythingOn)
    {
        reference.setWow (30.0f);
        reference.setFlutter (10.0f);
        reference.setBitCrusher (14.0f);
        reference.setRateCrush (1.0f);
        reference.setDryWet (0.5f);
        reference.setLowPass (1000.0f);
    }

    reference.prepare (sampleRate, blockSize);
    runBlocks (state, blockSize, [&] (juce::AudioBuffer<float>& block) { reference.process (block); });
}

// Prints the two figures that matter under the usual table: ns per stereo frame and real-time factor.
class FrameReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            // Of the aggregate rows only means and medians are rates; stddev and cv are not.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean" && run.aggregate_name != "median")
                continue;

            const auto found = run.counters.find ("items_per_second");
            if (found == run.counters.end() || found->second.value <= 0.0)
                continue;

            const double framesPerSecond = found->second.value;
            const auto name = run.benchmark_name();
            summary += name + ": " + std::to_string (1.0e9 / framesPerSecond) + " ns per stereo frame, "
                       + std::to_string (framesPerSecond / sampleRate) + " x real time\n";
            nanoseconds[name] = 1.0e9 / framesPerSecond;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf ("\n%s", summary.c_str());

        // The processor's cost as a share of the reference chain's, row by row.
        for (const auto& [name, ns] : nanoseconds)
        {
            const auto found = nanoseconds.find ("Reference" + name);
            if (name.rfind ("Reference", 0) != 0 && found != nanoseconds.end())
                std::printf ("%s: %.3f x the reference chain's cost\n", name.c_str(), ns / found->second);
        }
    }

private:
    std::string summary;
    std::map<std::string, double> nanoseconds;
};

void Defaults (benchmark::State& state)
{
    processBlocks (state, false);
}
void EverythingOn (benchmark::State& state)
{
    processBlocks (state, true);
}
void ReferenceDefaults (benchmark::State& state)
{
    referenceBlocks (state, false);
}
void ReferenceEverythingOn (benchmark::State& state)
{
    referenceBlocks (state, true);
}
}  // namespace

BENCHMARK (Defaults)->Arg (512)->Arg (64)->UseRealTime();
BENCHMARK (EverythingOn)->Arg (512)->Arg (64)->UseRealTime();
BENCHMARK (ReferenceDefaults)->Arg (512)->Arg (64)->UseRealTime();
BENCHMARK (ReferenceEverythingOn)->Arg (512)->Arg (64)->UseRealTime();

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    FrameReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
