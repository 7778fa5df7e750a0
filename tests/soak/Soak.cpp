// Soak: hours of hostile audio and automation through the processor, offline, at every common rate.
//
//   FerroWreckSoak [--audio-seconds N] [--seed S] [--record-dir DIR] [--check-replay]
//   FerroWreckSoak --replay FILE
//
// Per sample rate (8, 22.05, 44.1, 48, 96 and 192 kHz) it processes N seconds of audio (default one
// hour) in calls of 0 to 4096 samples, some longer than the prepared maximum, re-preparing (and
// sometimes releasing first) at random moments with a random maximum block size and one or two
// channels. The input switches at random between silence, full-scale square, DC, white noise,
// impulses, subnormal values and bursts of NaN and infinity. All six knobs are automated at random
// from the audio thread, between blocks as a host does, and from a second thread all the time.
//
// Checked: every output sample is finite, and the peak stays within the bound derived below. The
// program also links RealtimeSanitizer's runtime, so any allocation, lock or system call on the
// audio path aborts it with a report. It prints the audio hours processed and every violation, and
// exits non-zero if there was one.
//
// Replay: where the other thread's moves land between blocks depends on timing, so the seed alone
// does not repeat a run. Everything else does (the audio thread's random choices, the flutter
// noise), so each run records the knob values the processor took at each preparation and block
// (its values in effect, read on the audio thread), and a rate with a violation writes that record
// to a file and prints the command that replays it. A replay runs the same seeded audio thread with
// no other thread and hands the recorded values over before the steps that took them: the same
// output, sample for sample. --check-replay writes every rate's record, reads it back, replays it
// and compares a hash of all the output, so the test suite proves the record and its file complete
// on every run, not only on failures.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/ParameterLayout.h"
#include "processor/PluginProcessor.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int longestCall = 4096;

// Peak bound for inputs within [-1, 1]. Stage by stage:
// - all-pass interpolation y = a (x1 - y') + x0 with a in [0, 1): its impulse response sums in
//   magnitude to 1 + 2a < 3, so the delay stage peaks below 3 while the delay rests. A moving delay
//   changes a every sample, and no such sum covers it: read faster than twice the tape's speed, it
//   rang at half the rate far above 3 (the old 10 ms depth glides did that). The processor now keeps
//   depth glides to a tenth of a sample per sample, so the delay moves only as fast as the wow and
//   flutter themselves move it; the 3 stays, measured rather than proven for that motion (sweeps of
//   the interpolator and this soak), and a failure here is a finding, not noise;
// - the quantiser moves a sample by at most half a step, 0.5 / 4 at the coarsest setting;
// - the sample-and-hold repeats samples and adds nothing;
// - the equal-power blend: wet + dry <= sqrt(2) on the targets and on every ramp between them;
// - the low-pass: the largest impulse-response magnitude sum over every cut-off it can be designed
//   for at this rate (measured from the design itself).
double lowPassGain (double rate)
{
    double largest = 0.0;
    for (double cutOff = 30.0; cutOff <= 22000.0; cutOff *= 1.05)
    {
        const auto c = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (
            rate, (float) juce::jmin (cutOff, rate * 0.499), 1.0f);
        const double b0 = c[0] / c[3], b1 = c[1] / c[3], b2 = c[2] / c[3], a1 = c[4] / c[3], a2 = c[5] / c[3];
        double y1 = 0.0, y2 = 0.0, sum = 0.0;
        for (int i = 0; i < 200000; ++i)
        {
            const double x0 = i == 0 ? 1.0 : 0.0, x1 = i == 1 ? 1.0 : 0.0, x2 = i == 2 ? 1.0 : 0.0;
            const double y = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            sum += std::abs (y);
            y2 = y1;
            y1 = y;
        }
        largest = std::max (largest, sum);
    }
    return largest;
}

double peakBound (double rate)
{
    return lowPassGain (rate) * std::sqrt (2.0) * (3.0 + 0.5 / 4.0);
}

