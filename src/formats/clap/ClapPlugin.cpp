// The CLAP plugin: the processor behind one stereo port pair, the six parameters of the knob table,
// the state extension carrying the processor's own state, a latency of 0, and the editor embedded
// in the host's window. No DSP here: buffers are handed to the processor as they are.
//
// Threads. The host's main thread creates the instance, reads parameters, saves and loads states
// and runs the editor. Its audio thread processes and applies the host's parameter events there:
// each value goes straight to the parameter and the engine, without the parameters' listeners
// (which take locks, and wake the editor through the message queue), and the main thread announces
// it to those listeners later (on_main_thread, which the audio thread asks the host for). Knobs
// turned in the editor travel the other way, through a queue the audio thread empties into the
// host's output events.

#include "formats/clap/ClapThreadCheck.h"
#include "formats/common/HostEventLoop.h"
#include "processor/PluginProcessor.h"

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
#if defined(_WIN32)
constexpr const char* windowApi = CLAP_WINDOW_API_WIN32;
#else
constexpr const char* windowApi = CLAP_WINDOW_API_X11;
#endif

// How often the host's timer runs JUCE's messages while the editor is open (about 60 a second).
constexpr uint32_t editorTimerMilliseconds = 16;

// A state larger than this is none of ours (ours are well under a kilobyte).
constexpr juce::int64 largestState = 1 << 20;

const char* features[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_DISTORTION, CLAP_PLUGIN_FEATURE_STEREO,
                           CLAP_PLUGIN_FEATURE_MONO, nullptr };

const clap_plugin_descriptor_t descriptor { CLAP_VERSION_INIT,
                                            FERROWRECK_CLAP_ID,
                                            JucePlugin_Name,
                                            JucePlugin_Manufacturer,
                                            JucePlugin_ManufacturerWebsite,
                                            "",
                                            JucePlugin_ManufacturerWebsite,
                                            JucePlugin_VersionString,
                                            JucePlugin_Desc,
                                            features };

// The row of the knob table a host's parameter id names; `count` for none.
size_t rowOfClapId (clap_id id) noexcept
{
    for (size_t i = 0; i < ParameterDefinitions::count; ++i)
        if (ParameterDefinitions::all[i].clapId == id)
            return i;
    return ParameterDefinitions::count;
}

void copyText (char* destination, uint32_t size, const juce::String& text) noexcept
{
    if (size > 0)
        text.copyToUTF8 (destination, size);
}

// A knob turned in the editor, on its way to the host.
struct EditorChange
{
    uint16_t type;  // CLAP_EVENT_PARAM_VALUE, _GESTURE_BEGIN or _GESTURE_END
    size_t row;
    double value;
};

class ClapPlugin : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ClapPlugin (const clap_host_t* hostIn)
        : host (hostIn)
    {
        plugin.desc = &descriptor;
        plugin.plugin_data = this;
        plugin.init = [] (const clap_plugin_t* p) { return self (p)->init(); };
        plugin.destroy = [] (const clap_plugin_t* p) { delete self (p); };
        plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames)
        { return self (p)->activate (rate, minFrames, maxFrames); };
        plugin.deactivate = [] (const clap_plugin_t* p) { self (p)->deactivate(); };
        plugin.start_processing = [] (const clap_plugin_t* p) { return self (p)->threads.audio ("start_processing"); };
        plugin.stop_processing = [] (const clap_plugin_t* p) { self (p)->threads.audio ("stop_processing"); };
        // The engine keeps its delay line across a reset: what it holds drains within its depth.
        plugin.reset = [] (const clap_plugin_t* p) { self (p)->threads.audio ("reset"); };
        plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process)
        { return self (p)->process (*process); };
        plugin.get_extension = [] (const clap_plugin_t*, const char* id) { return extension (id); };
        plugin.on_main_thread = [] (const clap_plugin_t* p) { self (p)->announceHostChanges(); };

        for (size_t i = 0; i < ParameterDefinitions::count; ++i)
        {
            parameters[i] = dynamic_cast<juce::AudioParameterFloat*> (
                processor.apvts.getParameter (ParameterDefinitions::all[i].id));
            jassert (parameters[i] != nullptr);
            parameters[i]->addListener (this);
        }
    }

    ~ClapPlugin() override
    {
        destroyEditor();
        for (auto* parameter : parameters)
            parameter->removeListener (this);
    }

    const clap_plugin_t* clap() const noexcept { return &plugin; }

    static ClapPlugin* self (const clap_plugin_t* p) { return static_cast<ClapPlugin*> (p->plugin_data); }

