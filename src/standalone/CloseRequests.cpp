#include "standalone/CloseRequests.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cerrno>

#if JUCE_WINDOWS
#include <windows.h>

#include <cwchar>

namespace
{
// The window procedure each hidden window had, kept on the window itself.
const wchar_t* const previousProcedureProperty = L"FerroWreck.previousWindowProcedure";

LRESULT CALLBACK quitOnClose (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto previous = reinterpret_cast<WNDPROC> (GetPropW (window, previousProcedureProperty));

    if (message == WM_CLOSE)
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();

        return 0;  // the window stays: JUCE destroys its own windows as it shuts down
    }

    if (message == WM_NCDESTROY)
    {
        SetWindowLongPtrW (window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (previous));
        RemovePropW (window, previousProcedureProperty);
    }

    return CallWindowProcW (previous, window, message, wParam, lParam);
}

bool isComponentWindow (HWND window)
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (juce::ComponentPeer::getPeer (i)->getNativeHandle() == window)
            return true;

    return false;
}

BOOL CALLBACK takeOverHiddenWindow (HWND window, LPARAM)
{
    wchar_t className[16] = {};
    GetClassNameW (window, className, 15);

    // JUCE names its window classes "JUCE_<number>"; its component windows close themselves.
    if (std::wcsncmp (className, L"JUCE_", 5) != 0 || isComponentWindow (window)
        || GetPropW (window, previousProcedureProperty) != nullptr)
        return TRUE;

    // The old procedure is stored before the new one is set, so no message finds it missing.
    SetPropW (window, previousProcedureProperty, reinterpret_cast<HANDLE> (GetWindowLongPtrW (window, GWLP_WNDPROC)));
    SetWindowLongPtrW (window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (&quitOnClose));
    return TRUE;
}
}  // namespace

void quitOnCloseRequestsToHiddenWindows()
{
    JUCE_ASSERT_MESSAGE_THREAD
    EnumThreadWindows (GetCurrentThreadId(), &takeOverHiddenWindow, 0);
}

#else

void quitOnCloseRequestsToHiddenWindows() {}

#endif

#if JUCE_LINUX || JUCE_BSD
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
int signalPipe[2] = { -1, -1 };

// Async-signal-safe: one write to a non-blocking pipe (a full pipe already holds a request).
extern "C" void requestQuit (int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1);
    errno = savedErrno;
}
}  // namespace

void quitOnTerminationSignals()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (signalPipe[0] >= 0 || ::pipe (signalPipe) != 0)
        return;

    for (int fd : signalPipe)
    {
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
    }

    juce::LinuxEventLoop::registerFdCallback (signalPipe[0],
                                              [] (int fd)
                                              {
                                                  char bytes[64];
                                                  while (::read (fd, bytes, sizeof (bytes)) > 0)
                                                  {
                                                  }

                                                  if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                      app->systemRequestedQuit();
                                              });

    struct sigaction action
    {
    };
    action.sa_handler = requestQuit;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (int signalNumber : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction (signalNumber, &action, nullptr);
}

// libX11 is loaded as JUCE loads it, so the app links no X library of its own (and stays loaded).
void createWindowManagerAtoms()
{
    void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
    const auto internAtom = reinterpret_cast<InternAtom> (::dlsym (x11, "XInternAtom"));

    // The connection stays open while the app runs: an X server with no client left resets and
    // forgets its atoms, and before JUCE connects this may be the only client.
    static void* display = nullptr;

    if (display == nullptr && openDisplay != nullptr && internAtom != nullptr)
        if ((display = openDisplay (nullptr)) != nullptr)
            for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" })
                internAtom (display, name, 0);
}

#else

void quitOnTerminationSignals() {}
void createWindowManagerAtoms() {}

#endif
