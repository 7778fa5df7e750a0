// ferrowreck-render: FerroWreck for whole files, offline. See renderUsage() for what it takes.

#include "render/BatchRender.h"
#include "presets/VstPresetFile.h"
#include "processor/dsp/FiniteSamples.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#if JUCE_WINDOWS
#include <io.h>
#define FERROWRECK_ISATTY _isatty
#define FERROWRECK_FILENO _fileno
#else
#include <unistd.h>
#define FERROWRECK_ISATTY isatty
#define FERROWRECK_FILENO fileno
#endif

namespace
{
enum ExitStatus
{
    allRendered = 0,
    someFailed = 1,
    badCommandLine = 2
};

std::atomic<bool> cancelRequested { false };
std::atomic<int> endingSignal { 0 };
static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
               "the signal handler only sets lock-free flags");

// Ctrl-C, kill, a closed terminal or a closed pipe: the renders stop at their next block and
// remove their temporary files. A second signal ends the program at once, removing them itself.
extern "C" void requestCancel (int signalNumber)
{
#if ! JUCE_WINDOWS
    // Every later write to a closed pipe signals again: only the first counts.
    if (signalNumber == SIGPIPE && cancelRequested.load())
        return;
#endif
    if (cancelRequested.exchange (true))
    {
        removeTemporariesInFlight();
        std::_Exit (128 + endingSignal.load());
    }
    endingSignal = signalNumber;
}

void endOnSignals()
{
    for (int signalNumber : {
             SIGINT, SIGTERM
#if ! JUCE_WINDOWS
                 ,
                 SIGHUP, SIGPIPE
#endif
         })
        std::signal (signalNumber, requestCancel);
}

#if ! JUCE_WINDOWS
// UTF-8 as the standard has it: no overlong forms, surrogates or code points past U+10FFFF (JUCE's
// own check lets overlong forms through).
bool isStrictUtf8 (const char* text)
{
    for (auto* p = reinterpret_cast<const unsigned char*> (text); *p != 0;)
    {
        const unsigned char lead = *p;
        int length = 1;
        juce::uint32 point = lead;

        if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            point = lead & 0x07;
        }
        else if (lead >= 0xe0)
        {
            length = 3;
            point = lead & 0x0f;
        }
        else if (lead >= 0xc2 && lead <= 0xdf)
        {
            length = 2;
            point = lead & 0x1f;
        }
        else if (lead >= 0x80)
            return false;

        for (int i = 1; i < length; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            point = (point << 6) | (p[i] & 0x3f);
        }

        if ((length == 3 && (point < 0x800 || (point >= 0xd800 && point <= 0xdfff)))
            || (length == 4 && (point < 0x10000 || point > 0x10ffff)))
            return false;

        p += length;
    }
    return true;
}
#endif

void printError (const juce::String& message)
{
    std::cerr << "ferrowreck-render: " << message << std::endl;
}

juce::String describeDuration (double seconds)
{
    if (seconds < 60.0)
        return juce::String (seconds, 1) + " s";

    const auto minutes = (int) (seconds / 60.0);
    return juce::String (minutes) + " min " + juce::String (seconds - 60.0 * minutes, 0) + " s";
}

// One line, rewritten in place, on a terminal.
class ProgressLine
{
public:
    void show (const BatchRender& batch)
    {
        double done = 0.0;
        juce::StringArray current;

        for (int i = 0; i < batch.size(); ++i)
        {
            const auto& state = batch.state (i);
            const int stage = state.stage.load();

            if (stage == BatchRender::done)
                done += 1.0;
            else if (stage == BatchRender::running)
            {
                done += state.fraction.load();
                current.add (batch.job (i).input.getFileName() + " "
                             + juce::String (juce::roundToInt (state.fraction.load() * 100.0)) + "%");
            }
        }

        const double fraction = batch.size() > 0 ? done / batch.size() : 1.0;
        const int filled = juce::roundToInt (fraction * barWidth);
        auto text = "[" + juce::String::repeatedString ("#", filled)
                    + juce::String::repeatedString ("-", barWidth - filled) + "] "
                    + juce::String (juce::roundToInt (fraction * 100.0)).paddedLeft (' ', 3) + "%  "
                    + juce::String ((int) done) + "/" + juce::String (batch.size()) + " files  "
                    + current.joinIntoString (", ");
        text = text.substring (0, 110);
        std::cout << "\r" << text.paddedRight (' ', juce::jmax (lastLength, text.length())) << std::flush;
        lastLength = text.length();
    }

    void clear()
    {
        if (lastLength > 0)
            std::cout << "\r" << juce::String::repeatedString (" ", lastLength) << "\r" << std::flush;
        lastLength = 0;
    }

private:
    static constexpr int barWidth = 30;
    int lastLength = 0;
};