private:
    bool init()
    {
        hostParams = hostExtension<clap_host_params_t> (CLAP_EXT_PARAMS);
        hostTimers = hostExtension<clap_host_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
        hostState = hostExtension<clap_host_state_t> (CLAP_EXT_STATE);
        threads.setUp (host, hostExtension<clap_host_thread_check_t> (CLAP_EXT_THREAD_CHECK));
        return threads.main ("init");
    }

    // The parameter as hosts see it (JUCE hides these calls on the float parameter itself).
    juce::AudioProcessorParameter& base (size_t row) const { return *parameters[row]; }

    template <typename Extension> const Extension* hostExtension (const char* id) const
    {
        return host->get_extension != nullptr ? static_cast<const Extension*> (host->get_extension (host, id))
                                              : nullptr;
    }

    bool activate (double rate, uint32_t, uint32_t maxFrames)
    {
        threads.main ("activate");
        if (! (rate > 0.0) || maxFrames == 0)
            return false;

        maxBlockLength = (int) std::min<uint32_t> (maxFrames, 1u << 20);
        processor.setRateAndBufferSizeDetails (rate, maxBlockLength);
        processor.prepareToPlay (rate, maxBlockLength);
        active = true;
        return true;
    }

    void deactivate()
    {
        threads.main ("deactivate");
        processor.releaseResources();
        active = false;
    }

    //==============================================================================
    clap_process_status process (const clap_process_t& p) noexcept
    {
        threads.audio ("process");

        const uint32_t frames = p.frames_count;
        int channels = 0;
        float* outputs[2] = {};

        if (p.audio_outputs_count > 0 && p.audio_outputs != nullptr)
        {
            const auto& out = p.audio_outputs[0];
            if (out.data32 == nullptr && out.channel_count > 0)
                return CLAP_PROCESS_ERROR;

            channels = (int) std::min<uint32_t> (out.channel_count, 2);
            const auto* in = p.audio_inputs_count > 0 ? p.audio_inputs : nullptr;

            // The processor works in place on the outputs (which may be the inputs too). A mono
            // input feeding a stereo output feeds both sides; a missing input is silence.
            for (int c = 0; c < channels; ++c)
            {
                outputs[c] = out.data32[c];
                const float* source = nullptr;
                if (in != nullptr && in->data32 != nullptr && in->channel_count > 0)
                    source = in->data32[std::min<uint32_t> ((uint32_t) c, in->channel_count - 1)];

                if (source == nullptr)
                    std::memset (outputs[c], 0, sizeof (float) * frames);
                else if (source != outputs[c])
                    std::memmove (outputs[c], source, sizeof (float) * frames);
            }
        }

        // Parameter events sound from their own sample on: the block is processed in stretches
        // between them (the engine's modulation does not depend on where its blocks are cut).
        const uint32_t eventCount = p.in_events != nullptr ? p.in_events->size (p.in_events) : 0;
        uint32_t done = 0;

        for (uint32_t e = 0; e <= eventCount; ++e)
        {
            const auto* event = e < eventCount ? p.in_events->get (p.in_events, e) : nullptr;
            const uint32_t at = event != nullptr ? std::min (event->time, frames) : frames;

            if (at > done && channels > 0)
            {
                buffer.setDataToReferTo (outputs, channels, (int) done, (int) (at - done));
                processor.processBlock (buffer, midi);
                done = at;
            }

            if (event != nullptr)
                applyHostEvent (*event);
        }

        sendEditorChanges (p.out_events);
        return CLAP_PROCESS_CONTINUE;
    }

    // A host's parameter value, given to the parameter and the engine at once (see the top).
    void applyHostEvent (const clap_event_header_t& header) noexcept
    {
        if (header.space_id != CLAP_CORE_EVENT_SPACE_ID || header.type != CLAP_EVENT_PARAM_VALUE
            || header.size < sizeof (clap_event_param_value_t))
            return;

        const auto& event = reinterpret_cast<const clap_event_param_value_t&> (header);
        const auto row = rowOfClapId (event.param_id);

        if (row >= ParameterDefinitions::count || ! std::isfinite (event.value))
            return;

        auto* parameter = parameters[row];
        base (row).setValue (parameter->convertTo0to1 ((float) event.value));  // clamped and snapped
        processor.getEngine().setKnob (row, parameter->get());

        hostChanges.fetch_or (1u << row);
        if (! callbackRequested.exchange (true) && host->request_callback != nullptr)
            host->request_callback (host);
    }

    // Tells the parameters' listeners what the host set on the audio thread. Main thread.
    void announceHostChanges()
    {
        threads.main ("on_main_thread");
        callbackRequested = false;
        const auto rows = hostChanges.exchange (0);
        if (rows == 0)
            return;

        const juce::ScopedValueSetter<bool> echo (announcingHostChanges, true);
        const FerroWreckAudioProcessor::ListenersOnly engineHasThem;

        for (size_t i = 0; i < ParameterDefinitions::count; ++i)
            if ((rows & (1u << i)) != 0)
                base (i).sendValueChangedMessageToListeners (base (i).getValue());
    }

    //==============================================================================
    // Knobs turned in the editor (main thread): queued for the host's next process or flush.
    void parameterValueChanged (int index, float normalised) override
    {
        if (announcingHostChanges || loadingState || index < 0 || index >= (int) ParameterDefinitions::count)
            return;
        queueEditorChange (
            { CLAP_EVENT_PARAM_VALUE, (size_t) index, parameters[(size_t) index]->convertFrom0to1 (normalised) });

        // The host's copy of the session is out of date now, even before it processes or flushes
        // (Qtractor 0.9.31 does neither while stopped, and saves only a session marked changed).
        if (hostState != nullptr && hostState->mark_dirty != nullptr)
            hostState->mark_dirty (host);
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        if (index < 0 || index >= (int) ParameterDefinitions::count)
            return;
        queueEditorChange ({ (uint16_t) (starting ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END),
                             (size_t) index, 0.0 });
    }

    void queueEditorChange (const EditorChange& change)
    {
        // A full queue (a host that neither processes nor flushes) drops the change: the host still
        // reads the knob's value whenever it asks for it.
        const auto scope = editorChangeFifo.write (1);
        if (scope.blockSize1 > 0)
            editorChanges[(size_t) scope.startIndex1] = change;

        if (hostParams != nullptr && hostParams->request_flush != nullptr)
            hostParams->request_flush (host);
    }

    void sendEditorChanges (const clap_output_events_t* out) noexcept
    {
        const auto scope = editorChangeFifo.read (editorChangeFifo.getNumReady());
        const auto send = [&] (int start, int size)
        {
            for (int i = start; i < start + size; ++i)
                if (out != nullptr && out->try_push != nullptr)
                    sendEditorChange (*out, editorChanges[(size_t) i]);
        };
        send (scope.startIndex1, scope.blockSize1);
        send (scope.startIndex2, scope.blockSize2);
    }

    static void sendEditorChange (const clap_output_events_t& out, const EditorChange& change) noexcept
    {
        const auto id = ParameterDefinitions::all[change.row].clapId;

        if (change.type == CLAP_EVENT_PARAM_VALUE)
        {
            clap_event_param_value_t event {};
            event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            event.param_id = id;
            event.cookie = nullptr;
            event.note_id = -1;
            event.port_index = event.channel = event.key = -1;
            event.value = change.value;
            out.try_push (&out, &event.header);
        }
        else
        {
            clap_event_param_gesture_t event {};
            event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, change.type, 0 };
            event.param_id = id;
            out.try_push (&out, &event.header);
        }
    }

    //==============================================================================
    // clap.params
    static uint32_t parameterCount (const clap_plugin_t* p)
    {
        self (p)->threads.main ("params.count");
        return (uint32_t) ParameterDefinitions::count;
    }

    bool parameterInfo (uint32_t index, clap_param_info_t& info)
    {
        threads.main ("params.get_info");
        if (index >= ParameterDefinitions::count)
            return false;

        const auto& knob = ParameterDefinitions::all[index];
        const auto* parameter = parameters[index];
        info = {};
        info.id = knob.clapId;
        info.flags = CLAP_PARAM_IS_AUTOMATABLE;
        copyText (info.name, sizeof (info.name), knob.name);
        copyText (info.module, sizeof (info.module), "");
        info.min_value = knob.minimum;
        info.max_value = knob.maximum;
        // RATECRUSH's table default lies below its range; the parameter holds it clamped.
        info.default_value = parameter->convertFrom0to1 (base (index).getDefaultValue());
        return true;
    }

    bool parameterValue (clap_id id, double& value)
    {
        threads.main ("params.get_value");
        const auto row = rowOfClapId (id);
        if (row >= ParameterDefinitions::count)
            return false;
        // Through the normalised value: a fresh RATECRUSH holds its table default, below its range.
        value = parameters[row]->convertFrom0to1 (base (row).getValue());
        return true;
    }

    // The parameter's own text (what the VST3 shows), then the knob's unit.
    bool valueToText (clap_id id, double value, char* display, uint32_t size)
    {
        threads.main ("params.value_to_text");
        const auto row = rowOfClapId (id);
        if (row >= ParameterDefinitions::count || display == nullptr || ! std::isfinite (value))
            return false;

        auto* parameter = parameters[row];
        auto text = base (row).getText (parameter->convertTo0to1 ((float) value), 64);
        if (const juce::String unit (ParameterDefinitions::all[row].unit); unit.isNotEmpty())
            text << " " << unit;
        copyText (display, size, text);
        return true;
    }

    // A number, with or without the knob's unit after it; clamped and snapped as the knob is.
    bool textToValue (clap_id id, const char* display, double& value)
    {
        threads.main ("params.text_to_value");
        const auto row = rowOfClapId (id);
        if (row >= ParameterDefinitions::count || display == nullptr)
            return false;

        auto text = juce::String::fromUTF8 (display).trim();
        const juce::String unit (ParameterDefinitions::all[row].unit);
        if (unit.isNotEmpty() && text.endsWithIgnoreCase (unit))
            text = text.dropLastCharacters (unit.length()).trimEnd();

        const auto number = text.toStdString();
        char* end = nullptr;
        const double parsed = std::strtod (number.c_str(), &end);
        if (number.empty() || end != number.c_str() + number.size() || ! std::isfinite (parsed))
            return false;

        auto* parameter = parameters[row];
        value = parameter->convertFrom0to1 (parameter->convertTo0to1 ((float) parsed));
        return true;
    }

    // Parameter events without processing: on the main thread while inactive, else on the audio
    // thread in place of a process call.
    void flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept
    {
        if (active)
            threads.audio ("params.flush");
        else
            threads.main ("params.flush");

        const uint32_t count = in != nullptr ? in->size (in) : 0;
        for (uint32_t e = 0; e < count; ++e)
            if (const auto* event = in->get (in, e))
                applyHostEvent (*event);

        sendEditorChanges (out);
    }

    //==============================================================================
    // clap.state: the processor's own state, as the app saves it and the renderer's --state reads
    // it (the VST3's state is the same with JUCE's private data after it, which loads here too).
    bool saveState (const clap_ostream_t* stream)
    {
        threads.main ("state.save");
        if (stream == nullptr || stream->write == nullptr)
            return false;

        announceHostChanges();
        juce::MemoryBlock block;
        processor.getStateInformation (block);

        const auto* data = static_cast<const char*> (block.getData());
        for (size_t written = 0; written < block.getSize();)
        {
            const auto n = stream->write (stream, data + written, block.getSize() - written);
            if (n <= 0)
                return false;
            written += (size_t) n;
        }
        return true;
    }

    // Anything that is not one of our states is refused and changes nothing.
    bool loadState (const clap_istream_t* stream)
    {
        threads.main ("state.load");
        if (stream == nullptr || stream->read == nullptr)
            return false;

        juce::MemoryBlock block;
        char chunk[4096];
        for (;;)
        {
            const auto n = stream->read (stream, chunk, sizeof (chunk));
            if (n < 0)
                return false;
            if (n == 0)
                break;
            block.append (chunk, (size_t) n);
            if ((juce::int64) block.getSize() > largestState)
                return false;
        }

        announceHostChanges();  // the parameter state skips a value it believes it holds
        bool loaded = false;
        {
            const juce::ScopedValueSetter<bool> restoring (loadingState, true);
            loaded = processor.loadState (block.getData(), (int) block.getSize());
        }

        if (loaded && hostParams != nullptr && hostParams->rescan != nullptr)
            hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
        return loaded;
    }

    //==============================================================================
    // clap.gui: the editor, embedded in the host's window. On Linux the host's timer runs JUCE's
    // messages while it is open; a host without timers gets no editor (it shows its own controls).
    // Hosts ask which windows we support before init, when their extensions cannot be asked for
    // yet (Qtractor 0.9.31 does): only create() needs the timers.
    static bool guiSupported (const char* api, bool floating)
    {
        return api != nullptr && std::strcmp (api, windowApi) == 0 && ! floating;
    }

    bool createEditor (const char* api, bool floating)
    {
        threads.main ("gui.create");
        if (! guiSupported (api, floating) || editor != nullptr)
            return false;
#if ! defined(_WIN32)
        if (hostTimers == nullptr || hostTimers->register_timer == nullptr)
            return false;
#endif

        eventLoop = std::make_unique<HostEventLoop>();
        editor.reset (processor.createEditorIfNeeded());
        if (editor == nullptr)
        {
            eventLoop.reset();
            return false;
        }
        editor->setOpaque (true);

#if ! defined(_WIN32)
        if (! hostTimers->register_timer (host, editorTimerMilliseconds, &timerId))
        {
            destroyEditor();
            return false;
        }
        timerRegistered = true;
#endif
        return true;
    }

    void destroyEditor()
    {
        if (timerRegistered && hostTimers != nullptr && hostTimers->unregister_timer != nullptr)
            hostTimers->unregister_timer (host, timerId);
        timerRegistered = false;

        if (editor != nullptr)
        {
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        }
        eventLoop.reset();
    }

    bool setParent (const clap_window_t* window)
    {
        threads.main ("gui.set_parent");
        if (editor == nullptr || window == nullptr || window->api == nullptr
            || std::strcmp (window->api, windowApi) != 0)
            return false;

#if defined(_WIN32)
        editor->addToDesktop (0, window->win32);
#else
        editor->addToDesktop (0, (void*) (uintptr_t) window->x11);
#endif
        editor->setVisible (true);
        return true;
    }

    bool editorSize (uint32_t& width, uint32_t& height) const
    {
        if (editor == nullptr)
            return false;
        width = (uint32_t) editor->getWidth();
        height = (uint32_t) editor->getHeight();
        return true;
    }

    bool showEditor (bool shown)
    {
        threads.main (shown ? "gui.show" : "gui.hide");
        if (editor == nullptr)
            return false;
        editor->setVisible (shown);
        return true;
    }

    void onTimer (clap_id id)
    {
        threads.main ("timer_support.on_timer");
        if (timerRegistered && id == timerId && eventLoop != nullptr)
            eventLoop->dispatchPending();
    }

    //==============================================================================
    static const void* extension (const char* id);

    static const clap_plugin_audio_ports_t audioPorts;
    static const clap_plugin_params_t params;
    static const clap_plugin_state_t state;
    static const clap_plugin_latency_t latency;
    static const clap_plugin_gui_t gui;
    static const clap_plugin_timer_support_t timerSupport;

    // JUCE's message manager, with no thread of its own: an instance without its editor starts no
    // thread, opens no display and never wakes (as the LV2 plugin).
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    FerroWreckAudioProcessor processor;
    std::array<juce::AudioParameterFloat*, ParameterDefinitions::count> parameters {};

    const clap_host_t* host;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_timer_support_t* hostTimers = nullptr;
    const clap_host_state_t* hostState = nullptr;
    ClapThreadCheck threads;
    clap_plugin_t plugin {};

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int maxBlockLength = 0;
    std::atomic<bool> active { false };

    // Rows the host set on the audio thread that the listeners have not heard of yet.
    std::atomic<uint32_t> hostChanges { 0 };
    std::atomic<bool> callbackRequested { false };
    static_assert (ParameterDefinitions::count <= 32, "one bit per knob");

    // Main thread only.
    bool announcingHostChanges = false;
    bool loadingState = false;

    std::array<EditorChange, 256> editorChanges {};
    juce::AbstractFifo editorChangeFifo { (int) std::tuple_size<decltype (editorChanges)>::value };

    std::unique_ptr<HostEventLoop> eventLoop;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    clap_id timerId = CLAP_INVALID_ID;
    bool timerRegistered = false;
};

