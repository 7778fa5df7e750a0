#pragma once

// Windows asks an app to quit by sending a close request (WM_CLOSE) to each of its top-level
// windows: taskkill without /f, an installer closing running apps, the session ending. JUCE's
// hidden windows (its message window, the device types' change detectors) would let Windows destroy
// them, and with the message window gone the app can no longer quit: it stays running, idle, with
// no window. Once this has been called, a close request to any of those hidden windows quits the
// app as its close button does, settings saved. Call it on the message thread once the app's
// window and device types exist. Elsewhere than on Windows it does nothing.
void quitOnCloseRequestsToHiddenWindows();

// A desktop asks a program to quit with a signal: SIGTERM when the session ends or a service
// manager stops it (and from kill), SIGHUP when its terminal goes, SIGINT for Ctrl+C. Once this has
// been called, each of them quits the app as its close button does, settings saved and the device
// closed; a second one while quitting changes nothing. The handler only writes a byte to a pipe that
// the message loop watches. Call it on the message thread. Elsewhere than on Linux it does nothing.
void quitOnTerminationSignals();

// A window manager asks a window to close through the X atoms WM_PROTOCOLS and WM_DELETE_WINDOW,
// which JUCE looks up without creating them: an app started before any window manager (an
// autostart race, a restarted window manager, a bare X server) got windows with no WM_PROTOCOLS,
// so a window manager's close could not ask it to quit and might kill it. This creates the atoms
// on the display first. Call it before the first window is made. Elsewhere than on X11 it does
// nothing.
void createWindowManagerAtoms();
