// _ferrowreck: the engine and the renderer's library for Python (the `ferrowreck` package wraps
// it). Audio goes through the engine exactly as ferrowreck-render sends it: a fresh engine set
// up from a saved state and a seed, fed in the renderer's blocks, so the same settings and seed
// give the renderer's float output bit for bit. Processing releases the GIL; one engine is
// used by one thread at a time (a second caller waits).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "presets/FactoryPresets.h"
#include "processor/KnobState.h"
#include "processor/TapeEngine.h"
#include "processor/dsp/FiniteSamples.h"
#include "render/FileRenderer.h"
#include "render/RenderSettings.h"

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace py = pybind11;

namespace
{
using RenderLimits::highestSampleRate;
using RenderLimits::lowestSampleRate;

juce::String toJuce (const std::string& text)
{
    return juce::String::fromUTF8 (text.c_str());
}

// The six knob values (None: the state's or the preset's own), a factory preset and a state file,
// applied in the renderer's order; a ValueError names what could not be used.
py::bytes makeState (const std::vector<std::optional<float>>& knobs, const std::string& preset,
                     const std::string& stateFile)
{
    if (knobs.size() != ParameterDefinitions::count)
        throw py::value_error (std::to_string (ParameterDefinitions::count) + " knob values are needed");

    RenderSettings settings;
    for (size_t i = 0; i < ParameterDefinitions::count; ++i)
        settings.knobs[i] = knobs[i];
    settings.presetName = toJuce (preset);
    if (! stateFile.empty())
        settings.stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (toJuce (stateFile));

    juce::MemoryBlock state;
    const auto error = makeRecipeState (settings, state);
    if (error.isNotEmpty())
        throw py::value_error (error.toStdString());
    return py::bytes (static_cast<const char*> (state.getData()), state.getSize());
}

juce::MemoryBlock toBlock (const py::bytes& bytes)
{
    const auto view = std::string_view (bytes);
    return juce::MemoryBlock (view.data(), view.size());
}

// The knob values a state holds, in the parameters' units and order.
std::vector<float> stateKnobs (const py::bytes& stateBytes)
{
    const auto state = toBlock (stateBytes);
    const auto knobs = KnobState::read (state.getData(), (int) state.getSize(), KnobState::defaults());
    if (! knobs)
        throw py::value_error ("not a FerroWreck state");

    return { knobs->begin(), knobs->end() };
}

class Engine
{
public:
    Engine (const py::bytes& state, juce::int64 seed)
    {
        recipe.state = toBlock (state);
        recipe.seed = seed;
        readKnobs (recipe);
    }

    // audio: (channels, samples). A new engine starts at reset and at the first call; otherwise
    // the stream goes on where the last call left it, at any length (the engine's modulation lies
    // on a grid of its own, so how a stream is cut changes no sample).
    py::array_t<float> process (py::array_t<float, py::array::c_style | py::array::forcecast> audio, double rate,
                                bool reset)
    {
        if (audio.ndim() != 2)
            throw py::value_error ("audio must be (channels, samples)");
        const auto channels = (int) audio.shape (0);
        const auto samples = (juce::int64) audio.shape (1);
        if (channels < 1 || samples < 1)
            throw py::value_error ("the audio is empty (" + std::to_string (channels) + " channels of "
                                   + std::to_string (samples) + " samples)");
        if (! (rate >= lowestSampleRate && rate <= highestSampleRate))
            throw py::value_error ("sample rate " + juce::String (rate).toStdString() + " Hz is outside "
                                   + RenderLimits::describeSampleRates().toStdString());

        py::array_t<float> result ({ (py::ssize_t) channels, (py::ssize_t) samples });
        const float* in = audio.data();
        float* out = result.mutable_data();

        std::string problem;
        juce::int64 replaced = 0;
        {
            py::gil_scoped_release released;
            const std::lock_guard<std::mutex> lock (mutex);

            const bool fresh = reset || engine == nullptr;
            if (! fresh && rate != currentRate)
            {
                problem = "reset=False goes on from the last call, at " + juce::String (currentRate).toStdString()
                          + " Hz; a stream cannot change its rate to " + juce::String (rate).toStdString()
                          + " Hz: pass reset=True to start afresh";
            }
            else
            {
                if (fresh)
                {
                    engine = std::make_unique<TapeEngine>();
                    setUpEngine (*engine, recipe, rate);
                    currentRate = rate;
                }
                replaced = run (in, out, channels, samples);
            }
        }

        if (! problem.empty())
            throw py::value_error (problem);
        if (replaced > 0
            && PyErr_WarnEx (PyExc_RuntimeWarning,
                             (std::to_string (replaced)
                              + " input samples are not numbers, infinite or beyond 1e30;"
                                " processed as silence")
                                 .c_str(),
                             2)
                   != 0)
            throw py::error_already_set();
        return result;
    }

