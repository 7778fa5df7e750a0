// The CLAP plugin's editor, embedded in a host's window: made, shown, hidden and destroyed many
// times, run by the host's timer while it is open and by nothing once it is gone. Needs a display:
// CTest runs it under xvfb-run on Linux (ClapGuiOnDisplay); elsewhere without one it is skipped.

#include "ClapTestHost.h"
#if ! defined(_WIN32)
#include "XErrors.h"
#endif

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

using namespace fixtures;

namespace
{
#if defined(_WIN32)
constexpr const char* windowApi = CLAP_WINDOW_API_WIN32;
#else
constexpr const char* windowApi = CLAP_WINDOW_API_X11;
#endif

bool haveDisplay()
{
#if defined(_WIN32)
    return true;
#else
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
#endif
}

// The host's window: one of the tests' own JUCE (its handle is what a host passes).
clap_window_t windowOf (juce::Component& window)
{
    clap_window_t w {};
    w.api = windowApi;
    w.ptr = window.getWindowHandle();
    return w;
}

void runTimers (ClapTestHost& host, int times)
{
    const auto* timerSupport = host.extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
    for (int i = 0; i < times; ++i)
    {
        for (const auto& [id, period] : std::map<clap_id, uint32_t> (host.timers))
            timerSupport->on_timer (host.plugin, id);
        juce::Thread::sleep (5);
    }
}
}  // namespace

TEST (ClapGui, TheEditorOpensAndClosesInTheHostsWindowManyTimes)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";
#if ! defined(_WIN32)
    ignoreXErrorsAsHostsDo();
#endif

    juce::Component window;
    window.setSize (600, 450);
    window.addToDesktop (0);
    window.setVisible (true);

    ClapTestHost host;
    ASSERT_TRUE (host.loaded());
    ASSERT_TRUE (host.activate());
    const auto& gui = host.gui();
    EXPECT_TRUE (gui.is_api_supported (host.plugin, windowApi, false));
    EXPECT_FALSE (gui.is_api_supported (host.plugin, windowApi, true)) << "embedded only";
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui.get_preferred_api (host.plugin, &api, &floating));
    EXPECT_STREQ (api, windowApi);
    EXPECT_FALSE (floating);

    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (gui.create (host.plugin, windowApi, false));
        EXPECT_FALSE (gui.can_resize (host.plugin));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui.get_size (host.plugin, &width, &height));
        EXPECT_EQ (width, 570u);
        EXPECT_EQ (height, 400u);
        const auto parent = windowOf (window);
        ASSERT_TRUE (gui.set_parent (host.plugin, &parent));
        EXPECT_TRUE (gui.show (host.plugin));
#if ! defined(_WIN32)
        ASSERT_EQ (host.timers.size(), 1u) << "JUCE's messages run on the host's timer";
        EXPECT_LE (host.timers.begin()->second, 20u);
#endif
        runTimers (host, 10);
        host.process (256);  // the audio thread runs on meanwhile
        EXPECT_TRUE (gui.hide (host.plugin));
        runTimers (host, 2);
        gui.destroy (host.plugin);
        EXPECT_TRUE (host.timers.empty()) << "no timer once the editor is gone";
        runTimers (host, 2);
    }
}

#if ! defined(_WIN32)
// Without the host's timers nothing would run the editor's messages: no editor is made, and a host
// shows its own controls instead.
TEST (ClapGui, AHostWithoutTimersGetsNoEditor)
{
    ClapTestHost host ({ FERROWRECK_CLAP_MODULE, false });
    ASSERT_TRUE (host.loaded());
    EXPECT_FALSE (host.gui().create (host.plugin, windowApi, false));
}
#endif
