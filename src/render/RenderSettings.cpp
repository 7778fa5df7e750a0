/*
 * Turns the renderer's arguments into a RenderSettings or a single error message, and builds the
 * help, version and preset texts. Two tables drive both jobs: the knob table and the option rows
 * in renderOptions(), so a new row shows up in the help and in the parser together. The parser
 * splits each argument into a flag and perhaps a value, finds the flag in the tables, then either
 * stores a range-checked knob value or runs the row's apply function on the settings. Rules that
 * involve several options are checked after the loop, because options may come in any order.
 */
#include "render/RenderSettings.h"

#include "processor/WholeNumber.h"

#include <functional>
#include <vector>

#include "presets/FactoryPresets.h"

#include <cmath>
#include <limits>

namespace
{
// Plain decimal numbers only: "1e3", "0x10", "inf" and trailing junk are refused, not half-read.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    // The allowed characters leave out "e", "x" and letters, so getDoubleValue cannot take an
    // exponent or a word for a number.
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("+-.0123456789"))
        return std::nullopt;

    const auto value = trimmed.getDoubleValue();
    const bool hasDigit = trimmed.containsAnyOf ("0123456789");

    // What the character test lets through is checked by position. A sign may stand only first, so
    // "-5" passes and "5-3" does not. The first and last point must be the same one: "1.2.3" has
    // them at 1 and 3 and is refused, while "12" gives -1 for both and passes. "." and "-" fail
    // for having no digit.
    if (! hasDigit || ! std::isfinite (value) || trimmed.lastIndexOfAnyOf ("+-") > 0
        || trimmed.indexOfChar ('.') != trimmed.lastIndexOfChar ('.'))
        return std::nullopt;

    return value;
}

juce::String formatNumber (float value)
{
    // Zeros must go before the point: 30 becomes "30.0000", then "30.", then "30". Trimming both
    // characters in one call would go on past the point and leave "3". 0.25 stays "0.25".
    return juce::String (value, 4).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}
}  // namespace

std::optional<SampleFormat> parseSampleFormat (const juce::String& text)
{
    // Empty text is a valid choice here, so a caller that needs an explicit format has to rule it
    // out first, as the --bits row does.
    if (text.isEmpty())
        return SampleFormat::keepInput;
    if (text == "16")
        return SampleFormat::int16;
    if (text == "24")
        return SampleFormat::int24;
    if (text == "32f" || text == "32")
        return SampleFormat::float32;
    return std::nullopt;
}

juce::String optionFor (const ParameterDefinition& knob)
{
    return "--" + juce::String (knob.option);
}

juce::String describeRange (const ParameterDefinition& knob)
{
    const auto unit = juce::String (knob.unit);
    // A knob without a unit adds the empty string itself, so its range ends without a trailing
    // space.
    return formatNumber (knob.minimum) + " to " + formatNumber (knob.maximum) + (unit.isEmpty() ? unit : " " + unit);
}

