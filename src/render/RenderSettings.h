#pragma once

#include <juce_core/juce_core.h>

#include "processor/ParameterLayout.h"

#include <array>
#include <optional>

// The renderer's option for a knob of the table: "--" and its option ("--wow").
juce::String optionFor (const ParameterDefinition& knob);

// What the renderer (and the Python module, which renders through it) takes, stated once.
namespace RenderLimits
{
inline constexpr double lowestSampleRate = 8000.0, highestSampleRate = 192000.0;
inline constexpr double longestTailSeconds = 3600.0;

// "8 to 192 kHz", as messages give the rates taken.
inline juce::String describeSampleRates()
{
    return juce::String (lowestSampleRate / 1000.0) + " to " + juce::String (highestSampleRate / 1000.0) + " kHz";
}
}  // namespace RenderLimits

// Output sample formats --bits can ask for.
enum class SampleFormat
{
    keepInput,
    int16,
    int24,
    float32
};

// "16", "24" or "32f" (also "32"); none for any other text. Empty text keeps the input's.
std::optional<SampleFormat> parseSampleFormat (const juce::String& text);

// The extensions the renderer reads and those it writes (as the outputs' formats: "aif" is "aiff").
inline const juce::StringArray readableExtensions { "wav", "aif", "aiff", "flac", "ogg", "mp3" };
inline const juce::StringArray writableExtensions { "wav", "aiff", "aif", "flac" };

// Everything one run of ferrowreck-render was asked to do.
struct RenderSettings
{
    juce::Array<juce::File> inputs;
    juce::File outputFile;      // -o (one input only)
    juce::File outputFolder;    // --out-dir
    juce::String outputFormat;  // --format: "wav", "aiff", "flac" or empty (the input's)
    SampleFormat sampleFormat = SampleFormat::keepInput;

    std::array<std::optional<float>, ParameterDefinitions::count> knobs;  // in the knob table's order
    juce::File stateFile;                                                 // --state (a state file or a .vstpreset)
    juce::String presetName;       // --preset, a factory preset's name as the table has it
    juce::File saveStateFile;      // --save-state
    juce::File saveVstPresetFile;  // --save-vstpreset

    std::optional<double> tailSeconds;  // --tail; none: as long as the settings delay the sound
    std::optional<juce::int64> seed;
    int jobs = 1;
    bool dither = false;  // --dither
    bool overwrite = false;
    bool quiet = false;
    bool showHelp = false;
    bool showVersion = false;  // --version
    bool listPresets = false;  // --list-presets
};

struct ParsedCommandLine
{
    RenderSettings settings;
    juce::String error;  // empty when the command line is usable

    bool ok() const { return error.isEmpty(); }
};

// Reads the arguments (without the program name). Relative paths are taken from `workingFolder`.
// Every value is checked here, so a bad one stops the run before anything is read or written.
ParsedCommandLine parseRenderCommandLine (const juce::StringArray& arguments, const juce::File& workingFolder,
                                          int defaultJobs);

juce::String renderUsage();

// "ferrowreck-render 1.0.2": the build's version, as help2man and scripts read it.
juce::String renderVersion();

// The factory presets, one per line: name and what it is for.
juce::String presetList();

// "0 to 30 ms", as the range is shown in messages and in the help.
juce::String describeRange (const ParameterDefinition& knob);
