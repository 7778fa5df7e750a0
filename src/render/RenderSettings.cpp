#include "render/RenderSettings.h"

#include "presets/FactoryPresets.h"

#include <cmath>

namespace
{
// Plain decimal numbers only: "1e3", "0x10", "inf" and trailing junk are refused, not half-read.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("+-.0123456789"))
        return std::nullopt;

    const auto value = trimmed.getDoubleValue();
    const bool hasDigit = trimmed.containsAnyOf ("0123456789");

    if (! hasDigit || ! std::isfinite (value) || trimmed.lastIndexOfAnyOf ("+-") > 0
        || trimmed.indexOfChar ('.') != trimmed.lastIndexOfChar ('.'))
        return std::nullopt;

    return value;
}

std::optional<juce::int64> parseInteger (const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto digits = trimmed.startsWithChar ('-') ? trimmed.substring (1) : trimmed;

    if (digits.isEmpty() || digits.length() > 18 || ! digits.containsOnly ("0123456789"))
        return std::nullopt;

    return trimmed.getLargeIntValue();
}

juce::String formatNumber (float value)
{
    return juce::String (value, 4).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}
} // namespace

std::optional<SampleFormat> parseSampleFormat (const juce::String& text)
{
    if (text.isEmpty())   return SampleFormat::keepInput;
    if (text == "16")     return SampleFormat::int16;
    if (text == "24")     return SampleFormat::int24;
    if (text == "32f" || text == "32") return SampleFormat::float32;
    return std::nullopt;
}

juce::String optionFor (const ParameterDefinition& knob)
{
    return "--" + juce::String (knob.option);
}

juce::String describeRange (const ParameterDefinition& knob)
{
    const auto unit = juce::String (knob.unit);
    return formatNumber (knob.minimum) + " to " + formatNumber (knob.maximum) + (unit.isEmpty() ? unit : " " + unit);
}

juce::String renderUsage()
{
    // Options start two spaces in and their descriptions two spaces after the longest: the manual
    // page is made from this text (help2man), which needs both.
    juce::String text;
    text << "Usage: ferrowreck-render [options] INPUT... (-o OUTPUT | --out-dir FOLDER)\n"
         << "Renders audio files through FerroWreck, offline.\n\n"
         << "Output:\n"
         << "  -o, --output FILE       the output file (one input only); WAV, AIFF or FLAC by its extension\n"
         << "  --out-dir FOLDER        write each input into FOLDER under its own name\n"
         << "  --format wav|aiff|flac  the output format with --out-dir (default: the input's, else wav)\n"
         << "  --bits 16|24|32f        the output's sample format (default: the input's; FLAC takes 16 or 24)\n"
         << "  --dither                add TPDF dither to 16- and 24-bit outputs (default: rounded to the\n"
         << "                          nearest step); seeded as the flutter is\n"
         << "  --overwrite             replace outputs that already exist\n\n"
         << "Knobs (default: the effect's defaults, or the --state file's values):\n";

    for (const auto& knob : ParameterDefinitions::all)
        text << "  " << (optionFor (knob) + " " + knob.valueName).paddedRight (' ', 24)
             << knob.id << ", " << describeRange (knob) << "\n";

    text << "\nSettings:\n"
         << "  --state FILE            start from a state saved by the app or a host, or a .vstpreset;\n"
         << "                          knob flags override it\n"
         << "  --preset NAME           start from a factory preset (any case); knob flags override it\n"
         << "  --list-presets          list the factory presets and what each is for\n"
         << "  --save-state FILE       save the resulting settings as a state file (the app can load it)\n"
         << "  --save-vstpreset FILE   save them as a VST3 preset (.vstpreset) that VST3 hosts load\n\n"
         << "Render:\n"
         << "  --tail SECONDS|auto     render this much past the input's end (default auto: as long as\n"
         << "                          WOW and FLUTTER delay the sound, so its end is kept; 0 keeps the\n"
         << "                          input's length)\n"
         << "  --seed N                seed the flutter noise: the same seed renders the same bytes\n"
         << "  --jobs N                render this many files at once (default: the number of cores)\n"
         << "  --quiet                 print errors only\n"
         << "  -h, --help              show this help\n"
         << "  --version               show the version\n\n"
         << "Exit status: 0 all files rendered, 1 some failed, 2 bad command line, 128 + N stopped by\n"
            "signal N (130 Ctrl-C, 143 kill).\n";
    return text;
}

juce::String renderVersion()
{
    return juce::String ("ferrowreck-render ") + JucePlugin_VersionString + "\n";
}

juce::String presetList()
{
    juce::String text;
    for (const auto& preset : factoryPresets)
        text << juce::String (preset.name).paddedRight (' ', 20) << preset.description << "\n";
    return text;
}

