#pragma once

#include <juce_core/juce_core.h>

#include "processor/ParameterLayout.h"

#include <array>
#include <optional>

// The knobs the renderer's command line sets, each with its flag and the unit its range is shown in.
struct KnobFlag
{
    const char* flag;
    const char* valueName;
    const char* unit;
    const ParameterDefinition& parameter;
};

inline const std::array<KnobFlag, 6> knobFlags { {
    { "--wow", "MS", " ms", ParameterDefinitions::wow },
    { "--flutter", "X", "", ParameterDefinitions::flutter },
    { "--crush", "X", "", ParameterDefinitions::bitCrusher },
    { "--rate", "X", "", ParameterDefinitions::rateCrush },
    { "--mix", "X", "", ParameterDefinitions::dryWet },
    { "--lowpass", "HZ", " Hz", ParameterDefinitions::lowPass },
} };

// Output sample formats --bits can ask for.
enum class SampleFormat { keepInput, int16, int24, float32 };

// Everything one run of ferrowreck-render was asked to do.
struct RenderSettings
{
    juce::Array<juce::File> inputs;
    juce::File outputFile;                  // -o (one input only)
    juce::File outputFolder;                // --out-dir
    juce::String outputFormat;              // --format: "wav", "aiff", "flac" or empty (the input's)
    SampleFormat sampleFormat = SampleFormat::keepInput;

    std::array<std::optional<float>, knobFlags.size()> knobs;  // in knobFlags' order
    juce::File stateFile;                   // --state (a state file or a .vstpreset)
    juce::String presetName;                // --preset, a factory preset's name as the table has it
    juce::File saveStateFile;               // --save-state
    juce::File saveVstPresetFile;           // --save-vstpreset

    std::optional<double> tailSeconds;      // --tail; none: as long as the settings delay the sound
    std::optional<juce::int64> seed;
    int jobs = 1;
    bool dither = false;                    // --dither
    bool overwrite = false;
    bool quiet = false;
    bool showHelp = false;
    bool showVersion = false;               // --version
    bool listPresets = false;               // --list-presets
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
juce::String describeRange (const KnobFlag& knob);