enum class Input
{
    silence,
    square,
    dc,
    noise,
    impulses,
    subnormal,
    nonFiniteBurst,
    count
};
const char* const inputNames[] = { "silence", "square", "DC", "noise", "impulses", "subnormal", "NaN/inf burst" };

struct Report
{
    double audioSeconds = 0.0;
    long calls = 0, preparations = 0, hostMoves = 0, threadMoves = 0, violations = 0;
    double peak = 0.0;
    std::uint64_t outputHash = 1469598103934665603ull;  // FNV-1a over every output sample's bits
};

// One knob value the processor took: at which step (preparations and blocks, counted from 0) and
// which value, in ParameterDefinitions::all's order.
struct Move
{
    std::int64_t step;
    int parameter;
    float value;
};

struct Record
{
    double rate = 0.0;
    std::uint32_t seed = 0;
    double audioSeconds = 0.0;
    std::vector<Move> moves;

    static constexpr const char* header = "FerroWreckSoak record 1";

    // Values as C99 hexadecimal floats: exact both ways.
    bool write (const std::string& path) const
    {
        std::ofstream out (path);
        out << header << "\n";
        char line[128];
        std::snprintf (line, sizeof (line), "rate %a\nseed %" PRIu32 "\naudio-seconds %a\n", rate, seed, audioSeconds);
        out << line;
        for (const auto& move : moves)
        {
            std::snprintf (line, sizeof (line), "%" PRId64 " %s %a\n", move.step,
                           ParameterDefinitions::all[move.parameter].id, (double) move.value);
            out << line;
        }
        return (bool) out.flush();
    }

    // Empty message on success, else what is wrong with the file.
    std::string read (const std::string& path)
    {
        std::ifstream in (path);
        if (! in)
            return "cannot open it";

        std::string text;
        if (! std::getline (in, text) || text != header)
            return "it does not start with \"" + std::string (header) + "\"";

        int lineNumber = 1;
        while (std::getline (in, text))
        {
            ++lineNumber;
            const auto bad = [&] { return "line " + std::to_string (lineNumber) + " is not understood: " + text; };
            char word[64] = {};
            char number[64] = {};
            if (std::sscanf (text.c_str(), "%63s %63s", word, number) != 2)
                return bad();

            if (std::strcmp (word, "rate") == 0)
                rate = std::strtod (number, nullptr);
            else if (std::strcmp (word, "seed") == 0)
                seed = (std::uint32_t) std::strtoul (number, nullptr, 10);
            else if (std::strcmp (word, "audio-seconds") == 0)
                audioSeconds = std::strtod (number, nullptr);
            else
            {
                char* end = nullptr;
                const auto step = std::strtoll (word, &end, 10);
                int parameter = -1;
                for (int i = 0; i < (int) std::size (ParameterDefinitions::all); ++i)
                    if (std::strcmp (number, ParameterDefinitions::all[i].id) == 0)
                        parameter = i;
                double value = 0.0;
                if (*end != '\0' || parameter < 0 || std::sscanf (text.c_str(), "%*s %*s %la", &value) != 1)
                    return bad();
                moves.push_back ({ step, parameter, (float) value });
            }
        }

        if (! (rate > 0.0) || ! (audioSeconds > 0.0))
            return "it names no rate or no length";
        return {};
    }
};

class Soak
{
public:
    // Live when replay is null: a second thread turns knobs, and what the processor took is
    // recorded. Otherwise the recorded values are handed over at their steps, on this thread alone.
    Soak (double rateToUse, std::uint32_t seedToUse, const Record* replayToUse = nullptr)
        : rate (rateToUse)
        , random (seedToUse)
        , bound (peakBound (rateToUse))
        , replay (replayToUse)
    {
        record.rate = rate;
        record.seed = seedToUse;
        record.moves.reserve (1 << 16);
        processor.getEngine().setNoiseSeed (seedToUse);
        lastValues = processor.getEngine().getValuesInEffect();
    }