// The settings files asked for (--save-state, --save-vstpreset). Returns false if one could not
// be written (the message is printed).
bool saveSettingsFiles (const RenderSettings& settings, const RenderRecipe& recipe)
{
    bool allSaved = true;

    const auto save = [&] (const juce::File& file, const juce::MemoryBlock& bytes, const char* what)
    {
        if (file == juce::File())
            return;
        if (const auto error = writeFileSafely (file, bytes, settings.overwrite); error.isNotEmpty())
        {
            printError (error);
            allSaved = false;
        }
        else if (! settings.quiet)
            std::cout << what << file.getFullPathName() << std::endl;
    };

    save (settings.saveStateFile, recipe.state, "Saved the settings to ");

    if (settings.saveVstPresetFile != juce::File())
    {
        const auto name = settings.presetName.isNotEmpty() ? settings.presetName
                                                           : settings.saveVstPresetFile.getFileNameWithoutExtension();
        save (settings.saveVstPresetFile, VstPresetFile::write (recipe.state, name),
              "Saved the settings as a VST3 preset to ");
    }

    return allSaved;
}

// The flutter seed: asked for, or drawn and printed so the render can be made again.
juce::int64 chooseSeed (const RenderSettings& settings)
{
    auto seed =
        settings.seed.has_value() ? *settings.seed : juce::Random::getSystemRandom().nextInt64() % 1000000000000LL;
    if (seed < 0)
        seed = -seed;

    if (! settings.quiet && ! settings.seed.has_value())
        std::cout << "Flutter seed " << seed << " (--seed " << seed << " renders the same again)" << std::endl;
    return seed;
}

// Only --out-dir makes its folder (a missing folder in -o is reported with the file); then the
// temporary files of earlier runs that were killed (their process is gone) go. Returns false,
// with the message printed, when there is nowhere to write.
bool prepareOutputFolder (const RenderSettings& settings)
{
    if (settings.outputFolder != juce::File() && ! settings.outputFolder.isDirectory())
    {
        const auto name = settings.outputFolder.getFullPathName().quoted();
        if (settings.outputFolder.exists())
        {
            printError (name + ": is a file, not a folder");
            return false;
        }
        if (const auto made = settings.outputFolder.createDirectory(); made.failed())
        {
            printError (name + ": cannot be made into a folder (" + made.getErrorMessage() + ")");
            return false;
        }
    }

    removeStaleTemporaries (settings.outputFolder != juce::File() ? settings.outputFolder
                                                                  : settings.outputFile.getParentDirectory());
    return true;
}

// What a batch came to, as its files finish.
struct BatchTotals
{
    int rendered = 0, failed = 0, clippedFiles = 0;
    double audioSeconds = 0.0;
};

// One finished file: its warnings, its line, and its place in the totals.
void reportFile (const RenderJob& job, const RenderResult& result, const RenderSettings& settings, bool onTerminal,
                 BatchTotals& totals)
{
    for (const auto& warning : result.warnings)
        std::cerr << "ferrowreck-render: warning: " << warning << std::endl;

    if (! result.ok)
    {
        ++totals.failed;
        printError (result.error);
        return;
    }

    if (result.replacedSamples > 0)
        std::cerr << "ferrowreck-render: warning: " << job.input.getFullPathName().quoted() << ": "
                  << result.replacedSamples << (result.replacedSamples == 1 ? " sample is" : " samples are")
                  << " not a number, infinite or beyond " << juce::String (largestCarriedSample)
                  << "; rendered as silence" << std::endl;

    ++totals.rendered;
    totals.audioSeconds += result.audioSeconds;

    if (! settings.quiet && ! onTerminal)
        std::cout << "rendered " << job.input.getFullPathName() << " -> " << job.output.getFullPathName() << " ("
                  << describeDuration (result.audioSeconds) << ")" << std::endl;

    // A fixed-point file cannot hold what went beyond full scale: said even with --quiet.
    if (result.clippedSamples > 0)
    {
        ++totals.clippedFiles;
        std::cerr << "ferrowreck-render: warning: " << job.output.getFullPathName().quoted() << ": "
                  << result.clippedSamples << " samples clipped at " << result.bits << "-bit full scale (peak "
                  << juce::String (result.peak, 2) << ", "
                  << juce::String (juce::Decibels::gainToDecibels (result.peak), 1) << " dBFS)" << std::endl;
    }
}

