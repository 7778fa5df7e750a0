#pragma once

// Makes X errors harmless, as hosts do: an embedded editor's window may outlive its parent's.
// Defined in XErrors.cpp, apart from the X11 declarations' macros (None, Bool), which clash with
// other headers.
void ignoreXErrorsAsHostsDo();