    // New knob values: a stream in progress glides to them from its next call, as a host's
    // engine does when a knob moves; the next reset starts at them.
    void update (const py::bytes& state)
    {
        auto block = toBlock (state);
        const auto knobs = KnobState::read (block.getData(), (int) block.getSize(), KnobState::defaults());
        if (! knobs)
            throw py::value_error ("not a FerroWreck state");

        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> lock (mutex);
        recipe.state = std::move (block);
        recipe.knobs = *knobs;
        if (engine != nullptr)
            for (size_t row = 0; row < ParameterDefinitions::count; ++row)
                engine->setKnob (row, (*knobs)[row]);
    }

private:
    // Returns how many input samples the engine took as silence (NaN, infinite or huge).
    juce::int64 run (const float* in, float* out, int channels, juce::int64 samples)
    {
        juce::AudioBuffer<float> buffer (channels, renderBlockSize);
        juce::int64 replaced = 0;

        for (juce::int64 start = 0; start < samples; start += renderBlockSize)
        {
            const int n = (int) juce::jmin ((juce::int64) renderBlockSize, samples - start);
            for (int c = 0; c < channels; ++c)
            {
                std::copy (in + c * samples + start, in + c * samples + start + n, buffer.getWritePointer (c));
                replaced += countUncarriedSamples (buffer.getReadPointer (c), n);
            }

            engine->process (buffer.getArrayOfWritePointers(), channels, n);

            for (int c = 0; c < channels; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out + c * samples + start);
        }
        return replaced;
    }

    RenderRecipe recipe;
    std::unique_ptr<TapeEngine> engine;
    double currentRate = 0.0;
    std::mutex mutex;
};

// One file through the renderer's own code: the same formats, checks, atomic write and messages.
py::dict renderOneFile (const std::string& input, const std::string& output, const py::bytes& state, juce::int64 seed,
                        const std::string& bits, std::optional<double> tail, bool dither, bool overwrite)
{
    const auto format =
        bits == "keep" ? std::optional<SampleFormat> (SampleFormat::keepInput) : parseSampleFormat (toJuce (bits));
    if (! format.has_value())
        throw py::value_error ("bits " + bits + ": not 16, 24 or 32f");
    if (tail.has_value() && ! (*tail >= 0.0 && *tail <= RenderLimits::longestTailSeconds))
        throw py::value_error ("tail " + juce::String (*tail).toStdString() + " s: not 0 to "
                               + juce::String (RenderLimits::longestTailSeconds, 0).toStdString() + " seconds");

    RenderSettings settings;
    const auto here = juce::File::getCurrentWorkingDirectory();
    settings.inputs.add (here.getChildFile (toJuce (input)));
    settings.outputFile = here.getChildFile (toJuce (output));
    settings.overwrite = overwrite;

    RenderRecipe recipe;
    recipe.state = toBlock (state);
    recipe.seed = seed;
    recipe.tailSeconds = tail;
    recipe.sampleFormat = *format;
    recipe.dither = dither;
    recipe.overwrite = overwrite;
    readKnobs (recipe);

    // The render runs on a thread of its own while this one, holding the GIL a moment every 50 ms,
    // looks for Ctrl-C (Python's handler only notes it): the render then stops at its next block,
    // removes its temporary file, and KeyboardInterrupt is raised.
    RenderResult result;
    std::atomic<bool> cancel { false };
    juce::WaitableEvent finished;
    std::thread worker (
        [&]
        {
            const auto jobs = planRenderJobs (settings);
            juce::AudioFormatManager formats;
            registerRenderFormats (formats);
            result = renderFile (jobs.getFirst(), recipe, formats, {}, cancel);
            finished.signal();
        });

    bool interrupted = false;
    for (bool done = false; ! done;)
    {
        {
            py::gil_scoped_release released;
            done = finished.wait (50);
        }
        if (! done && ! interrupted && PyErr_CheckSignals() != 0)
        {
            interrupted = true;
            cancel = true;
        }
    }
    worker.join();

    if (interrupted)
        throw py::error_already_set();
    if (! result.ok)
        // Python callers replace with an argument, not the command line's option.
        throw py::value_error (
            result.error.replace ("--overwrite replaces it", "overwrite=True replaces it").toStdString());

    // What was read otherwise than its header says, and what the engine took as silence.
    if (! result.warnings.isEmpty() || result.replacedSamples > 0)
    {
        auto warnings = result.warnings;
        if (result.replacedSamples > 0)
            warnings.add (juce::String (result.replacedSamples)
                          + " input samples are not numbers, infinite or"
                            " beyond 1e30; rendered as silence");
        if (PyErr_WarnEx (PyExc_RuntimeWarning, warnings.joinIntoString ("; ").toRawUTF8(), 2) != 0)
            throw py::error_already_set();
    }

    py::dict done;
    done["seconds"] = result.audioSeconds;
    done["bits"] = result.bits;
    done["clipped_samples"] = result.clippedSamples;
    done["peak"] = result.peak;
    done["replaced_samples"] = result.replacedSamples;
    return done;
}
}  // namespace

