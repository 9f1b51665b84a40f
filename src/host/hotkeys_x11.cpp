#include "host/hotkeys_x11.h"

#include "core/error.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The XKB header names a member `explicit`, a C++ keyword.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

Q_DECLARE_LOGGING_CATEGORY(lcHotkeys)

namespace vexmira::host {

namespace {

constexpr uint16_t kShift = XCB_MOD_MASK_SHIFT;
constexpr uint16_t kLock = XCB_MOD_MASK_LOCK;
constexpr uint16_t kControl = XCB_MOD_MASK_CONTROL;
constexpr uint16_t kAlt = XCB_MOD_MASK_1;
constexpr uint16_t kSuper = XCB_MOD_MASK_4;
constexpr uint16_t kRelevant = kShift | kControl | kAlt | kSuper;
constexpr xcb_keysym_t kNumLockSym = 0xff7f;

// X keysyms of the named keys (X11/keysymdef.h).
xcb_keysym_t namedKeysym(const QString &key)
{
    static const QHash<QString, xcb_keysym_t> names{
        {QStringLiteral("Space"), 0x0020},     {QStringLiteral("ArrowUp"), 0xff52},
        {QStringLiteral("ArrowDown"), 0xff54}, {QStringLiteral("ArrowLeft"), 0xff51},
        {QStringLiteral("ArrowRight"), 0xff53}, {QStringLiteral("Escape"), 0xff1b},
        {QStringLiteral("Enter"), 0xff0d},     {QStringLiteral("Tab"), 0xff09},
        {QStringLiteral("Backspace"), 0xff08}, {QStringLiteral("Delete"), 0xffff},
        {QStringLiteral("Insert"), 0xff63},    {QStringLiteral("Home"), 0xff50},
        {QStringLiteral("End"), 0xff57},       {QStringLiteral("PageUp"), 0xff55},
        {QStringLiteral("PageDown"), 0xff56},  {QStringLiteral("PrintScreen"), 0xff61},
        {QStringLiteral("Pause"), 0xff13},
    };
    if (const auto it = names.constFind(key); it != names.constEnd())
        return *it;
    if (key.size() >= 2 && key.at(0) == QLatin1Char('F')) {
        bool ok = false;
        const int n = key.mid(1).toInt(&ok);
        if (ok && n >= 1 && n <= 35)
            return 0xffbe + static_cast<xcb_keysym_t>(n - 1);
    }
    return 0;
}

xcb_keysym_t keysymFor(const QString &key)
{
    const QList<uint> codepoints = key.toUcs4();
    if (codepoints.size() != 1)
        return namedKeysym(key);
    uint cp = codepoints.first();
    if (cp >= 'A' && cp <= 'Z')
        cp += 'a' - 'A'; // the unshifted symbol names the key
    if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff))
        return cp;
    return 0x01000000 | cp;
}

} // namespace

HotkeysX11::HotkeysX11()
{
    _connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(_connection)) {
        xcb_disconnect(_connection);
        _connection = nullptr;
        throw Error(QStringLiteral("Global hotkeys: cannot connect to the X server"));
    }
    _root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
    _symbols = xcb_key_symbols_alloc(_connection);
    readLockMasks();
    if (!enableDetectableAutoRepeat())
        qCWarning(lcHotkeys) << "XKB detectable auto-repeat is unavailable: a held hotkey may "
                                "report a release and a press at each repeat";
    _notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(_connection),
                                                  QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &HotkeysX11::drain);
}

// With it the server sends a held key's repeats as presses alone, and one release when the
// key goes up; the flag is per client, so it covers this connection only.
bool HotkeysX11::enableDetectableAutoRepeat()
{
    const auto useCookie = xcb_xkb_use_extension(_connection, XCB_XKB_MAJOR_VERSION,
                                                 XCB_XKB_MINOR_VERSION);
    xcb_xkb_use_extension_reply_t *use = xcb_xkb_use_extension_reply(_connection, useCookie, nullptr);
    const bool usable = use && use->supported;
    std::free(use);
    if (!usable)
        return false;
    const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    const auto cookie = xcb_xkb_per_client_flags(_connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag,
                                                 0, 0, 0);
    xcb_xkb_per_client_flags_reply_t *reply =
        xcb_xkb_per_client_flags_reply(_connection, cookie, nullptr);
    const bool on = reply && (reply->supported & flag) && (reply->value & flag);
    std::free(reply);
    return on;
}

