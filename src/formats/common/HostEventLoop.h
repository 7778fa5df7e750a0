#pragma once

#include <memory>

// JUCE's message loop inside a host, as JUCE's own plugin wrappers run it on Linux. Kept apart from
// the plugin and UI code because it needs the X11 declarations, which clash with other headers.

// While a UI exists, the thread that calls dispatchPending() (the host's GUI thread, from the LV2
// UI's idle callback or the CLAP editor's timer) is JUCE's message thread. Without a UI no thread
// runs JUCE's messages at all. On Windows the host's own message loop runs them: there the loop
// does nothing.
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