namespace
{
// One option of the command line: its names, its value's name (none for a switch), its help (each
// '\n' starts a continuation line) and what it does. The help and the parser are both made from
// this table; the knobs' options come from the knob table.
struct RenderOption
{
    // Has to match the text given to describeSection exactly. A row with another section name
    // would still be parsed but would not appear in the help.
    const char* section;
    // The parser compares each name with the whole flag, dashes included; the help joins them with
    // ", ".
    juce::StringArray names;
    const char* valueName;  // nullptr: a switch
    const char* help;
    // Takes the value into the settings; returns the message for a bad one (without the option's
    // name and value, which the caller puts in front), or empty.
    std::function<juce::String (RenderSettings&, const juce::String& value, const juce::File& workingFolder)> apply;
};

juce::String setTrue (bool& flag)
{
    // The empty string returned below means "no problem", which lets a switch's row return this
    // call directly.
    flag = true;
    return {};
}

// The table is built on the first call and then kept, so the reference and the iterators the
// parser takes from it stay valid. Within a section, the order of the rows is their order in the
// help.
const std::vector<RenderOption>& renderOptions()
{
    using Folder = const juce::File&;
    // An option per row.
    // clang-format off
    static const std::vector<RenderOption> options {
        { "Output", { "-o", "--output" }, "FILE", "the output file (one input only); WAV, AIFF or FLAC by its extension",
          [] (RenderSettings& s, const juce::String& v, Folder f) { s.outputFile = f.getChildFile (v); return juce::String(); } },
        { "Output", { "--out-dir" }, "FOLDER", "write each input into FOLDER under its own name; a folder\ngiven as INPUT: every audio file under it, its tree kept",
          [] (RenderSettings& s, const juce::String& v, Folder f) { s.outputFolder = f.getChildFile (v); return juce::String(); } },
        { "Output", { "--format" }, "wav|aiff|flac", "the output format with --out-dir (default: the input's, else wav)",
          [] (RenderSettings& s, const juce::String& v, Folder)
          {
              // Case is ignored and "aif" is folded into "aiff", so "AIF" is stored as "aiff" and
              // later code has one spelling to deal with.
              s.outputFormat = v.toLowerCase() == "aif" ? juce::String ("aiff") : v.toLowerCase();
              return juce::StringArray { "wav", "aiff", "flac" }.contains (s.outputFormat) ? juce::String()
                                                                                          : juce::String ("not one of wav, aiff, flac");
          } },
        { "Output", { "--bits" }, "16|24|32f", "the output's sample format (default: the input's; FLAC takes 16 or 24)",
          [] (RenderSettings& s, const juce::String& v, Folder)
          {
              // parseSampleFormat would read empty text as "keep the input's", which is not
              // something the user can ask for by an empty --bits.
              const auto format = v.isEmpty() ? std::nullopt : parseSampleFormat (v);
              if (! format.has_value())
                  return juce::String ("not one of 16, 24, 32f");
              s.sampleFormat = *format;
              return juce::String();
          } },
        { "Output", { "--dither" }, nullptr, "add TPDF dither to 16- and 24-bit outputs (default: rounded to the\n"
                                             "nearest step); seeded as the flutter is",
          [] (RenderSettings& s, const juce::String&, Folder) { return setTrue (s.dither); } },
        { "Output", { "--overwrite" }, nullptr, "replace outputs that already exist",
          [] (RenderSettings& s, const juce::String&, Folder) { return setTrue (s.overwrite); } },

        { "Settings", { "--state" }, "FILE", "start from a state saved by the app or a host, or a .vstpreset;\n"
                                             "knob flags override it",
          [] (RenderSettings& s, const juce::String& v, Folder f) { s.stateFile = f.getChildFile (v); return juce::String(); } },
        { "Settings", { "--preset" }, "NAME", "start from a factory preset (any case); knob flags override it",
          [] (RenderSettings& s, const juce::String& v, Folder)
          {
              const auto* preset = findFactoryPreset (v);
              if (preset == nullptr)
                  return "no such preset. The presets are:\n" + presetList().trimEnd();
              // Stores the table's spelling instead of the user's, since the search takes the name
              // in any case.
              s.presetName = preset->name;
              return juce::String();
          } },
        { "Settings", { "--list-presets" }, nullptr, "list the factory presets and what each is for",
          [] (RenderSettings& s, const juce::String&, Folder) { return setTrue (s.listPresets); } },
        { "Settings", { "--save-state" }, "FILE", "save the resulting settings as a state file (the app can load it)",
          [] (RenderSettings& s, const juce::String& v, Folder f) { s.saveStateFile = f.getChildFile (v); return juce::String(); } },
        { "Settings", { "--save-vstpreset" }, "FILE", "save them as a VST3 preset (.vstpreset) that VST3 hosts load",
          [] (RenderSettings& s, const juce::String& v, Folder f) { s.saveVstPresetFile = f.getChildFile (v); return juce::String(); } },

        { "Render", { "--tail" }, "SECONDS|auto", "render this much past the input's end (default auto: as long as\n"
                                                  "WOW and FLUTTER delay the sound, so its end is kept; 0 keeps the\n"
                                                  "input's length)",
          [] (RenderSettings& s, const juce::String& v, Folder)
          {
              if (v == "auto")
              {
                  // Clears a length set by an earlier --tail, so in "--tail 5 --tail auto" the
                  // last one wins.
                  s.tailSeconds.reset();
                  return juce::String();
              }
              const auto seconds = parseNumber (v);
              if (! seconds.has_value() || *seconds < 0.0 || *seconds > RenderLimits::longestTailSeconds)
                  return "not auto or a number of seconds from 0 to " + juce::String (RenderLimits::longestTailSeconds, 0);
              s.tailSeconds = *seconds;
              return juce::String();
          } },
        { "Render", { "--seed" }, "N", "seed the flutter noise: the same seed renders the same bytes",
          [] (RenderSettings& s, const juce::String& v, Folder)
          {
              // The parse result goes straight into the settings: refused text leaves the seed
              // empty, and that is what the next line reports.
              s.seed = parseWholeNumber (v);
              return s.seed.has_value() ? juce::String() : juce::String ("not a whole number from 0 to 9223372036854775807");
          } },
        { "Render", { "--jobs" }, "N", "render this many files at once (default: the number of cores)",
          [] (RenderSettings& s, const juce::String& v, Folder)
          {
              const auto jobs = parseWholeNumber (v);
              // The range is checked on the wide integer, before the cast to int, so a huge number
              // is refused and not cut down to a small one.
              if (! jobs.has_value() || *jobs < 1 || *jobs > 256)
                  return juce::String ("not a whole number from 1 to 256");
              s.jobs = (int) *jobs;
              return juce::String();
          } },
        { "Render", { "--quiet" }, nullptr, "print errors only",
          [] (RenderSettings& s, const juce::String&, Folder) { return setTrue (s.quiet); } },
        { "Render", { "-h", "--help" }, nullptr, "show this help",
          [] (RenderSettings& s, const juce::String&, Folder) { return setTrue (s.showHelp); } },
        { "Render", { "--version" }, nullptr, "show the version",
          [] (RenderSettings& s, const juce::String&, Folder) { return setTrue (s.showVersion); } },
    };
    // clang-format on
    return options;
}

// "  --tail SECONDS|auto     render this much ...": options two spaces in, descriptions two
// spaces after the longest (the manual page is made from this text by help2man, which needs both).
void describeOption (juce::String& text, const juce::String& usage, const juce::String& help)
{
    const auto lines = juce::StringArray::fromLines (help);
    // The two leading spaces and 24 columns put descriptions at column 26, which the continuation
    // lines below repeat. The padding never shortens, so a usage text over 22 characters loses the
    // two-space gap; "--format wav|aiff|flac" is exactly 22.
    text << "  " << usage.paddedRight (' ', 24) << lines[0] << "\n";
    for (int i = 1; i < lines.size(); ++i)
        text << juce::String::repeatedString (" ", 26) << lines[i] << "\n";
}

void describeSection (juce::String& text, const char* section)
{
    for (const auto& option : renderOptions())
        if (juce::String (option.section) == section)
            describeOption (text,
                            option.names.joinIntoString (", ")
                                + (option.valueName != nullptr ? " " + juce::String (option.valueName) : ""),
                            option.help);
}
}  // namespace

