#include "control/control_channel.h"

#include "control/control_log.h"
#include "control/control_message.h"
#include "core/error.h"

namespace vexmira::control {

namespace {

std::exception_ptr cancelledError()
{
    return std::make_exception_ptr(
        Error(QStringLiteral("Control channel closed"), ErrorKind::Cancelled));
}

} // namespace

ControlChannel::ControlChannel(std::shared_ptr<ControlSocket> socket, QObject *parent)
    : QObject(parent), _socket(std::move(socket))
{
}

ControlChannel::~ControlChannel()
{
    // Coroutines still running (the writer, the reader) hold their own reference to the
    // socket and check their scope before touching the channel again.
    _scope.end();
    dispose();
}

void ControlChannel::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    if (_readerRunning)
        _socket->cancelRead();
    auto queued = std::exchange(_writeQueue, {});
    for (auto &entry : queued)
        entry.done.complete(cancelledError());
    auto pending = std::exchange(_pendingAcks, {});
    for (auto &[sequence, done] : pending)
        done.complete(cancelledError());
}

async::OneShot<> ControlChannel::enqueue(QByteArray bytes)
{
    async::OneShot<> done;
    if (_disposed) {
        done.complete(cancelledError());
        return done;
    }
    _writeQueue.push_back({std::move(bytes), done});
    if (!_writing)
        _scope.spawn(pumpWrites(), "control writer");
    return done;
}

QCoro::Task<void> ControlChannel::send(QByteArray bytes)
{
    co_await enqueue(std::move(bytes));
}

// The one writer: sends the queue front to back, one write at a time.
QCoro::Task<void> ControlChannel::pumpWrites()
{
    const auto alive = _scope.ref(this);
    auto socket = _socket;
    _writing = true;
    while (alive && !_writeQueue.empty()) {
        QueuedWrite entry = std::move(_writeQueue.front());
        _writeQueue.pop_front();
        std::exception_ptr error;
        try {
            co_await socket->write(std::move(entry.bytes));
        } catch (...) {
            error = std::current_exception();
        }
        // Resumes the caller, which may issue more messages or drop the channel.
        entry.done.complete(error);
    }
    if (alive)
        _writing = false;
}

QCoro::Task<void> ControlChannel::injectKeyCode(KeyAction action, uint32_t keyCode,
                                                uint32_t repeat, uint32_t metaState)
{
    return send(encodeInjectKeyCode(action, keyCode, repeat, metaState));
}

QCoro::Task<void> ControlChannel::injectText(QString text)
{
    return send(encodeInjectText(text));
}

QCoro::Task<void> ControlChannel::injectTouch(TouchMessage message)
{
    return send(encodeInjectTouch(message));
}

QCoro::Task<void> ControlChannel::injectScroll(ScrollMessage message)
{
    return send(encodeInjectScroll(message));
}

QCoro::Task<void> ControlChannel::backOrScreenOn(KeyAction action)
{
    return send(encodeBackOrScreenOn(action));
}

QCoro::Task<void> ControlChannel::setScreenPowerMode(ScreenPowerMode mode)
{
    return send(encodeSetScreenPowerMode(mode));
}

QCoro::Task<void> ControlChannel::expandNotificationPanel()
{
    return send(encodeTypeOnly(ControlMessageType::ExpandNotificationPanel));
}

QCoro::Task<void> ControlChannel::expandSettingPanel()
{
    return send(encodeTypeOnly(ControlMessageType::ExpandSettingPanel));
}

QCoro::Task<void> ControlChannel::collapseNotificationPanel()
{
    return send(encodeTypeOnly(ControlMessageType::CollapseNotificationPanel));
}

QCoro::Task<void> ControlChannel::rotateDevice()
{
    return send(encodeTypeOnly(ControlMessageType::RotateDevice));
}

QCoro::Task<void> ControlChannel::getClipboard(CopyKey copyKey)
{
    return send(encodeGetClipboard(copyKey));
}

QCoro::Task<void> ControlChannel::setClipboard(uint64_t sequence, bool paste, QString content)
{
    const QByteArray bytes = encodeSetClipboard(sequence, paste, content);
    if (sequence == 0) {
        co_await enqueue(bytes);
        co_return;
    }
    async::OneShot<> acknowledged;
    if (!_disposed)
        _pendingAcks.emplace(sequence, acknowledged);
    async::OneShot<> written = enqueue(bytes);
    const auto alive = _scope.ref(this);
    try {
        co_await written;
    } catch (...) {
        if (alive)
            forgetPending(sequence, acknowledged);
        throw;
    }
    co_await acknowledged;
}

void ControlChannel::forgetPending(uint64_t sequence, const async::OneShot<> &done)
{
    auto [first, last] = _pendingAcks.equal_range(sequence);
    for (auto it = first; it != last; ++it) {
        if (it->second.sameAs(done)) {
            _pendingAcks.erase(it);
            return;
        }
    }
}

void ControlChannel::startReader()
{
    if (_readerRunning || _disposed)
        return;
    _readerRunning = true;
    _scope.spawn(readLoop(), "control reader");
}

QCoro::Task<void> ControlChannel::readLoop()
{
    const auto alive = _scope.ref(this);
    auto socket = _socket;
    QString error;
    try {
        while (true) {
            std::optional<QByteArray> chunk = co_await socket->read();
            if (!alive)
                co_return;
            if (!chunk || _disposed)
                break;
            for (const DeviceMessage &message : _parser.feed(*chunk)) {
                handle(message);
                if (!alive)
                    co_return;
            }
            if (_parser.failed()) {
                error = _parser.error();
                socket->cancelRead();
                break;
            }
        }
    } catch (const std::exception &) {
        // A failed read ends the reader like a closed socket does: without a report.
        if (!alive)
            co_return;
    }
    endReader(error);
}

void ControlChannel::endReader(const QString &error)
{
    _readerRunning = false;
    if (!error.isEmpty())
        qCDebug(lcControl).noquote() << "Device message reader stopped:" << error;
    Q_EMIT readerEnded(error);
}

void ControlChannel::handle(const DeviceMessage &message)
{
    if (message.type == DeviceMessageType::AckClipboard) {
        auto [first, last] = _pendingAcks.equal_range(message.sequence);
        std::vector<async::OneShot<>> done;
        for (auto it = first; it != last; ++it)
            done.push_back(it->second);
        _pendingAcks.erase(first, last);
        for (auto &d : done)
            d.complete();
        return;
    }
    if (message.dropped) {
        qCWarning(lcControl).noquote()
            << "Device clipboard text too long, skipped:" << message.droppedBytes << "bytes";
        return;
    }
    if (int(_deviceClipboard.size()) >= MaxDeviceClipboardTexts)
        _deviceClipboard.pop_front();
    _deviceClipboard.push_back(message.text);
    Q_EMIT deviceClipboardTextReceived(message.text);
}

QStringList ControlChannel::deviceClipboardTexts() const
{
    return QStringList(_deviceClipboard.begin(), _deviceClipboard.end());
}

QString ControlChannel::takeDeviceClipboardText()
{
    if (_deviceClipboard.empty())
        return {};
    QString text = std::move(_deviceClipboard.front());
    _deviceClipboard.pop_front();
    return text;
}

} // namespace vexmira::control