HotkeysX11::~HotkeysX11()
{
    _notifier.reset();
    if (_symbols)
        xcb_key_symbols_free(_symbols);
    // Closing the connection releases every grab it holds.
    if (_connection)
        xcb_disconnect(_connection);
}

uint16_t HotkeysX11::xModifiers(unsigned modifiers) const
{
    uint16_t mask = 0;
    if (modifiers & Accelerator::Shift)
        mask |= kShift;
    if (modifiers & Accelerator::Ctrl)
        mask |= kControl;
    if (modifiers & Accelerator::Alt)
        mask |= kAlt;
    if (modifiers & Accelerator::Super)
        mask |= kSuper;
    return mask;
}

QList<uint8_t> HotkeysX11::keycodesFor(xcb_keysym_t sym) const
{
    QList<uint8_t> result;
    if (!sym)
        return result;
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(_symbols, sym);
    for (xcb_keycode_t *c = codes; c && *c != XCB_NO_SYMBOL; ++c) {
        if (!result.contains(*c))
            result << *c;
    }
    std::free(codes);
    return result;
}

void HotkeysX11::findKeycodes(const QString &key, Grab &grab) const
{
    grab.keycodes = keycodesFor(keysymFor(key));
    if (grab.keycodes.isEmpty())
        return; // no main key: nothing to stand in for
    static const QHash<QString, xcb_keysym_t> keypad{
        {QStringLiteral("+"), 0xffab}, {QStringLiteral("-"), 0xffad}, {QStringLiteral("*"), 0xffaa},
        {QStringLiteral("/"), 0xffaf}, {QStringLiteral("Enter"), 0xff8d},
    };
    QList<uint8_t> extra;
    bool numLockOnly = false;
    if (const auto it = keypad.constFind(key); it != keypad.constEnd()) {
        extra = keycodesFor(*it);
    } else if (key.size() == 1 && (key.at(0).isDigit() || key.at(0) == QLatin1Char('.'))
               && key.at(0).unicode() < 0x80) {
        const char c = key.at(0).toLatin1();
        extra = keycodesFor(c == '.' ? 0xffae : 0xffb0 + xcb_keysym_t(c - '0'));
        numLockOnly = true;
    }
    for (uint8_t code : extra) {
        if (grab.keycodes.contains(code))
            continue;
        (numLockOnly ? grab.numLockKeycodes : grab.keypadKeycodes) << code;
    }
}

void HotkeysX11::readLockMasks()
{
    _numLockMask = XCB_MOD_MASK_2; // the usual place, if the map cannot be read
    xcb_keycode_t *numLock = xcb_key_symbols_get_keycode(_symbols, kNumLockSym);
    auto cookie = xcb_get_modifier_mapping(_connection);
    xcb_get_modifier_mapping_reply_t *reply =
        xcb_get_modifier_mapping_reply(_connection, cookie, nullptr);
    if (reply && numLock) {
        const xcb_keycode_t *map = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < perModifier; ++k) {
                const xcb_keycode_t code = map[mod * perModifier + k];
                for (xcb_keycode_t *n = numLock; code && *n != XCB_NO_SYMBOL; ++n) {
                    if (*n == code)
                        _numLockMask = static_cast<uint16_t>(1u << mod);
                }
            }
        }
    }
    std::free(reply);
    std::free(numLock);
}

