// Kept apart from the tests: JUCE's X11 declarations define macros (None, Bool) that clash with
// other headers.

#include "XErrors.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

void ignoreXErrorsAsHostsDo()
{
    juce::XWindowSystem::getInstance();  // loads Xlib and opens the display
    juce::X11Symbols::getInstance()->xSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
}