const clap_plugin_audio_ports_t ClapPlugin::audioPorts {
    [] (const clap_plugin_t* p, bool) -> uint32_t
    {
        self (p)->threads.main ("audio_ports.count");
        return 1;
    },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        self (p)->threads.main ("audio_ports.get");
        if (index != 0 || info == nullptr)
            return false;
        *info = {};
        info->id = 0;
        copyText (info->name, sizeof (info->name), isInput ? "Stereo In" : "Stereo Out");
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        info->channel_count = 2;
        info->port_type = CLAP_PORT_STEREO;
        info->in_place_pair = 0;
        return true;
    }
};

const clap_plugin_params_t ClapPlugin::params {
    parameterCount,
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    { return info != nullptr && self (p)->parameterInfo (index, *info); },
    [] (const clap_plugin_t* p, clap_id id, double* value)
    { return value != nullptr && self (p)->parameterValue (id, *value); },
    [] (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    { return self (p)->valueToText (id, value, display, size); },
    [] (const clap_plugin_t* p, clap_id id, const char* display, double* value)
    { return value != nullptr && self (p)->textToValue (id, display, *value); },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    { self (p)->flush (in, out); }
};

const clap_plugin_state_t ClapPlugin::state { [] (const clap_plugin_t* p, const clap_ostream_t* stream)
                                              { return self (p)->saveState (stream); },
                                              [] (const clap_plugin_t* p, const clap_istream_t* stream)
                                              { return self (p)->loadState (stream); } };

const clap_plugin_latency_t ClapPlugin::latency { [] (const clap_plugin_t* p) -> uint32_t
                                                  {
                                                      self (p)->threads.main ("latency.get");
                                                      return 0;
                                                  } };

const clap_plugin_gui_t ClapPlugin::gui {
    [] (const clap_plugin_t*, const char* api, bool floating) { return guiSupported (api, floating); },
    [] (const clap_plugin_t*, const char** api, bool* floating)
    {
        if (api == nullptr || floating == nullptr)
            return false;
        *api = windowApi;
        *floating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool floating) { return self (p)->createEditor (api, floating); },
    [] (const clap_plugin_t* p)
    {
        self (p)->threads.main ("gui.destroy");
        self (p)->destroyEditor();
    },
    [] (const clap_plugin_t*, double) { return false; },  // JUCE follows the display's scale itself
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    { return width != nullptr && height != nullptr && self (p)->editorSize (*width, *height); },
    [] (const clap_plugin_t*) { return false; },
    [] (const clap_plugin_t*, clap_gui_resize_hints_t* hints)
    {
        if (hints == nullptr)
            return false;
        *hints = { false, false, true, 570, 400 };  // a fixed size
        return true;
    },
    [] (const clap_plugin_t*, uint32_t*, uint32_t*) { return false; },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height)
    {
        uint32_t w = 0, h = 0;
        return self (p)->editorSize (w, h) && w == width && h == height;
    },
    [] (const clap_plugin_t* p, const clap_window_t* window) { return self (p)->setParent (window); },
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p) { return self (p)->showEditor (true); },
    [] (const clap_plugin_t* p) { return self (p)->showEditor (false); }
};

const clap_plugin_timer_support_t ClapPlugin::timerSupport { [] (const clap_plugin_t* p, clap_id id)
                                                             { self (p)->onTimer (id); } };

const void* ClapPlugin::extension (const char* id)
{
    if (id == nullptr)
        return nullptr;
    if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS) == 0)
        return &audioPorts;
    if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
        return &params;
    if (std::strcmp (id, CLAP_EXT_STATE) == 0)
        return &state;
    if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)
        return &latency;
    if (std::strcmp (id, CLAP_EXT_GUI) == 0)
        return &gui;
    if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &timerSupport;
    return nullptr;
}

const clap_plugin_factory_t factory {
    [] (const clap_plugin_factory_t*) -> uint32_t { return 1; },
    [] (const clap_plugin_factory_t*, uint32_t index) { return index == 0 ? &descriptor : nullptr; },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t*
    {
        if (host == nullptr || id == nullptr || std::strcmp (id, descriptor.id) != 0
            || ! clap_version_is_compatible (host->clap_version))
            return nullptr;
        return (new ClapPlugin (host))->clap();
    }
};
}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT, [] (const char*) { return true; }, [] {},
    [] (const char* id) -> const void*
    { return id != nullptr && std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr; }
};
