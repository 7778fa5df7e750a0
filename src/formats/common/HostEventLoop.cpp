/*
 * On Linux and FreeBSD, dispatchPending() runs JUCE's pending events on the calling thread;
 * elsewhere it does nothing.
 */
#include "formats/common/HostEventLoop.h"

#if defined(__linux__) || defined(__FreeBSD__)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

struct HostEventLoop::Loop
{
    // One loop shared by every holder, destroyed with the last.
    juce::SharedResourcePointer<juce::HostDrivenEventLoop> loop;
    void dispatch() { loop->processPendingEvents(); }
};
#else
struct HostEventLoop::Loop
{
    void dispatch() {}
};
#endif

HostEventLoop::HostEventLoop()
    : loop (std::make_unique<Loop>())
{
}
// Defaulted here because unique_ptr needs Loop complete to delete it.
HostEventLoop::~HostEventLoop() = default;

void HostEventLoop::dispatchPending()
{
    loop->dispatch();
}
