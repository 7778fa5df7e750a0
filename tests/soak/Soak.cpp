// Soak: hours of hostile audio and automation through the processor, offline, at every common rate.
//
//   FerroWreckSoak [--audio-seconds N] [--seed S]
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

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/ParameterLayout.h"
#include "processor/PluginProcessor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr int longestCall = 4096;

// Peak bound for inputs within [-1, 1]. Stage by stage:
// - all-pass interpolation y = a (x1 - y') + x0 with a in [0, 1): its impulse response sums in
//   magnitude to 1 + 2a < 3, so the delay stage peaks below 3;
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
        const auto c = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (rate, (float) juce::jmin (cutOff, rate * 0.499), 1.0f);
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

enum class Input { silence, square, dc, noise, impulses, subnormal, nonFiniteBurst, count };
const char* const inputNames[] = { "silence", "square", "DC", "noise", "impulses", "subnormal", "NaN/inf burst" };

struct Report
{
    double audioSeconds = 0.0;
    long calls = 0, preparations = 0, hostMoves = 0, threadMoves = 0, violations = 0;
    double peak = 0.0;
};

class Soak
{
public:
    Soak (double rateToUse, std::uint32_t seed) : rate (rateToUse), random (seed), bound (peakBound (rateToUse)) {}

    Report run (double audioSeconds)
    {
        std::atomic<bool> running { true };
        std::thread knobs ([this, &running] { turnKnobsUntil (running); });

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
                moveKnob (processor, random, report.hostMoves);
            if (segmentLeft <= 0)
                startSegment();

            const int n = (int) juce::jmin<std::int64_t> (std::uniform_int_distribution<int> (0, longestCall) (random), totalFrames - done);
            fill (left.data(), right.data(), n);
            float* channels[] = { left.data(), right.data() };
            juce::AudioBuffer<float> block (channels, numChannels, n);
            processor.processBlock (block, midi);
            check (block, n, done);

            done += n;
            segmentLeft -= n;
            ++report.calls;
        }

        running = false;
        knobs.join();
        report.audioSeconds = (double) done / rate;
        return report;
    }

    double getBound() const { return bound; }

private:
    double uniform() { return std::uniform_real_distribution<double> (0.0, 1.0) (random); }

    void prepare()
    {
        if (uniform() < 0.5)
            processor.releaseResources();
        numChannels = uniform() < 0.3 ? 1 : 2;
        processor.prepareToPlay (rate, std::uniform_int_distribution<int> (1, longestCall) (random));
        ++report.preparations;
    }

    template <typename Random>
    static void moveKnob (FerroWreckAudioProcessor& p, Random& rng, long& count)
    {
        const auto& definition = ParameterDefinitions::all[std::uniform_int_distribution<size_t> (0, std::size (ParameterDefinitions::all) - 1) (rng)];
        auto* parameter = p.apvts.getParameter (definition.id);
        parameter->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
        ++count;
    }

    void turnKnobsUntil (const std::atomic<bool>& running)
    {
        std::mt19937 rng (random());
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
            case Input::silence:   return 0.0f;
            case Input::square:    return (phase / (period / 2 + 1)) % 2 == 0 ? 1.0f : -1.0f;
            case Input::dc:        return level;
            case Input::noise:     return std::uniform_real_distribution<float> (-1.0f, 1.0f) (random);
            case Input::impulses:  return phase % period == 0 ? level : 0.0f;
            case Input::subnormal: return std::numeric_limits<float>::denorm_min() * (float) (random() % 1000) * (phase % 2 == 0 ? 1.0f : -1.0f);
            case Input::nonFiniteBurst:
            {
                const auto r = random() % 4;
                return r == 0 ? std::numeric_limits<float>::quiet_NaN()
                     : r == 1 ? std::numeric_limits<float>::infinity()
                     : r == 2 ? -std::numeric_limits<float>::infinity() : level;
            }
            case Input::count: break;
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
                const double magnitude = std::abs ((double) samples[i]);
                if (std::isfinite (samples[i]) && magnitude <= bound)
                {
                    report.peak = std::max (report.peak, magnitude);
                    continue;
                }

                if (++report.violations <= 10)
                    std::printf ("  VIOLATION at %.3f s (input %s, channel %d): output %g, bound %.3f\n",
                                 (double) (position + i) / rate, inputNames[(int) input], c, (double) samples[i], bound);
            }
        }
    }

    const double rate;
    std::mt19937 random;
    const double bound;
    FerroWreckAudioProcessor processor;
    Report report;
    int numChannels = 2;
    Input input = Input::silence;
    std::int64_t segmentLeft = 0;
    float level = 1.0f;
    int period = 100, phase = 0;
};
} // namespace

int main (int argc, char** argv)
{
    double audioSeconds = 3600.0;
    std::uint32_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--audio-seconds") == 0)
            audioSeconds = std::atof (argv[i + 1]);
        else if (std::strcmp (argv[i], "--seed") == 0)
            seed = (std::uint32_t) std::strtoul (argv[i + 1], nullptr, 10);
        else
        {
            std::fprintf (stderr, "usage: %s [--audio-seconds N] [--seed S]\n", argv[0]);
            return 2;
        }
    }

    juce::ScopedJuceInitialiser_GUI juce;
#ifdef FERROWRECK_REALTIME_SANITIZER
    std::printf ("audio path watched by RealtimeSanitizer (any allocation, lock or system call aborts)\n");
#else
    std::printf ("warning: built without RealtimeSanitizer; the audio path is not watched\n");
#endif

    const auto started = std::chrono::steady_clock::now();
    double totalSeconds = 0.0;
    long totalViolations = 0;

    for (double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        Soak soak (rate, seed + (std::uint32_t) rate);
        const auto report = soak.run (audioSeconds);
        totalSeconds += report.audioSeconds;
        totalViolations += report.violations;
        std::printf ("%6.0f Hz: %.2f h of audio, %ld calls, %ld preparations, %ld knob moves on the audio thread, "
                     "%ld from another; peak %.3f (bound %.3f); %ld violations\n",
                     rate, report.audioSeconds / 3600.0, report.calls, report.preparations, report.hostMoves,
                     report.threadMoves, report.peak, soak.getBound(), report.violations);
        std::fflush (stdout);
    }

    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("total: %.2f h of audio in %.1f s; %ld violations\n", totalSeconds / 3600.0, wall, totalViolations);
    return totalViolations == 0 ? 0 : 1;
}
