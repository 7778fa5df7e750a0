#pragma once

#include <memory>

// JUCE's message loop, driven by the host: while one of these exists, the thread that calls
// dispatchPending() (the host's GUI thread, from the UI's idle callback) is JUCE's message thread.
// Kept apart from the UI code because it needs the X11 declarations, which clash with other headers.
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
