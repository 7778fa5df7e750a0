#include "standalone/CloseRequests.h"

#include <juce_gui_basics/juce_gui_basics.h>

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
    SetPropW (window, previousProcedureProperty,
              reinterpret_cast<HANDLE> (GetWindowLongPtrW (window, GWLP_WNDPROC)));
    SetWindowLongPtrW (window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (&quitOnClose));
    return TRUE;
}
} // namespace

void quitOnCloseRequestsToHiddenWindows()
{
    JUCE_ASSERT_MESSAGE_THREAD
    EnumThreadWindows (GetCurrentThreadId(), &takeOverHiddenWindow, 0);
}

#else

void quitOnCloseRequestsToHiddenWindows() {}

#endif
