#include "shell_process.h"

#include "daemon_stream.h"

#include <QPointer>
#include <QTimer>
#include <QtEndian>

namespace vexmira::phonesim {

namespace {
// Bounds one shell packet's data: real hosts send at most a few KiB per packet.
constexpr uint32_t MaxShellPacket = 1024 * 1024;
} // namespace

ShellProcess::ShellProcess(std::shared_ptr<DaemonStream> stream, bool shellProtocol)
    : _stream(std::move(stream)), _shellProtocol(shellProtocol)
{
    connect(_stream.get(), &DaemonStream::closed, this, &ShellProcess::kill);
}

ShellProcess::~ShellProcess()
{
    _killed = true;
    _inputWaiters.wakeAll();
}

void ShellProcess::start()
{
    _scope.spawn(inputLoop(), "shell input");
}

void ShellProcess::kill()
{
    if (_killed)
        return;
    _killed = true;
    _inputWaiters.wakeAll();
    Q_EMIT killed();
}

QCoro::Task<void> ShellProcess::inputLoop()
{
    const auto self = _scope.ref(this);
    auto stream = _stream;
    if (!_shellProtocol) {
        while (std::optional<QByteArray> chunk = co_await stream->read()) {
            if (!self)
                co_return;
            self->_input.push_back(std::move(*chunk));
            self->_inputWaiters.wakeAll();
        }
    } else {
        while (true) {
            auto header = co_await stream->readExactly(5);
            if (!self || !header)
                break;
            const auto id = ShellPacketId(uint8_t(header->at(0)));
            const uint32_t length = qFromLittleEndian<uint32_t>(header->constData() + 1);
            if (length > MaxShellPacket) {
                stream->close();
                break;
            }
            auto data = co_await stream->readExactly(length);
            if (!self || !data)
                break;
            if (id == ShellPacketId::Stdin && !data->isEmpty()) {
                self->_input.push_back(std::move(*data));
            } else if (id == ShellPacketId::CloseStdin) {
                self->_inputEnded = true;
            }
            self->_inputWaiters.wakeAll();
        }
    }
    if (self) {
        self->_inputEnded = true;
        self->_inputWaiters.wakeAll();
    }
}

QCoro::Task<std::optional<QByteArray>> ShellProcess::readIn()
{
    while (_input.empty() && !_inputEnded && !_killed)
        co_await _inputWaiters.wait();
    if (_input.empty())
        co_return std::nullopt;
    QByteArray chunk = std::move(_input.front());
    _input.pop_front();
    co_return chunk;
}

QCoro::Task<bool> ShellProcess::sleep(int ms)
{
    bool fired = false;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [this, &fired] {
        fired = true;
        _inputWaiters.wakeAll();
    });
    timer.start(ms);
    while (!fired && !_killed)
        co_await _inputWaiters.wait();
    co_return !_killed;
}

QCoro::Task<void> ShellProcess::writePacket(ShellPacketId id, QByteArray data)
{
    QByteArray packet(5, Qt::Uninitialized);
    packet[0] = char(id);
    qToLittleEndian<uint32_t>(uint32_t(data.size()), packet.data() + 1);
    packet += data;
    co_await _stream->write(std::move(packet));
}

QCoro::Task<void> ShellProcess::writeOut(QByteArray bytes)
{
    if (_killed || bytes.isEmpty())
        co_return;
    if (_shellProtocol)
        co_await writePacket(ShellPacketId::Stdout, std::move(bytes));
    else
        co_await _stream->write(std::move(bytes));
}

QCoro::Task<void> ShellProcess::writeErr(QByteArray bytes)
{
    if (_killed || bytes.isEmpty())
        co_return;
    if (_shellProtocol)
        co_await writePacket(ShellPacketId::Stderr, std::move(bytes));
    else
        co_await _stream->write(std::move(bytes)); // one channel: stderr joins stdout
}

QCoro::Task<void> ShellProcess::exit(int status)
{
    if (_exited)
        co_return;
    _exited = true;
    auto stream = _stream;
    if (_shellProtocol && !_killed) {
        auto code = QByteArray(1, char(status & 0xFF));
        co_await writePacket(ShellPacketId::Exit, std::move(code));
    }
    stream->close();
}

} // namespace vexmira::phonesim