ParsedCommandLine parseRenderCommandLine (const juce::StringArray& arguments, const juce::File& workingFolder,
                                          int defaultJobs)
{
    ParsedCommandLine result;
    auto& settings = result.settings;
    settings.jobs = juce::jmax (1, defaultJobs);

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
        bool hasValue = false;

        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            flag = argument.upToFirstOccurrenceOf ("=", false, false);
            value = argument.fromFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        const auto takeValue = [&] () -> std::optional<juce::String>
        {
            if (hasValue)
                return value;
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };

        const auto path = [&workingFolder] (const juce::String& text) { return workingFolder.getChildFile (text); };

        if (flag == "-h" || flag == "--help")
        {
            settings.showHelp = true;
            continue;
        }

        if (flag == "--version")
        {
            settings.showVersion = true;
            continue;
        }

        if (flag == "--overwrite" || flag == "--quiet" || flag == "--list-presets" || flag == "--dither")
        {
            if (hasValue)
                return fail (flag + " takes no value");
            (flag == "--overwrite" ? settings.overwrite : flag == "--quiet" ? settings.quiet
                                   : flag == "--dither" ? settings.dither : settings.listPresets) = true;
            continue;
        }

        if (! flag.startsWith ("-") || flag == "-")
        {
            if (flag == "-")
                return fail ("reading from standard input is not supported: name a file");
            settings.inputs.add (path (argument));
            continue;
        }

        if (flag == "--")
        {
            for (++i; i < arguments.size(); ++i)
                settings.inputs.add (path (arguments[i]));
            break;
        }

        const auto& knobs = ParameterDefinitions::all;
        const auto knob = std::find_if (std::begin (knobs), std::end (knobs), [&flag] (const auto& k) { return flag == optionFor (k); });
        const bool known = knob != std::end (knobs)
                        || juce::StringArray { "-o", "--output", "--out-dir", "--format", "--bits", "--state",
                                               "--save-state", "--tail", "--seed", "--jobs", "--preset",
                                               "--save-vstpreset" }.contains (flag);

        if (! known)
            return fail ("unknown option " + flag.quoted());

        const auto text = takeValue();

        if (! text.has_value() || text->isEmpty())
            return fail (flag + " needs a value");

        if (knob != std::end (knobs))
        {
            const auto number = parseNumber (*text);
            const auto& p = *knob;

            if (! number.has_value())
                return fail (flag + " " + *text + ": not a number (" + p.id + " takes " + describeRange (*knob) + ")");
            if (*number < p.minimum || *number > p.maximum)
                return fail (flag + " " + *text + ": out of range (" + p.id + " takes " + describeRange (*knob) + ")");

            settings.knobs[(size_t) std::distance (std::begin (knobs), knob)] = (float) *number;
        }
        else if (flag == "-o" || flag == "--output")
            settings.outputFile = path (*text);
        else if (flag == "--out-dir")
            settings.outputFolder = path (*text);
        else if (flag == "--state")
            settings.stateFile = path (*text);
        else if (flag == "--save-state")
            settings.saveStateFile = path (*text);
        else if (flag == "--save-vstpreset")
            settings.saveVstPresetFile = path (*text);
        else if (flag == "--preset")
        {
            const auto* preset = findFactoryPreset (*text);
            if (preset == nullptr)
                return fail ("--preset " + text->quoted() + ": no such preset. The presets are:\n" + presetList().trimEnd());
            settings.presetName = preset->name;
        }
        else if (flag == "--format")
        {
            settings.outputFormat = text->toLowerCase();
            if (settings.outputFormat == "aif")
                settings.outputFormat = "aiff";
            if (! juce::StringArray { "wav", "aiff", "flac" }.contains (settings.outputFormat))
                return fail ("--format " + *text + ": not one of wav, aiff, flac");
        }
        else if (flag == "--bits")
        {
            const auto format = parseSampleFormat (*text);
            if (! format.has_value())
                return fail ("--bits " + *text + ": not one of 16, 24, 32f");
            settings.sampleFormat = *format;
        }
        else if (flag == "--tail")
        {
            const auto seconds = parseNumber (*text);
            if (*text == "auto")
                settings.tailSeconds.reset();
            else if (! seconds.has_value() || *seconds < 0.0 || *seconds > RenderLimits::longestTailSeconds)
                return fail ("--tail " + *text + ": not auto or a number of seconds from 0 to "
                             + juce::String (RenderLimits::longestTailSeconds, 0));
            else
                settings.tailSeconds = *seconds;
        }
        else if (flag == "--seed")
        {
            settings.seed = parseInteger (*text);
            if (! settings.seed.has_value())
                return fail ("--seed " + *text + ": not a whole number");
        }
        else if (flag == "--jobs")
        {
            const auto jobs = parseInteger (*text);
            if (! jobs.has_value() || *jobs < 1 || *jobs > 256)
                return fail ("--jobs " + *text + ": not a whole number from 1 to 256");
            settings.jobs = (int) *jobs;
        }
    }

    if (settings.showHelp || settings.showVersion || settings.listPresets)
        return result;

    if (settings.presetName.isNotEmpty() && settings.stateFile != juce::File())
        return fail ("give --state or --preset, not both");

    const bool hasOutputFile = settings.outputFile != juce::File();
    const bool hasOutputFolder = settings.outputFolder != juce::File();

    if (settings.inputs.isEmpty())
    {
        if ((settings.saveStateFile != juce::File() || settings.saveVstPresetFile != juce::File())
            && ! hasOutputFile && ! hasOutputFolder)
            return result;  // only saving settings
        return fail ("no input files");
    }
    if (hasOutputFile && hasOutputFolder)
        return fail ("give either -o or --out-dir, not both");
    if (! hasOutputFile && ! hasOutputFolder)
        return fail ("no output: give -o FILE (one input) or --out-dir FOLDER");
    if (hasOutputFile && settings.inputs.size() > 1)
        return fail ("-o names one output, but " + juce::String (settings.inputs.size()) + " inputs were given: use --out-dir");
    if (hasOutputFile && settings.outputFormat.isNotEmpty())
        return fail ("--format goes with --out-dir; with -o the output's extension chooses the format");

    return result;
}
