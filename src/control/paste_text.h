#pragma once

#include <QString>

#include <optional>

namespace vexmira::control {

// The end-of-text clean-up before a paste: removes trailing line breaks (LF, CR, U+2028,
// U+2029) and NUL characters. Copying a whole line in an editor or terminal brings its line
// break along, and on the phone that break acts as Enter in the focused field (a search or a
// chat message is sent before the user meant to); NULs are what some programs leave at the
// end of clipboard text. Trailing spaces and tabs stay: they may be meant.
QString cleanPasteTextEnd(const QString &text);

// How a text reaches the focused field of the phone.
enum class PasteRoute {
    Clipboard,  // set the phone's clipboard and have it paste (Android 7 and later)
    Inject,     // text injection, in pieces (ASCII only; the only way below Android 7)
    Refused,    // neither can carry it; the user is told why
};

// The first API level whose server can paste from the clipboard (injecting PASTE works
// from Android 7 on).
constexpr int PasteKeyMinSdk = 24;
// The server reads a control message of at most 256 KiB; a set-clipboard message spends 14
// bytes on its header, the rest is UTF-8 text.
constexpr qsizetype MaxPasteTextBytes = 256 * 1024 - 14;

struct PastePlan {
    PasteRoute route = PasteRoute::Clipboard;
    bool tooLong = false; // Refused because of its length (else: not ASCII below Android 7)
};

// The route for `text` (already cleaned) on a phone of API level `sdk` (0: unknown, taken as
// a current phone). `preferInject`: ASCII text goes by injection on any phone (typed text).
PastePlan planPaste(const QString &text, int sdk, bool preferInject = false);

// Whether every character of `text` is ASCII (what text injection can carry).
bool isAsciiText(const QString &text);

} // namespace vexmira::control
