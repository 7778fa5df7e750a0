/*
 * Drives one CLAP plugin instance through its C interface from a single test thread, playing both
 * the main and the audio thread. Construction loads the module, fetches the factory, then creates
 * and initialises the plugin; a test checks loaded(), calls activate(), queues values, and runs
 * process() or flush(). Calls from the plugin come back through C function pointers that find the
 * object again by a stored pointer to it, and land in public counters, maps and vectors the test
 * reads. Audio passes through four buffers owned by the host, which activate() sizes and process()
 * hands over.
 */
#pragma once

// A small CLAP host for the tests: it loads a built FerroWreck.clap as hosts do (the module's own
// JUCE, reached only through clap_entry), offers the params, thread-check, timer-support and state
// host extensions, and keeps what the plugin asked of it.

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fixtures
{
// The module stays loaded for the whole run, as hosts keep theirs (JUCE's statics live in it).
inline const clap_plugin_entry_t* loadClapModule (const char* path)
{
    static std::map<std::string, std::unique_ptr<juce::DynamicLibrary>> modules;
    // A path seen for the first time gets a null slot here, so the test below runs the entry's
    // init once for that path and later hosts share the loaded module.
    auto& module = modules[path];
    if (module == nullptr)
    {
        module = std::make_unique<juce::DynamicLibrary>();
        if (! module->open (path))
            return nullptr;
        auto* entry = static_cast<const clap_plugin_entry_t*> (module->getFunction ("clap_entry"));
        if (entry == nullptr || ! entry->init (path))
            return nullptr;
    }
    return static_cast<const clap_plugin_entry_t*> (module->getFunction ("clap_entry"));
}

class ClapTestHost
{
public:
    struct Options
    {
        const char* module = FERROWRECK_CLAP_MODULE;
        // When false, extension() answers null for the timer id, so a test can see how the plugin
        // copes without host timers.
        bool timers = true;  // offers timer-support
    };

    ClapTestHost()
        : ClapTestHost (Options {})
    {
    }

    explicit ClapTestHost (Options options)
        : offerTimers (options.timers)
    {
        // All of this is filled in before create_plugin, because the plugin receives &host there
        // and may call back during its own init.
        host.clap_version = CLAP_VERSION;
        // The callbacks below are lambdas without captures, as C function pointers must be; self()
        // gets the object back from this field.
        host.host_data = this;
        host.name = "FerroWreck tests";
        host.vendor = "FerroWreck";
        host.url = "";
        host.version = "1";
        // Picks the private, non-template extension(): the public template cannot deduce its type
        // from an id alone.
        host.get_extension = [] (const clap_host_t* h, const char* id) { return self (h)->extension (id); };
        host.request_restart = [] (const clap_host_t*) {};
        host.request_process = [] (const clap_host_t*) {};
        // Counted and nothing more: a test that wants the main-thread callback to happen calls it
        // through plugin.
        host.request_callback = [] (const clap_host_t* h) { ++self (h)->callbacksRequested; };

        entry = loadClapModule (options.module);
        if (entry == nullptr)
            return;
        factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        // Every early return here leaves plugin null, which is what loaded() reports.
        if (factory == nullptr || factory->get_plugin_count (factory) != 1)
            return;
        descriptor = factory->get_plugin_descriptor (factory, 0);
        plugin = factory->create_plugin (factory, &host, descriptor->id);
        if (plugin != nullptr && ! plugin->init (plugin))
        {
            // CLAP wants destroy even after a failed init; clearing the pointer keeps the
            // destructor from destroying it a second time.
            plugin->destroy (plugin);
            plugin = nullptr;
        }
    }

    ~ClapTestHost()
    {
        if (plugin != nullptr)
        {
            // CLAP forbids destroying an active plugin, so processing is stopped and the plugin
            // deactivated first.
            if (activated)
                deactivate();
            plugin->destroy (plugin);
        }
    }

    // host.host_data, the event lists' ctx and the plugin's own host pointer all hold this
    // object's address, so a copy would call back into the original.
    ClapTestHost (const ClapTestHost&) = delete;
    ClapTestHost& operator= (const ClapTestHost&) = delete;

    bool loaded() const { return plugin != nullptr; }

    // Needs loaded(). The result is null for an extension the plugin does not offer, and the three
    // accessors below dereference it unchecked.
    template <typename Extension> const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }
    const clap_plugin_params_t& params() const { return *extension<clap_plugin_params_t> (CLAP_EXT_PARAMS); }
    const clap_plugin_state_t& state() const { return *extension<clap_plugin_state_t> (CLAP_EXT_STATE); }
    const clap_plugin_gui_t& gui() const { return *extension<clap_plugin_gui_t> (CLAP_EXT_GUI); }

    // Runs a call the host makes on its audio thread: here this thread, marked as that one.
    template <typename Call> auto onAudioThread (Call&& call)
    {
        // mainThread is left alone, so during the call a host built on this thread answers yes to
        // both thread checks.
        audioThread = std::this_thread::get_id();
        // Clears the mark after the call's result is ready, and also if the call throws. A default
        // id matches no running thread. Calls must not be nested, as the inner one would clear the
        // outer one's mark.
        struct Unmark
        {
            std::atomic<std::thread::id>& thread;
            ~Unmark() { thread = std::thread::id(); }
        } unmark { audioThread };
        return call();
    }

    bool activate (double rate = 48000.0, uint32_t maxFrames = 4096)
    {
        // Buffers 0 and 1 are the inputs, 2 and 3 the outputs, all silent to begin with. Resizing
        // may move them, so fetch in() and out() pointers again after this.
        for (auto& channel : audio)
            channel.assign (maxFrames, 0.0f);
        activated = plugin->activate (plugin, rate, 1, maxFrames);
        // start_processing belongs to the audio thread and is reached only if activation
        // succeeded.
        return activated && onAudioThread ([this] { return plugin->start_processing (plugin); });
    }

    void deactivate()
    {
        // The reverse of activate(): processing stops on the audio thread before the main-thread
        // deactivate.
        onAudioThread ([this] { plugin->stop_processing (plugin); });
        plugin->deactivate (plugin);
        activated = false;
    }

    // A parameter value event at `time`, for the next process or flush.
    void queueValue (clap_id id, double value, uint32_t time = 0)
    {
        // Zeroed first, so the cookie is null and the plugin has to find the parameter by its id.
        clap_event_param_value_t event {};
        event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        event.param_id = id;
        event.note_id = -1;
        // In CLAP -1 is a wildcard: the value addresses the parameter as a whole, not one note,
        // port, channel or key.
        event.port_index = event.channel = event.key = -1;
        event.value = value;
        // CLAP expects events sorted by time and nothing here sorts them, so queue them in
        // ascending order.
        inputEvents.push_back (event);
    }

    // Processes `frames` of in(0..channels-1) into out(0..channels-1) (the same buffers when in
    // place), on this thread, which the thread-check then calls the audio thread. Returns the status.
    clap_process_status process (uint32_t frames, bool inPlace = false, uint32_t channels = 2)
    {
        // Two pointers a side, so channels may be at most 2; frames must stay within the maxFrames
        // given to activate(), which must have run first.
        float* inputs[] = { audio[0].data(), audio[1].data() };
        float* outputs[] = { inPlace ? audio[0].data() : audio[2].data(), inPlace ? audio[1].data() : audio[3].data() };
        clap_audio_buffer_t in { inputs, nullptr, channels, 0, 0 }, out { outputs, nullptr, channels, 0, 0 };
        clap_process_t p {};
        // A running sample count: after a first block of 512 frames, the second block reports 512.
        p.steady_time = steadyTime;
        p.frames_count = frames;
        p.audio_inputs = &in;
        p.audio_outputs = &out;
        p.audio_inputs_count = p.audio_outputs_count = 1;
        p.in_events = &inEvents;
        p.out_events = &outEvents;

        const auto status = onAudioThread ([&] { return plugin->process (plugin, &p); });
        // Cleared after the call, since the plugin reads this vector through inEvents while
        // processing; an event is thus delivered in one block only.
        inputEvents.clear();
        steadyTime += frames;
        return status;
    }

    // Flushes the queued events: on this thread as the main thread while inactive, as the audio
    // thread while active.
    void flush()
    {
        // CLAP puts flush on the audio thread for an active plugin and on the main thread
        // otherwise, and a plugin may check.
        if (activated)
            onAudioThread ([this] { params().flush (plugin, &inEvents, &outEvents); });
        else
            params().flush (plugin, &inEvents, &outEvents);
        inputEvents.clear();
    }

    float* in (int channel) { return audio[(size_t) channel].data(); }
    // out (1) reads buffer 3; in place it reads buffer 1, where the input was overwritten.
    float* out (int channel, bool inPlace = false) { return audio[(size_t) (inPlace ? channel : channel + 2)].data(); }

    double value (clap_id id) const
    {
        // Starts as NaN, so a get_value that fails without writing cannot pass for a real value in
        // a comparison.
        double v = std::nan ("");
        EXPECT_TRUE (params().get_value (plugin, id, &v)) << id;
        return v;
    }

    juce::MemoryBlock save() const
    {
        juce::MemoryBlock block;
        clap_ostream_t stream { &block,
                                [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
                                {
                                    // A stream that takes at most 7 bytes a call: the plugin must loop.
                                    const auto n = std::min<uint64_t> (size, 7);
                                    // A 20-byte write offered whole goes in as 7, 7 and 6,
                                    // provided the plugin advances by the returned count.
                                    static_cast<juce::MemoryBlock*> (s->ctx)->append (data, (size_t) n);
                                    return (int64_t) n;
                                } };
        EXPECT_TRUE (state().save (plugin, &stream));
        return block;
    }

    // Loads `block` through a stream that hands it over in small pieces; -1 fails the read there.
    bool load (const juce::MemoryBlock& block, int64_t failAt = -1) const
    {
        struct Reader
        {
            const juce::MemoryBlock& block;
            size_t position;
            int64_t failAt;
        } reader { block, 0, failAt };
        clap_istream_t stream { &reader,
                                [] (const clap_istream_t* s, void* data, uint64_t size) -> int64_t
                                {
                                    auto& r = *static_cast<Reader*> (s->ctx);
                                    // Tested before each read, and position moves by up to 5. With
                                    // failAt 7, full reads at 0 and 5 succeed and the one at 10
                                    // fails; 0 fails the very first.
                                    if (r.failAt >= 0 && (int64_t) r.position >= r.failAt)
                                        return -1;
                                    // At the end of the block the last term is 0, so the read
                                    // returns 0, which is CLAP's end of stream.
                                    const auto n = std::min<uint64_t> ({ size, 5, r.block.getSize() - r.position });
                                    std::memcpy (data, static_cast<const char*> (r.block.getData()) + r.position, n);
                                    r.position += n;
                                    return (int64_t) n;
                                } };
        return state().load (plugin, &stream);
    }

    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    const clap_plugin_descriptor_t* descriptor = nullptr;
    const clap_plugin_t* plugin = nullptr;

    // What the plugin asked of the host.
    int callbacksRequested = 0, flushesRequested = 0, valueRescans = 0, otherRescans = 0;
    std::map<clap_id, uint32_t> timers;  // registered: id to period
    // Grows over the host's life; a test that wants one block's output clears it beforehand.
    std::vector<clap_event_param_value_t> outputValues;
    // Event type and parameter id, in the order sent. Values are kept apart, so the order between
    // a gesture and a value is not recorded.
    std::vector<std::pair<uint16_t, clap_id>> outputGestures;

    std::thread::id mainThread = std::this_thread::get_id();
    // Atomic because the plugin may ask the thread check from a thread of its own while a test
    // sets the mark.
    std::atomic<std::thread::id> audioThread {};

private:
    static ClapTestHost* self (const clap_host_t* h) { return static_cast<ClapTestHost*> (h->host_data); }

    // Hands out pointers to members, which stay valid until the plugin is destroyed in the
    // destructor. Null tells the plugin that the extension is not offered.
    const void* extension (const char* id)
    {
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
            return &hostParams;
        if (std::strcmp (id, CLAP_EXT_THREAD_CHECK) == 0)
            return &threadCheck;
        if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0 && offerTimers)
            return &timerSupport;
        return nullptr;
    }

    const bool offerTimers;
    clap_host_t host {};
    bool activated = false;
    int64_t steadyTime = 0;
    std::vector<float> audio[4];
    std::vector<clap_event_param_value_t> inputEvents;
    clap_id nextTimer = 1;

    // Reads inputEvents live; a header pointer it returns holds until that vector next changes.
    const clap_input_events_t inEvents { this,
                                         [] (const clap_input_events_t* l)
                                         { return (uint32_t) static_cast<ClapTestHost*> (l->ctx)->inputEvents.size(); },
                                         [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t*
                                         { return &static_cast<ClapTestHost*> (l->ctx)->inputEvents[i].header; } };
    const clap_output_events_t outEvents {
        this,
        [] (const clap_output_events_t* l, const clap_event_header_t* e)
        {
            auto& h = *static_cast<ClapTestHost*> (l->ctx);
            // The event is copied, as the plugin's memory need not outlast the call. Other types
            // are stored as gestures, the type telling begin from end.
            if (e->type == CLAP_EVENT_PARAM_VALUE)
                h.outputValues.push_back (*reinterpret_cast<const clap_event_param_value_t*> (e));
            else
                h.outputGestures.emplace_back (e->type,
                                               reinterpret_cast<const clap_event_param_gesture_t*> (e)->param_id);
            return true;
        }
    };

    const clap_host_params_t hostParams { [] (const clap_host_t* h, clap_param_rescan_flags flags)
                                          {
                                              // An exact match: a rescan of values together with
                                              // any other flag counts under otherRescans.
                                              if (flags == CLAP_PARAM_RESCAN_VALUES)
                                                  ++self (h)->valueRescans;
                                              else
                                                  ++self (h)->otherRescans;
                                          },
                                          [] (const clap_host_t*, clap_id, clap_param_clear_flags) {},
                                          [] (const clap_host_t* h) { ++self (h)->flushesRequested; } };
    const clap_host_thread_check_t threadCheck {
        [] (const clap_host_t* h) { return std::this_thread::get_id() == self (h)->mainThread; },
        [] (const clap_host_t* h) { return std::this_thread::get_id() == self (h)->audioThread.load(); }
    };
    const clap_host_timer_support_t timerSupport { [] (const clap_host_t* h, uint32_t period, clap_id* id)
                                                   {
                                                       *id = self (h)->nextTimer++;
                                                       // Recorded, never fired: a test calls the plugin's
                                                       // timer itself. Ids run 1, 2, 3 and are not reused,
                                                       // so unregistering one twice returns false the
                                                       // second time.
                                                       self (h)->timers[*id] = period;
                                                       return true;
                                                   },
                                                   [] (const clap_host_t* h, clap_id id)
                                                   { return self (h)->timers.erase (id) == 1; } };
};
}  // namespace fixtures