// Renders every input on the --jobs threads, reporting each file as it finishes and showing
// progress on a terminal.
BatchTotals renderAll (const RenderSettings& settings, const RenderRecipe& recipe, int& total)
{
    const bool onTerminal = FERROWRECK_ISATTY (FERROWRECK_FILENO (stdout)) != 0;
    BatchRender batch (planRenderJobs (settings), recipe, settings.jobs, cancelRequested);
    ProgressLine progress;
    std::vector<bool> reported ((size_t) batch.size(), false);
    BatchTotals totals;
    total = batch.size();

    for (bool finished = false; ! finished;)
    {
        finished = batch.waitUntilDone (100);

        for (int i = 0; i < batch.size(); ++i)
        {
            const auto& state = batch.state (i);
            if (reported[(size_t) i] || state.stage.load() != BatchRender::done || state.result.cancelled)
                continue;

            reported[(size_t) i] = true;
            if (onTerminal)
                progress.clear();
            reportFile (batch.job (i), state.result, settings, onTerminal, totals);
        }

        if (onTerminal && ! settings.quiet && ! finished)
            progress.show (batch);
    }

    if (onTerminal)
        progress.clear();
    return totals;
}

// The last lines: files done and failed, audio length, time and speed; how to avoid clipping.
void summarise (const RenderSettings& settings, const BatchTotals& totals, double wallSeconds)
{
    if (! settings.quiet)
    {
        std::cout << totals.rendered << (totals.rendered == 1 ? " file" : " files") << " rendered, " << totals.failed
                  << " failed: " << describeDuration (totals.audioSeconds) << " of audio in "
                  << juce::String (wallSeconds, 2) << " s";
        if (wallSeconds > 0.0 && totals.audioSeconds > 0.0)
            std::cout << " (" << juce::roundToInt (totals.audioSeconds / wallSeconds) << "x real time)";
        std::cout << std::endl;
    }

    if (totals.clippedFiles > 0)
        std::cerr << "ferrowreck-render: " << totals.clippedFiles << (totals.clippedFiles == 1 ? " file" : " files")
                  << " clipped: write 32-bit float (--bits 32f), which keeps every peak, or turn the input or the mix"
                     " down (the blend adds up to 3 dB)"
                  << std::endl;
}

int run (const juce::StringArray& arguments)
{
    const auto parsed =
        parseRenderCommandLine (arguments, juce::File::getCurrentWorkingDirectory(), juce::SystemStats::getNumCpus());
    if (! parsed.ok())
    {
        printError (parsed.error);
        std::cerr << "Try 'ferrowreck-render --help'." << std::endl;
        return badCommandLine;
    }

    const auto& settings = parsed.settings;

    if (settings.showHelp || settings.showVersion || settings.listPresets)
    {
        std::cout << (settings.showHelp ? renderUsage() : settings.showVersion ? renderVersion() : presetList());
        return allRendered;
    }

    RenderRecipe recipe;
    recipe.tailSeconds = settings.tailSeconds;
    recipe.sampleFormat = settings.sampleFormat;
    recipe.dither = settings.dither;
    recipe.overwrite = settings.overwrite;

    if (const auto error = makeRecipeState (settings, recipe.state); error.isNotEmpty())
    {
        printError (error);
        return badCommandLine;
    }

    const int status = saveSettingsFiles (settings, recipe) ? allRendered : someFailed;

    if (settings.inputs.isEmpty())
        return status;

    recipe.seed = chooseSeed (settings);

    if (! prepareOutputFolder (settings))
        return someFailed;

    endOnSignals();

    const auto started = juce::Time::getMillisecondCounterHiRes();
    int total = 0;
    const auto totals = renderAll (settings, recipe, total);

    if (cancelRequested.load())
    {
        printError ("interrupted: " + juce::String (totals.rendered) + " of " + juce::String (total)
                    + " files were rendered; no partial files are left");
        return 128 + endingSignal.load();
    }

    summarise (settings, totals, (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
    return totals.failed > 0 ? someFailed : status;
}
}  // namespace

int main (int argc, char* argv[])
{
    // On Windows argv is in the ANSI code page; the wide command line keeps every file name.
#if JUCE_WINDOWS
    juce::ignoreUnused (argc, argv);
    const auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();
#else
    // Linux names are bytes, but every file call here goes through UTF-8 text: a name that is not
    // UTF-8 would reach the disk as other bytes (C0 AF even as a "/"), so it is refused by name.
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
    {
        if (! isStrictUtf8 (argv[i]))
        {
            juce::String shown;
            for (auto* byte = reinterpret_cast<const unsigned char*> (argv[i]); *byte != 0; ++byte)
                shown << (*byte >= 0x20 && *byte < 0x7f
                              ? juce::String::charToString ((juce::juce_wchar) *byte)
                              : "\\x" + juce::String::toHexString ((int) *byte).paddedLeft ('0', 2).toUpperCase());
            printError (shown.quoted() + ": not UTF-8; this program takes names in UTF-8 only (rename the file)");
            return badCommandLine;
        }
        arguments.add (juce::String::fromUTF8 (argv[i]));
    }
#endif

    return run (arguments);
}
