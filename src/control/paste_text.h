#pragma once

#include <QString>

namespace vexmira::control {

// The end-of-text clean-up before a paste: removes trailing line breaks (LF, CR, U+2028,
// U+2029) and NUL characters. Copying a whole line in an editor or terminal brings its line
// break along, and on the phone that break acts as Enter in the focused field (a search or a
// chat message is sent before the user meant to); NULs are what some programs leave at the
// end of clipboard text. Trailing spaces and tabs stay: they may be meant.
QString cleanPasteTextEnd(const QString &text);

} // namespace vexmira::control
