// A JACK client for end-to-end tests: plays a sine into every input port of a target client,
// records the target's first output port, and prints the levels it measured.
//
//   JackToneProbe <target client> <frequency Hz> <amplitude> <seconds> [<output port to record>]
//
// (The target is a regular expression for the client name; the recorded port is the target's first
// output port unless one is named.)
//
// Prints "input_rms=<x> output_rms=<y> gain_db=<z> xruns=<n> measured_seconds=<s>": the levels over
// the last half of the run (start-up transients are over), leaving out a stretch round each xrun
// the server reported, and how much was left to measure. Exits 1 if the target's ports are missing.

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
jack_port_t* toneOut = nullptr;
jack_port_t* recordIn = nullptr;
double phase = 0.0, phaseStep = 0.0;
float amplitude = 0.0f;
std::vector<float> recorded;
std::atomic<size_t> recordedCount { 0 };

// Where in the recording the server reported each xrun (a late cycle may leave a gap in what was
// recorded there): the level is measured around them.
std::array<std::atomic<size_t>, 256> xrunAt {};
std::atomic<int> xruns { 0 };

int onXrun (void*)
{
    const int n = xruns.fetch_add (1);
    if (n < (int) xrunAt.size())
        xrunAt[(size_t) n].store (recordedCount.load());
    return 0;
}

int process (jack_nframes_t frames, void*)
{
    auto* out = static_cast<float*> (jack_port_get_buffer (toneOut, frames));
    const auto* in = static_cast<const float*> (jack_port_get_buffer (recordIn, frames));
    size_t count = recordedCount.load();

    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        out[i] = amplitude * (float) std::sin (phase);
        phase = std::fmod (phase + phaseStep, 2.0 * M_PI);
        if (count < recorded.size())
            recorded[count++] = in[i];
    }
    recordedCount.store (count);
    return 0;
}

std::vector<std::string> ports (jack_client_t* client, const std::string& target, unsigned long flags,
                                const std::string& port = {})
{
    std::vector<std::string> names;
    const auto pattern = "^" + target + ":" + (port.empty() ? std::string() : port + "$");
    if (const char** found = jack_get_ports (client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags))
    {
        for (auto** p = found; *p != nullptr; ++p)
            names.emplace_back (*p);
        jack_free (found);
    }
    return names;
}
}  // namespace

int main (int argc, char** argv)
{
    if (argc != 5 && argc != 6)
    {
        std::fprintf (stderr,
                      "usage: JackToneProbe <target client> <frequency> <amplitude> <seconds> [<output port>]\n");
        return 2;
    }

    const std::string target = argv[1];
    const double frequency = std::atof (argv[2]);
    amplitude = (float) std::atof (argv[3]);
    const double seconds = std::atof (argv[4]);

    jack_client_t* client = jack_client_open ("ferrowreck-probe", JackNoStartServer, nullptr);
    if (client == nullptr)
    {
        std::fprintf (stderr, "no JACK server\n");
        return 1;
    }

    const double rate = jack_get_sample_rate (client);
    const auto period = jack_get_buffer_size (client);
    phaseStep = 2.0 * M_PI * frequency / rate;
    recorded.assign ((size_t) (seconds * rate), 0.0f);
    toneOut = jack_port_register (client, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    recordIn = jack_port_register (client, "record", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (client, process, nullptr);
    jack_set_xrun_callback (client, onXrun, nullptr);

    const auto targetInputs = ports (client, target, JackPortIsInput);
    const auto targetOutputs = ports (client, target, JackPortIsOutput, argc == 6 ? argv[5] : "");
    if (targetInputs.empty() || targetOutputs.empty() || jack_activate (client) != 0)
    {
        std::fprintf (stderr, "target %s has %zu inputs and %zu outputs\n", target.c_str(), targetInputs.size(),
                      targetOutputs.size());
        jack_client_close (client);
        return 1;
    }

    for (const auto& input : targetInputs)
        jack_connect (client, jack_port_name (toneOut), input.c_str());
    jack_connect (client, targetOutputs.front().c_str(), jack_port_name (recordIn));

    // The dummy backend runs on the clock: wait until the whole run has been recorded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds * 4.0 + 5.0);
    while (recordedCount.load() < recorded.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    jack_client_close (client);

    const size_t count = recordedCount.load();
    if (count < recorded.size())
    {
        std::fprintf (stderr, "recorded only %zu of %zu frames\n", count, recorded.size());
        return 1;
    }

    // The last half of the run, leaving out a stretch round every xrun: from a period before it
    // (the cycle that was late) to 100 ms after (the effect's filters settle again).
    std::vector<bool> clean (count, true);
    const auto before = (size_t) period, after = (size_t) (0.1 * rate);
    for (int x = 0; x < std::min (xruns.load(), (int) xrunAt.size()); ++x)
    {
        const size_t at = xrunAt[(size_t) x].load();
        for (size_t i = at > before ? at - before : 0; i < std::min (count, at + after); ++i)
            clean[i] = false;
    }

    double sum = 0.0;
    size_t measured = 0;
    for (size_t i = count / 2; i < count; ++i)
    {
        if (clean[i])
        {
            sum += (double) recorded[i] * recorded[i];
            ++measured;
        }
    }

    const double outputRms = std::sqrt (sum / (double) std::max<size_t> (measured, 1));
    const double inputRms = amplitude / std::sqrt (2.0);
    std::printf ("input_rms=%.6g output_rms=%.6g gain_db=%.3f xruns=%d measured_seconds=%.3f\n", inputRms, outputRms,
                 20.0 * std::log10 (std::max (outputRms, 1.0e-12) / inputRms), xruns.load(), (double) measured / rate);
    return 0;
}