    Report run (double audioSeconds)
    {
        record.audioSeconds = audioSeconds;
        std::atomic<bool> running { true };
        const auto knobSeed = random();
        std::thread knobs;
        if (replay == nullptr)
            knobs = std::thread ([this, &running, knobSeed] { turnKnobsUntil (running, knobSeed); });

        prepare();
        const auto totalFrames = (std::int64_t) (audioSeconds * rate);
        std::int64_t done = 0;
        std::vector<float> left ((size_t) longestCall), right ((size_t) longestCall);
        juce::MidiBuffer midi;

        while (done < totalFrames)
        {
            if (uniform() < 0.0005)
                prepare();
            if (uniform() < 0.05)
                moveKnob (processor, random, report.hostMoves, replay == nullptr);
            if (segmentLeft <= 0)
                startSegment();

            const int n = (int) juce::jmin<std::int64_t> (std::uniform_int_distribution<int> (0, longestCall) (random),
                                                          totalFrames - done);
            fill (left.data(), right.data(), n);
            float* channels[] = { left.data(), right.data() };
            juce::AudioBuffer<float> block (channels, numChannels, n);
            handOverRecordedMoves();
            processor.processBlock (block, midi);
            recordMoves();
            check (block, n, done);

            done += n;
            segmentLeft -= n;
            ++report.calls;
        }

        running = false;
        if (knobs.joinable())
            knobs.join();
        report.audioSeconds = (double) done / rate;
        return report;
    }

    double getBound() const { return bound; }
    const Record& getRecord() const { return record; }

private:
    double uniform() { return std::uniform_real_distribution<double> (0.0, 1.0) (random); }

    void prepare()
    {
        if (uniform() < 0.5)
            processor.releaseResources();
        numChannels = uniform() < 0.3 ? 1 : 2;
        const int maxBlock = std::uniform_int_distribution<int> (1, longestCall) (random);
        handOverRecordedMoves();
        processor.prepareToPlay (rate, maxBlock);
        recordMoves();
        ++report.preparations;
    }

    // A replay draws the same random numbers as the live run but leaves the knob alone: the record
    // holds what the processor took from these moves too.
    template <typename Random>
    static void moveKnob (FerroWreckAudioProcessor& p, Random& rng, long& count, bool apply = true)
    {
        const auto& definition = ParameterDefinitions::all[std::uniform_int_distribution<size_t> (
            0, std::size (ParameterDefinitions::all) - 1) (rng)];
        const auto value = std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
        if (apply)
            p.apvts.getParameter (definition.id)->setValueNotifyingHost (value);
        ++count;
    }

    // Live: notes every value the processor took in the step just made.
    void recordMoves()
    {
        const auto& values = processor.getEngine().getValuesInEffect();
        for (int i = 0; i < (int) values.size(); ++i)
            if (std::memcmp (&values[(size_t) i], &lastValues[(size_t) i], sizeof (float)) != 0)
                record.moves.push_back ({ step, i, values[(size_t) i] });

        lastValues = values;
        ++step;
    }

    // Replay: publishes the values the live run's processor took in the coming step.
    void handOverRecordedMoves()
    {
        if (replay == nullptr)
            return;

        for (; nextReplayed < replay->moves.size() && replay->moves[nextReplayed].step == step; ++nextReplayed)
        {
            const auto& move = replay->moves[nextReplayed];
            processor.parameterChanged (ParameterDefinitions::all[move.parameter].id, move.value);
        }
    }

