/*
 * Claims system-wide key combinations from accelerator texts and signals when they go down and up.
 * Registering parses the text, turns its main key into a virtual key and claims it under a system
 * id tied to a hidden message window. The system posts that id back to the window, whose procedure
 * hands it to the object; the matching registration is announced as pressed and a timer starts.
 * The timer watches the physical key and announces the release once it is up. One combination at a
 * time counts as held, and the press, poll and unregister paths share that state.
 */
#include "host/hotkeys_windows.h"

#include "core/error.h"

#include <QLoggingCategory>

#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcHotkeys)

namespace vexmira::host {

namespace {

constexpr wchar_t WindowClass[] = L"VexmiraGlobalHotkeys";

UINT systemModifiers(unsigned modifiers)
{
    // MOD_NOREPEAT is in every mask, so Ctrl+Shift gives MOD_NOREPEAT | MOD_CONTROL | MOD_SHIFT.
    UINT mask = MOD_NOREPEAT;
    if (modifiers & Accelerator::Shift)
        mask |= MOD_SHIFT;
    if (modifiers & Accelerator::Ctrl)
        mask |= MOD_CONTROL;
    if (modifiers & Accelerator::Alt)
        mask |= MOD_ALT;
    if (modifiers & Accelerator::Super)
        mask |= MOD_WIN;
    return mask;
}

// The virtual key for a canonical main key, and any modifier that key needs on this layout
// (for a character typed with Shift, say). Nothing for a character no key produces.
struct KeyChoice {
    UINT key = 0;
    UINT extraModifiers = 0;
};

std::optional<KeyChoice> mainKeyFor(const QString &key)
{
    // "+" is listed here so that it names the plus key itself. Left to VkKeyScanW below, it would
    // also demand Shift on a US layout.
    static const QHash<QString, UINT> named{
        {QStringLiteral("Space"), VK_SPACE},       {QStringLiteral("ArrowUp"), VK_UP},
        {QStringLiteral("ArrowDown"), VK_DOWN},    {QStringLiteral("ArrowLeft"), VK_LEFT},
        {QStringLiteral("ArrowRight"), VK_RIGHT},  {QStringLiteral("Escape"), VK_ESCAPE},
        {QStringLiteral("Enter"), VK_RETURN},      {QStringLiteral("Tab"), VK_TAB},
        {QStringLiteral("Backspace"), VK_BACK},    {QStringLiteral("Delete"), VK_DELETE},
        {QStringLiteral("Insert"), VK_INSERT},     {QStringLiteral("Home"), VK_HOME},
        {QStringLiteral("End"), VK_END},           {QStringLiteral("PageUp"), VK_PRIOR},
        {QStringLiteral("PageDown"), VK_NEXT},     {QStringLiteral("PrintScreen"), VK_SNAPSHOT},
        {QStringLiteral("Pause"), VK_PAUSE},       {QStringLiteral("+"), VK_OEM_PLUS},
    };
    if (const auto it = named.constFind(key); it != named.constEnd())
        return KeyChoice{*it, 0};
    // The size test leaves the plain letter F to the single-character branch. "F5" gives VK_F1 +
    // 4; "F25" falls through to the end and yields nothing.
    if (key.size() >= 2 && key.startsWith(QLatin1Char('F'))) {
        bool ok = false;
        const int n = key.mid(1).toInt(&ok);
        if (ok && n >= 1 && n <= 24)
            return KeyChoice{UINT(VK_F1 + n - 1), 0};
    }
    if (key.size() == 1) {
        const QChar c = key.at(0);
        // The virtual keys of A to Z and 0 to 9 equal their character codes, so the layout is not
        // asked.
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return KeyChoice{UINT(c.unicode()), 0};
        // The low byte is the virtual key and the high byte the modifiers that type the character;
        // -1 means no key does. On a US layout "?" gives 0x1BF: key 0xBF with Shift.
        const SHORT scan = ::VkKeyScanW(c.unicode());
        if (scan == -1)
            return std::nullopt;
        UINT extra = 0;
        if (scan & 0x100)
            extra |= MOD_SHIFT;
        if (scan & 0x200)
            extra |= MOD_CONTROL;
        if (scan & 0x400)
            extra |= MOD_ALT;
        return KeyChoice{UINT(scan & 0xff), extra};
    }
    return std::nullopt;
}

// The keypad's key that types the same main key, if any.
std::optional<UINT> keypadKeyFor(const QString &key)
{
    // Only single characters have a keypad twin here; named keys such as "Enter" get none.
    if (key.size() != 1)
        return std::nullopt;
    const QChar c = key.at(0);
    // "7" gives VK_NUMPAD0 + 7.
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return UINT(VK_NUMPAD0 + (c.unicode() - '0'));
    switch (c.unicode()) {
    case '*':
        return UINT(VK_MULTIPLY);
    case '+':
        return UINT(VK_ADD);
    case '-':
        return UINT(VK_SUBTRACT);
    case '/':
        return UINT(VK_DIVIDE);
    case '.':
        return UINT(VK_DECIMAL);
    default:
        return std::nullopt;
    }
}

} // namespace

HotkeysWindows::HotkeysWindows()
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &HotkeysWindows::windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = WindowClass;
    ::RegisterClassExW(&wc); // fails harmlessly when a previous instance registered it
    _window = ::CreateWindowExW(0, WindowClass, L"Vexmira hotkeys", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, instance, nullptr);
    if (!_window)
        throw Error(QStringLiteral("Global hotkeys: cannot create the message window (error %1)")
                        .arg(::GetLastError()));
    ::SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The timer runs only while a combination is held. A key tapped faster than one interval still
    // gets its release, at the first tick.
    _releasePoll.setInterval(15);
    connect(&_releasePoll, &QTimer::timeout, this, &HotkeysWindows::pollRelease);
}

