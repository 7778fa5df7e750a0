#include <X11/Xlib.h>

// JUCE installs its X error handlers only in its own applications. A host that opens plugin editors
// has to replace Xlib's default handler, which ends the process on any error (even the harmless
// ones JUCE expects, such as asking for a window-manager property where no window manager runs).
void ignoreXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