    void turnKnobsUntil (const std::atomic<bool>& running, std::uint32_t seed)
    {
        std::mt19937 rng (seed);
        while (running.load())
        {
            moveKnob (processor, rng, report.threadMoves);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    void startSegment()
    {
        input = (Input) std::uniform_int_distribution<int> (0, (int) Input::count - 1) (random);
        const double seconds = input == Input::nonFiniteBurst ? 0.001 + 0.05 * uniform() : 0.1 + 5.0 * uniform();
        segmentLeft = (std::int64_t) (seconds * rate);
        level = (float) (uniform() < 0.5 ? -1.0 : 1.0) * (float) (0.25 + 0.75 * uniform());
        period = std::uniform_int_distribution<int> (2, (int) (rate / 20.0)) (random);
        phase = 0;
    }

    float nextSample()
    {
        ++phase;
        switch (input)
        {
            case Input::silence:
                return 0.0f;
            case Input::square:
                return (phase / (period / 2 + 1)) % 2 == 0 ? 1.0f : -1.0f;
            case Input::dc:
                return level;
            case Input::noise:
                return std::uniform_real_distribution<float> (-1.0f, 1.0f) (random);
            case Input::impulses:
                return phase % period == 0 ? level : 0.0f;
            case Input::subnormal:
                return std::numeric_limits<float>::denorm_min() * (float) (random() % 1000)
                       * (phase % 2 == 0 ? 1.0f : -1.0f);
            case Input::nonFiniteBurst:
            {
                const auto r = random() % 4;
                return r == 0   ? std::numeric_limits<float>::quiet_NaN()
                       : r == 1 ? std::numeric_limits<float>::infinity()
                       : r == 2 ? -std::numeric_limits<float>::infinity()
                                : level;
            }
            case Input::count:
                break;
        }
        return 0.0f;
    }

    void fill (float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            left[i] = nextSample();
            right[i] = input == Input::noise ? nextSample() : left[i];
        }
    }

    void check (const juce::AudioBuffer<float>& block, int n, std::int64_t position)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            const float* samples = block.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                std::uint32_t bits;
                std::memcpy (&bits, &samples[i], sizeof (bits));
                report.outputHash = (report.outputHash ^ bits) * 1099511628211ull;

                const double magnitude = std::abs ((double) samples[i]);
                if (std::isfinite (samples[i]) && magnitude <= bound)
                {
                    report.peak = std::max (report.peak, magnitude);
                    continue;
                }

                if (++report.violations <= 10)
                    std::printf ("  VIOLATION at %.3f s (step %" PRId64
                                 ", sample %d of %d, input %s, channel %d): output %g, bound %.3f; %s\n",
                                 (double) (position + i) / rate, step - 1, i, n, inputNames[(int) input], c,
                                 (double) samples[i], bound, describeSettings().c_str());
            }
        }
    }

    // The knob values in effect after the block, and which of them were still gliding.
    std::string describeSettings() const
    {
        const bool moving[] = { processor.getEngine().getWowDepth().isSmoothing(),
                                processor.getEngine().getFlutterDepth().isSmoothing(),
                                false,
                                false,
                                processor.getEngine().getCrushMixer().getWetGain().isSmoothing(),
                                processor.getEngine().getOutputLowPass().isGliding() };
        std::string text;
        for (size_t i = 0; i < std::size (ParameterDefinitions::all); ++i)
        {
            char item[64];
            std::snprintf (item, sizeof (item), "%s%s %g%s", i == 0 ? "" : ", ", ParameterDefinitions::all[i].id,
                           (double) processor.getEngine().getValuesInEffect()[i], moving[i] ? " (gliding)" : "");
            text += item;
        }
        return text;
    }

    const double rate;
    std::mt19937 random;
    const double bound;
    const Record* const replay;
    FerroWreckAudioProcessor processor;
    Report report;
    Record record;
    KnobValues lastValues {};
    std::int64_t step = 0;
    size_t nextReplayed = 0;
    int numChannels = 2;
    Input input = Input::silence;
    std::int64_t segmentLeft = 0;
    float level = 1.0f;
    int period = 100, phase = 0;
};
}  // namespace

namespace
{
void printReport (double rate, const Report& report, double bound)
{
    std::printf ("%6.0f Hz: %.2f h of audio, %ld calls, %ld preparations, %ld knob moves on the audio thread, "
                 "%ld from another; peak %.3f (bound %.3f); %ld violations\n",
                 rate, report.audioSeconds / 3600.0, report.calls, report.preparations, report.hostMoves,
                 report.threadMoves, report.peak, bound, report.violations);
    std::fflush (stdout);
}

int replayFile (const char* path)
{
    Record record;
    if (const auto problem = record.read (path); ! problem.empty())
    {
        std::fprintf (stderr, "error: the soak record '%s' cannot be replayed: %s\n", path, problem.c_str());
        return 2;
    }

    std::printf ("replaying %s: %.0f Hz, seed %u, %g s of audio, %zu recorded values\n", path, record.rate,
                 (unsigned) record.seed, record.audioSeconds, record.moves.size());
    Soak soak (record.rate, record.seed, &record);
    const auto report = soak.run (record.audioSeconds);
    printReport (record.rate, report, soak.getBound());
    return report.violations == 0 ? 0 : 1;
}
}  // namespace

