#pragma once

// Windows asks an app to quit by sending a close request (WM_CLOSE) to each of its top-level
// windows: taskkill without /f, an installer closing running apps, the session ending. JUCE's
// hidden windows (its message window, the device types' change detectors) would let Windows destroy
// them, and with the message window gone the app can no longer quit: it stays running, idle, with
// no window. Once this has been called, a close request to any of those hidden windows quits the
// app as its close button does, settings saved. Call it on the message thread once the app's
// window and device types exist. Elsewhere than on Windows it does nothing.
void quitOnCloseRequestsToHiddenWindows();
