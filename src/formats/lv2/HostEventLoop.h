#pragma once

#include <memory>

// JUCE's message loop inside a host, as JUCE's own plugin wrappers run it on Linux. Kept apart from
// the plugin and UI code because it needs the X11 declarations, which clash with other headers.

// While a plugin instance exists, JUCE's messages (timers, asynchronous updates) are dispatched on a
// thread of their own, so they never pile up unhandled.
class BackgroundMessageLoop
{
public:
    BackgroundMessageLoop();
    ~BackgroundMessageLoop();

private:
    struct Loop;
    std::unique_ptr<Loop> loop;
};

// While a UI exists, the thread that calls dispatchPending() (the host's GUI thread, from the UI's
// idle callback) is JUCE's message thread instead, and the background loop rests.
class HostEventLoop
{
public:
    HostEventLoop();
    ~HostEventLoop();

    void dispatchPending();

private:
    struct Loop;
    std::unique_ptr<Loop> loop;
};