int main (int argc, char** argv)
{
    double audioSeconds = 3600.0;
    std::uint32_t seed = 1;
    std::string recordDir = ".";
    const char* replayPath = nullptr;
    bool checkReplay = false;

    for (int i = 1; i < argc; ++i)
    {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp (argv[i], "--audio-seconds") == 0 && hasValue)
            audioSeconds = std::atof (argv[++i]);
        else if (std::strcmp (argv[i], "--seed") == 0 && hasValue)
            seed = (std::uint32_t) std::strtoul (argv[++i], nullptr, 10);
        else if (std::strcmp (argv[i], "--record-dir") == 0 && hasValue)
            recordDir = argv[++i];
        else if (std::strcmp (argv[i], "--replay") == 0 && hasValue)
            replayPath = argv[++i];
        else if (std::strcmp (argv[i], "--check-replay") == 0)
            checkReplay = true;
        else
        {
            std::fprintf (stderr,
                          "usage: %s [--audio-seconds N] [--seed S] [--record-dir DIR] [--check-replay]\n"
                          "       %s --replay FILE\n",
                          argv[0], argv[0]);
            return 2;
        }
    }

    juce::ScopedJuceInitialiser_GUI juce;
#ifdef FERROWRECK_REALTIME_SANITIZER
    std::printf ("audio path watched by RealtimeSanitizer (any allocation, lock or system call aborts)\n");
#else
    std::printf ("warning: built without RealtimeSanitizer; the audio path is not watched\n");
#endif

    if (replayPath != nullptr)
        return replayFile (replayPath);

    const auto started = std::chrono::steady_clock::now();
    double totalSeconds = 0.0;
    long totalViolations = 0;
    bool replaysDiffer = false;

    for (double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        Soak soak (rate, seed + (std::uint32_t) rate);
        const auto report = soak.run (audioSeconds);
        totalSeconds += report.audioSeconds;
        totalViolations += report.violations;
        printReport (rate, report, soak.getBound());

        if (report.violations > 0)
        {
            const auto path =
                recordDir + "/soak-" + std::to_string ((int) rate) + "Hz-seed" + std::to_string (seed) + ".record";
            if (soak.getRecord().write (path))
                std::printf ("  the knob values as the processor took them are in %s; replay: %s --replay %s\n",
                             path.c_str(), argv[0], path.c_str());
            else
                std::printf ("  error: could not write the record to %s\n", path.c_str());
        }

        if (checkReplay)
        {
            // Through a file, as a failing run's record is replayed.
            const auto path = recordDir + "/soak-check-" + std::to_string ((int) rate) + "Hz.record";
            Record fromFile;
            std::string problem = soak.getRecord().write (path) ? fromFile.read (path) : "it could not be written";
            std::remove (path.c_str());

            bool same = false;
            if (problem.empty())
            {
                Soak again (fromFile.rate, fromFile.seed, &fromFile);
                const auto replayed = again.run (fromFile.audioSeconds);
                same = replayed.outputHash == report.outputHash && replayed.violations == report.violations;
            }
            std::printf ("  replay of the record (%zu values, through %s): output %s\n", soak.getRecord().moves.size(),
                         path.c_str(),
                         ! problem.empty() ? ("not replayed: " + problem).c_str()
                         : same            ? "identical"
                                           : "DIFFERENT");
            replaysDiffer = replaysDiffer || ! same;
        }
    }

    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("total: %.2f h of audio in %.1f s; %ld violations%s\n", totalSeconds / 3600.0, wall, totalViolations,
                 replaysDiffer ? "; a replay DIFFERED from its run" : "");
    return totalViolations == 0 && ! replaysDiffer ? 0 : 1;
}
