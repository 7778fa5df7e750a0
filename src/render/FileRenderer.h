#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "render/RenderSettings.h"
#include "render/SafeFiles.h"

#include <atomic>
#include <functional>

#include "processor/TapeEngine.h"

// Blocks the renderer hands the engine: one grid chunk of the modulation each. Knob values are
// taken at a block's start, so where blocks start is part of what a render means.
inline constexpr int renderBlockSize = TapeEngine::modulationGridLength;

// The sound every file of a run is rendered with: a saved state holding all six knob values, and
// the flutter noise's seed. Each file gets a fresh engine set from these, so a file renders the
// same whichever order, and on whichever thread, the files are taken.
struct RenderRecipe
{
    juce::MemoryBlock state;
    juce::int64 seed = 0;
    std::optional<double> tailSeconds;  // none: tailFor (the state's knobs)
    SampleFormat sampleFormat = SampleFormat::keepInput;
    bool dither = false;  // TPDF dither on fixed-point outputs (they are rounded either way)
    bool overwrite = false;

    // The state's knob values, once read (readKnobs): every file of a batch, and every reset of a
    // stream, then sets its engine without parsing the state again. Parsing takes JUCE's global
    // string-pool lock, on which threads rendering many short files queued.
    std::optional<KnobValues> knobs;
};

// Reads the recipe's state into its `knobs`, before the recipe is shared between threads.
void readKnobs (RenderRecipe& recipe);

// Builds the recipe's state: the defaults, then the --state file, then the knob flags, each
// applied as the parameters apply them (clamped and snapped to their steps). Returns an error
// naming the state file and the reason when it cannot be read; empty when all went well.
juce::String makeRecipeState (const RenderSettings& settings, juce::MemoryBlock& state);

// How long the settings go on sounding after the input ends: wow and flutter delay the sound by up
// to their depths (WOW in ms, FLUTTER at 10 ms a step), so that much more is rendered by default,
// and the input's end is never cut off. 0 when neither moves the tape.
double tailFor (const KnobValues& knobs);

// The knob values a recipe's state sets (it always holds one of our states).
KnobValues knobsOf (const RenderRecipe& recipe);

// Sets a fresh engine up from the recipe, as a host sets the plugin up before playing.
void setUpEngine (TapeEngine& engine, const RenderRecipe& recipe, double sampleRate);

struct RenderJob
{
    juce::File input, output;
    juce::String problem;     // why this file cannot be rendered at all (found while planning)
    bool makeFolder = false;  // the output's folder is made if missing (a tree under --out-dir)
};

// Pairs inputs with outputs, and refuses pairs that would write over an input, over another
// job's output, over a folder, or (without --overwrite) over an existing file. Files are compared
// by their real locations (links and linked folders resolved). A folder among the inputs stands
// for every file under it that the renderer reads; with --out-dir their outputs keep their paths
// below the folder (folders made as needed), and two files of one folder that differ only in their
// extension keep it in their outputs' names ("take.ogg.wav") rather than meet in one.
juce::Array<RenderJob> planRenderJobs (const RenderSettings& settings);

struct RenderResult
{
    bool ok = false;
    bool cancelled = false;
    juce::String error;               // names the file and the reason
    double audioSeconds = 0.0;        // of output written
    int bits = 0;                     // of the output's samples
    juce::int64 clippedSamples = 0;   // fixed-point samples that met full scale (over all channels)
    float peak = 0.0f;                // a fixed-point output's largest sample magnitude, 1 = full scale
    juce::int64 replacedSamples = 0;  // input samples the processor took as silence (NaN, infinite, huge)
    juce::StringArray warnings;       // read, but not as the file's header says (each names the file)
};

// Renders one file. The output is written to a hidden temporary file beside the destination and
// moved into place only once complete, so the destination never holds a partial file; without
// `overwrite` the move never replaces a file that appeared meanwhile.
// `progress` (may be empty) is called with the fraction done; `cancel` stops the render between
// blocks (the temporary file is removed).
// With `uncommitted`, a complete output is handed over there instead of being put in place: the
// caller commits it (and a failed commit is then the file's failure, named as "<output>: <reason>").
RenderResult renderFile (const RenderJob& job, const RenderRecipe& recipe, juce::AudioFormatManager& formats,
                         const std::function<void (double)>& progress, const std::atomic<bool>& cancel,
                         std::unique_ptr<OutputFile>* uncommitted = nullptr);

// The formats the renderer reads; writes WAV, AIFF and (where built in) FLAC.
void registerRenderFormats (juce::AudioFormatManager& formats);
