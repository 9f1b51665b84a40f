#pragma once

#ifndef Q_MOC_RUN // moc parses as C++17 and cannot read <coroutine>
#include "core/async/one_shot.h"
#include "core/async/scope.h"
#endif
#include "control/control_socket.h"
#include "control/control_types.h"
#include "control/device_message_parser.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <unordered_map>

namespace vexmira::control {

// The control socket of one mirroring session: writes control messages and reads the phone's
// device messages. Main thread only.
//
// Every operation builds exactly one message and writes it with one write. Operations take
// effect in call order: the message is queued when the operation is called, and one writer
// sends the queue front to back, so callers may issue the next message without waiting. An
// operation completes when the socket has taken its bytes and fails with the socket's
// vexmira::Error when that write fails; the channel stays usable for later writes. After
// dispose() (or destruction) operations fail with an Error of kind Cancelled.
class ControlChannel : public QObject {
    Q_OBJECT
public:
    // Unread device clipboard texts kept; the oldest goes when a new one arrives.
    static constexpr int MaxDeviceClipboardTexts = 8;

    explicit ControlChannel(std::shared_ptr<ControlSocket> socket, QObject *parent = nullptr);
    ~ControlChannel() override;

    QCoro::Task<void> injectKeyCode(KeyAction action, uint32_t keyCode, uint32_t repeat,
                                    uint32_t metaState);
    QCoro::Task<void> injectText(QString text);
    QCoro::Task<void> injectTouch(TouchMessage message);
    QCoro::Task<void> injectScroll(ScrollMessage message);
    QCoro::Task<void> backOrScreenOn(KeyAction action);
    QCoro::Task<void> setScreenPowerMode(ScreenPowerMode mode);
    QCoro::Task<void> expandNotificationPanel();
    QCoro::Task<void> expandSettingPanel();
    QCoro::Task<void> collapseNotificationPanel();
    QCoro::Task<void> rotateDevice();
    // Asks the phone for its clipboard after pressing `copyKey`; the answer arrives as a
    // device clipboard text (deviceClipboardTextReceived) like any other.
    QCoro::Task<void> getClipboard(CopyKey copyKey);

    // Sets the phone's clipboard, and pastes it into the focused field when `paste` is set.
    // Sequence 0 completes with the write. Any other sequence is entered in the pending table
    // first and completes when the phone acknowledges it (it stays pending if the reader ends
    // first, until dispose() fails it with Cancelled).
    QCoro::Task<void> setClipboard(uint64_t sequence, bool paste, QString content);

    // Starts the loop that reads device messages. Call once, after construction. The loop ends
    // when the socket's readable side ends, a read fails, or an unknown message type arrives
    // (then the readable side is cancelled); writing goes on in every case.
    void startReader();
    bool isReaderRunning() const { return _readerRunning; }

    // The phone's clipboard texts not taken yet, oldest first.
    QStringList deviceClipboardTexts() const;
    // Removes and returns the oldest unread text; empty when there is none.
    QString takeDeviceClipboardText();
    // Set-clipboard requests waiting for their acknowledgement.
    int pendingAcknowledgements() const { return int(_pendingAcks.size()); }

    // Stops the reader, fails queued writes and pending acknowledgements with Cancelled. The
    // socket itself belongs to whoever opened it and stays open. Idempotent.
    void dispose();

Q_SIGNALS:
    void deviceClipboardTextReceived(const QString &text);
    // The reader ended; `error` is empty for a normal end, else the reason.
    void readerEnded(const QString &error);

private:
    struct QueuedWrite {
        QByteArray bytes;
        async::OneShot<> done;
    };

    QCoro::Task<void> send(QByteArray bytes);
    async::OneShot<> enqueue(QByteArray bytes);
    QCoro::Task<void> pumpWrites();
    QCoro::Task<void> readLoop();
    void handle(const DeviceMessage &message);
    void forgetPending(uint64_t sequence, const async::OneShot<> &done);
    void endReader(const QString &error);

    std::shared_ptr<ControlSocket> _socket;
    async::Scope _scope; // the writer and the reader; ended by the destructor
    std::deque<QueuedWrite> _writeQueue;
    bool _writing = false;
    bool _disposed = false;
    bool _readerRunning = false;
    std::unordered_multimap<uint64_t, async::OneShot<>> _pendingAcks;
    std::deque<QString> _deviceClipboard;
    DeviceMessageParser _parser;
};

} // namespace vexmira::control