bool HotkeysX11::grabAll(const Grab &grab)
{
    const uint16_t locks[] = {0, kLock, _numLockMask, static_cast<uint16_t>(kLock | _numLockMask)};
    const uint16_t numLocks[] = {_numLockMask, static_cast<uint16_t>(kLock | _numLockMask)};
    QList<xcb_void_cookie_t> cookies;
    const auto grabKey = [&](uint8_t code, uint16_t lock) {
        cookies << xcb_grab_key_checked(_connection, 1, _root, grab.modifiers | lock, code,
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    };
    for (uint8_t code : grab.keycodes) {
        for (uint16_t lock : locks)
            grabKey(code, lock);
    }
    const qsizetype required = cookies.size();
    for (uint8_t code : grab.keypadKeycodes) {
        for (uint16_t lock : locks)
            grabKey(code, lock);
    }
    for (uint8_t code : grab.numLockKeycodes) {
        for (uint16_t lock : numLocks)
            grabKey(code, lock);
    }
    bool ok = true;
    for (qsizetype i = 0; i < cookies.size(); ++i) {
        if (xcb_generic_error_t *error = xcb_request_check(_connection, cookies.at(i))) {
            ok = ok && i >= required; // the keypad's are extras
            std::free(error);
        }
    }
    // Checking the requests may have read key events into xcb's queue without the socket
    // waking the notifier again.
    QMetaObject::invokeMethod(this, &HotkeysX11::drain, Qt::QueuedConnection);
    return ok;
}

void HotkeysX11::ungrabAll(const Grab &grab)
{
    const uint16_t locks[] = {0, kLock, _numLockMask, static_cast<uint16_t>(kLock | _numLockMask)};
    for (uint8_t code : grab.keycodes + grab.keypadKeycodes + grab.numLockKeycodes) {
        // Ungrabbing what this client does not hold (a keypad variant that was not free,
        // the NumLock-only keys without NumLock) does nothing.
        for (uint16_t lock : locks)
            xcb_ungrab_key(_connection, code, _root, grab.modifiers | lock);
    }
    xcb_flush(_connection);
}

int HotkeysX11::registerHotkey(const QString &accelerator)
{
    const Accelerator parsed = parseOrThrow(accelerator);
    const QString key = parsed.canonical();
    if (_grabs.contains(key))
        throw Error(QStringLiteral("Hotkey %1 is already registered").arg(accelerator));
    Grab grab;
    grab.text = accelerator;
    grab.modifiers = xModifiers(parsed.modifiers);
    findKeycodes(parsed.key, grab);
    if (grab.keycodes.isEmpty())
        throw Error(QStringLiteral("Invalid hotkey \"%1\": no key on this keyboard produces %2")
                        .arg(accelerator, parsed.key));
    if (!grabAll(grab)) {
        ungrabAll(grab);
        throw Error(QStringLiteral("Hotkey %1 is already held by another program").arg(accelerator));
    }
    grab.id = _nextId++;
    _grabs.insert(key, grab);
    return grab.id;
}

void HotkeysX11::unregisterHotkey(const QString &accelerator)
{
    const QString key = parseOrThrow(accelerator).canonical();
    const auto it = _grabs.constFind(key);
    if (it == _grabs.constEnd())
        return;
    ungrabAll(*it);
    _grabs.erase(it);
    // A release still owed for this hotkey is dropped with it.
    for (auto d = _down.begin(); d != _down.end();) {
        d = d.value() == key ? _down.erase(d) : std::next(d);
    }
}

bool HotkeysX11::isRegistered(const QString &accelerator) const
{
    const std::optional<Accelerator> parsed = Accelerator::parse(accelerator);
    return parsed && _grabs.contains(parsed->canonical());
}

void HotkeysX11::drain()
{
    if (!_connection)
        return;
    while (EventPtr event{xcb_poll_for_event(_connection)})
        handle(event.get());
    if (xcb_connection_has_error(_connection))
        qCWarning(lcHotkeys) << "Lost the X server connection: global hotkeys stop working";
}

void HotkeysX11::handle(xcb_generic_event_t *event)
{
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        // Grabs keep the old key codes; new registrations use the new map.
        xcb_refresh_keyboard_mapping(_symbols, reinterpret_cast<xcb_mapping_notify_event_t *>(event));
        return;
    }
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return;
    const auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
    if (type == XCB_KEY_RELEASE) {
        const QString held = _down.take(key->detail);
        if (const auto it = _grabs.constFind(held); !held.isEmpty() && it != _grabs.constEnd())
            emit released(it->text, it->id);
        return;
    }
    if (_down.contains(key->detail))
        return;
    const uint16_t state = key->state & kRelevant;
    for (auto it = _grabs.constBegin(); it != _grabs.constEnd(); ++it) {
        const bool keyMatches = it->keycodes.contains(key->detail) || it->keypadKeycodes.contains(key->detail)
            || ((key->state & _numLockMask) && it->numLockKeycodes.contains(key->detail));
        if (it->modifiers == state && keyMatches) {
            _down.insert(key->detail, it.key());
            emit pressed(it->text, it->id);
            return;
        }
    }
}

} // namespace vexmira::host