juce::String renderUsage()
{
    juce::String text;
    text << "Usage: ferrowreck-render [options] INPUT... (-o OUTPUT | --out-dir FOLDER)\n"
         << "Renders audio files through FerroWreck, offline.\n\n"
         << "Output:\n";
    describeSection (text, "Output");

    text << "\nKnobs (default: the effect's defaults, or the --state file's values):\n";
    // Knob lines come from the knob table, so their ranges are the same ones the parser enforces
    // and quotes in its errors.
    for (const auto& knob : ParameterDefinitions::all)
        describeOption (text, optionFor (knob) + " " + knob.valueName,
                        juce::String (knob.id) + ", " + describeRange (knob));

    text << "\nSettings:\n";
    describeSection (text, "Settings");
    text << "\nRender:\n";
    describeSection (text, "Render");

    text << "\nExit status: 0 all files rendered, 1 some failed, 2 bad command line, 128 + N stopped by\n"
            "signal N (130 Ctrl-C, 143 kill).\n";
    return text;
}

juce::String renderVersion()
{
    // Starting from a juce::String makes each + join text; two bare literals cannot be added.
    return juce::String ("ferrowreck-render ") + JucePlugin_VersionString + "\n";
}

juce::String presetList()
{
    juce::String text;
    // Also used in the message for an unknown --preset. A name of 20 characters or more gets no
    // padding before its description.
    for (const auto& preset : factoryPresets)
        text << juce::String (preset.name).paddedRight (' ', 20) << preset.description << "\n";
    return text;
}