HotkeysWindows::~HotkeysWindows()
{
    // The hotkeys are released while their window still exists. The window's pointer to this
    // object is then cleared before the window is destroyed, so windowProc cannot reach a dying
    // object.
    for (const Registration &r : std::as_const(_registrations)) {
        for (int systemId : r.systemIds)
            ::UnregisterHotKey(_window, systemId);
    }
    ::SetWindowLongPtrW(_window, GWLP_USERDATA, 0);
    ::DestroyWindow(_window);
}

LRESULT CALLBACK HotkeysWindows::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_HOTKEY) {
        // The pointer is null until the constructor has stored it and again during destruction;
        // the message then goes to the default procedure.
        if (auto *self = reinterpret_cast<HotkeysWindows *>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
            self->onHotkey(int(wParam));
            return 0;
        }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

int HotkeysWindows::registerHotkey(const QString &accelerator)
{
    const Accelerator parsed = parseOrThrow(accelerator);
    // Registrations are keyed by canonical text, so two spellings with the same canonical form
    // count as one hotkey.
    const QString canonical = parsed.canonical();
    if (_registrations.contains(canonical))
        throw Error(QStringLiteral("Hotkey %1 is already registered").arg(accelerator));
    const std::optional<KeyChoice> main = mainKeyFor(parsed.key);
    if (!main)
        throw Error(QStringLiteral("Invalid hotkey \"%1\": no key on this keyboard produces %2")
                        .arg(accelerator, parsed.key));
    const UINT modifiers = systemModifiers(parsed.modifiers);
    Registration r;
    r.text = accelerator;
    // The id is used up even when the system refuses the hotkey, so ids may have gaps but none is
    // handed out twice.
    const int mainId = _nextSystemId++;
    // A refusal here throws before anything is stored, so there is nothing to undo.
    if (!::RegisterHotKey(_window, mainId, modifiers | main->extraModifiers, main->key))
        throw Error(QStringLiteral("Hotkey %1 is already held by another program").arg(accelerator));
    r.systemIds.append(mainId);
    r.keys.append(main->key);
    if (const std::optional<UINT> keypad = keypadKeyFor(parsed.key)) {
        // The keypad's key is taken where free; a program holding only it does not stop this.
        const int keypadId = _nextSystemId++;
        // The extra modifiers are left out because the keypad types the character directly: on a
        // US layout "*" needs Shift on the main key but not on the keypad.
        if (::RegisterHotKey(_window, keypadId, modifiers, *keypad)) {
            r.systemIds.append(keypadId);
            r.keys.append(*keypad);
        }
    }
    // Callers see this one id, whichever of the two keys is pressed.
    r.id = _nextId++;
    _registrations.insert(canonical, r);
    return r.id;
}

void HotkeysWindows::unregisterHotkey(const QString &accelerator)
{
    // A text that cannot be parsed throws, while a valid one that is not registered is ignored.
    const QString canonical = parseOrThrow(accelerator).canonical();
    const auto it = _registrations.find(canonical);
    if (it == _registrations.end())
        return;
    for (int systemId : it->systemIds)
        ::UnregisterHotKey(_window, systemId);
    // A release still owed for this hotkey is dropped with it.
    if (_down == canonical) {
        _down.clear();
        // The timer has to be stopped here: pollRelease returns early when nothing is held and
        // would leave it ticking.
        _releasePoll.stop();
    }
    _registrations.erase(it);
}

bool HotkeysWindows::isRegistered(const QString &accelerator) const
{
    // A text that cannot be parsed simply counts as not registered; nothing is thrown.
    const std::optional<Accelerator> parsed = Accelerator::parse(accelerator);
    return parsed && _registrations.contains(parsed->canonical());
}

void HotkeysWindows::onHotkey(int systemId)
{
    // An id still queued when its hotkey was unregistered matches no entry and is dropped.
    for (auto it = _registrations.begin(); it != _registrations.end(); ++it) {
        const qsizetype index = it->systemIds.indexOf(systemId);
        if (index < 0)
            continue;
        if (_down == it.key())
            return; // still held: the press was reported
        // A second hotkey ends the first one's hold early. With Ctrl+1 held, pressing Ctrl+2
        // signals the release of Ctrl+1 before the press of Ctrl+2.
        if (!_down.isEmpty()) {
            if (auto held = _registrations.find(_down); held != _registrations.end())
                release(*held);
        }
        _down = it.key();
        // The ids and keys share their order, so the index picks the key really pressed, main or
        // keypad, and the poll watches that one.
        _downKey = it->keys.at(index);
        emit pressed(it->text, it->id);
        _releasePoll.start();
        return;
    }
}

// Bit 0x8000 of GetAsyncKeyState is set while the key is down; the first tick that finds it clear
// ends the hold.
void HotkeysWindows::pollRelease()
{
    // The release is matched on the main key alone (the modifiers may already be up).
    if (_down.isEmpty() || (::GetAsyncKeyState(int(_downKey)) & 0x8000))
        return;
    if (auto it = _registrations.find(_down); it != _registrations.end())
        release(*it);
    else
        _down.clear();
    _releasePoll.stop();
}

void HotkeysWindows::release(Registration &registration)
{
    // The hold is cleared before the signal, so a slot that calls back into this object finds
    // nothing held.
    _down.clear();
    _downKey = 0;
    emit released(registration.text, registration.id);
}

} // namespace vexmira::host