PYBIND11_MODULE (_ferrowreck, m)
{
    m.doc() = "FerroWreck's engine and renderer (the ferrowreck package is its interface).";
    m.attr ("BLOCK_SIZE") = renderBlockSize;
    m.attr ("LOWEST_SAMPLE_RATE") = RenderLimits::lowestSampleRate;
    m.attr ("HIGHEST_SAMPLE_RATE") = RenderLimits::highestSampleRate;
    m.attr ("LONGEST_TAIL_SECONDS") = RenderLimits::longestTailSeconds;
    const auto asList = [] (const juce::StringArray& texts)
    {
        std::vector<std::string> list;
        for (const auto& text : texts)
            list.push_back (text.toStdString());
        return list;
    };
    m.attr ("READABLE_EXTENSIONS") = asList (readableExtensions);
    m.attr ("WRITABLE_EXTENSIONS") = asList (writableExtensions);
    m.attr ("VERSION") = renderVersion().fromLastOccurrenceOf (" ", false, false).trim().toStdString();

    m.def ("knobs",
           []
           {
               py::list knobs;
               for (const auto& knob : ParameterDefinitions::all)
               {
                   py::dict d;
                   d["name"] = knob.option;
                   d["id"] = knob.id;
                   d["minimum"] = knob.minimum;
                   d["maximum"] = knob.maximum;
                   d["step"] = knob.step;
                   d["default"] = juce::jlimit (knob.minimum, knob.maximum, knob.defaultValue);
                   d["unit"] = knob.unit;
                   knobs.append (d);
               }
               return knobs;
           });

    m.def ("presets",
           []
           {
               std::vector<std::pair<std::string, std::string>> list;
               for (const auto& preset : factoryPresets)
                   list.emplace_back (preset.name, preset.description);
               return list;
           });

    m.def ("make_state", &makeState, py::arg ("knobs"), py::arg ("preset") = "", py::arg ("state_file") = "");
    m.def ("state_knobs", &stateKnobs);
    m.def ("render_file", &renderOneFile, py::arg ("input"), py::arg ("output"), py::arg ("state"), py::arg ("seed"),
           py::arg ("bits") = "", py::arg ("tail") = py::none(), py::arg ("dither") = false,
           py::arg ("overwrite") = false);

    py::class_<Engine> (m, "Engine")
        .def (py::init<const py::bytes&, juce::int64>())
        .def ("process", &Engine::process, py::arg ("audio"), py::arg ("rate"), py::arg ("reset"))
        .def ("update", &Engine::update, py::arg ("state"));
}