// Stops at the first error. Inputs add up, while a repeated option with a value replaces the
// earlier one.
ParsedCommandLine parseRenderCommandLine (const juce::StringArray& arguments, const juce::File& workingFolder,
                                          int defaultJobs)
{
    ParsedCommandLine result;
    auto& settings = result.settings;
    // A core count of 0 or less still gives one job.
    settings.jobs = juce::jmax (1, defaultJobs);

    // Returns a copy of the result with the error set, so a caller must check ok() before using
    // the settings, which may be half filled.
    const auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // Flags that take a value: "--flag value" or "--flag=value".
        auto flag = argument;
        juce::String value;
        // Tells "--tail=" from "--tail": both have an empty value, but only the second may take
        // the next argument.
        bool hasValue = false;

        // Only double-dash arguments are split, and only at the first "=", so "--out-dir=a=b"
        // gives "a=b" and an input named "a=b.wav" stays whole.
        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            flag = argument.upToFirstOccurrenceOf ("=", false, false);
            value = argument.fromFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        // Moves i past the value it takes, so it may be called only once per flag. The next
        // argument is taken whatever it looks like, which lets a negative number such as -3 follow
        // a knob's flag.
        const auto takeValue = [&]() -> std::optional<juce::String>
        {
            if (hasValue)
                return value;
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };

        if (! flag.startsWith ("-") || flag == "-")
        {
            if (flag == "-")
                return fail ("reading from standard input is not supported: name a file");
            settings.inputs.add (workingFolder.getChildFile (argument));
            continue;
        }

        if (flag == "--")
        {
            // Steps over "--" itself, then takes the rest as inputs, even names that begin with a
            // dash.
            for (++i; i < arguments.size(); ++i)
                settings.inputs.add (workingFolder.getChildFile (arguments[i]));
            break;
        }

        const auto& knobs = ParameterDefinitions::all;
        const auto knob = std::find_if (std::begin (knobs), std::end (knobs),
                                        [&flag] (const auto& k) { return flag == optionFor (k); });
        const auto& options = renderOptions();
        const auto option =
            std::find_if (options.begin(), options.end(), [&flag] (const auto& o) { return o.names.contains (flag); });

        // Past this check at least one of the two searches has succeeded, which is why the last
        // branch below can use option without testing it.
        if (knob == std::end (knobs) && option == options.end())
            return fail ("unknown option " + flag.quoted());

        // Switches are handled before takeValue, so in "--quiet a.wav" the file remains an input.
        if (option != options.end() && option->valueName == nullptr)
        {
            if (hasValue)
                return fail (flag + " takes no value");
            // The returned message can be dropped, because every switch row returns setTrue's
            // empty string.
            option->apply (settings, {}, workingFolder);
            continue;
        }

        const auto text = takeValue();

        // Covers a flag at the end of the line as well as an empty value, so no apply function
        // gets empty text for an option that needs a value.
        if (! text.has_value() || text->isEmpty())
            return fail (flag + " needs a value");

        if (knob != std::end (knobs))
        {
            const auto number = parseNumber (*text);

            if (! number.has_value())
                return fail (flag + " " + *text + ": not a number (" + knob->id + " takes " + describeRange (*knob)
                             + ")");
            // Both ends of the range are allowed.
            if (*number < knob->minimum || *number > knob->maximum)
                return fail (flag + " " + *text + ": out of range (" + knob->id + " takes " + describeRange (*knob)
                             + ")");

            // The position in the knob table is the index in the array. Knobs not given stay
            // empty, which keeps "not given" apart from "set to the default".
            settings.knobs[(size_t) std::distance (std::begin (knobs), knob)] = (float) *number;
        }
        else if (const auto problem = option->apply (settings, *text, workingFolder); problem.isNotEmpty())
        {
            // Puts the flag and value before the row's message, for example "--jobs 0: not a whole
            // number from 1 to 256".
            return fail (flag + " " + (flag == "--preset" ? text->quoted() : *text) + ": " + problem);
        }
    }

    // These need no inputs or output, so they leave before the checks below. An error found in the
    // loop still comes first: "--help --nosuch" fails.
    if (settings.showHelp || settings.showVersion || settings.listPresets)
        return result;

    // An empty juce::File means the option was not given, here and in the checks below.
    if (settings.presetName.isNotEmpty() && settings.stateFile != juce::File())
        return fail ("give --state or --preset, not both");

    const bool hasOutputFile = settings.outputFile != juce::File();
    const bool hasOutputFolder = settings.outputFolder != juce::File();

    if (settings.inputs.isEmpty())
    {
        // With no inputs, a run is accepted only if it saves settings and names no output.
        // "--preset NAME --save-state FILE" passes; adding -o gives "no input files".
        if ((settings.saveStateFile != juce::File() || settings.saveVstPresetFile != juce::File()) && ! hasOutputFile
            && ! hasOutputFolder)
            return result;  // only saving settings
        return fail ("no input files");
    }
    if (hasOutputFile && hasOutputFolder)
        return fail ("give either -o or --out-dir, not both");
    if (! hasOutputFile && ! hasOutputFolder)
        return fail ("no output: give -o FILE (one input) or --out-dir FOLDER");
    if (hasOutputFile && settings.inputs.size() > 1)
        return fail ("-o names one output, but " + juce::String (settings.inputs.size())
                     + " inputs were given: use --out-dir");
    if (hasOutputFile && settings.outputFormat.isNotEmpty())
        return fail ("--format goes with --out-dir; with -o the output's extension chooses the format");

    // Here there is at least one input and exactly one of outputFile and outputFolder is set.
    return result;
}
