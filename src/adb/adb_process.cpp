#include "adb/adb_process.h"

#include "adb/adb_stream_reader.h"
#include "core/async/wait_queue.h"
#include "core/error.h"

#include <QtEndian>

#include <deque>

namespace vexmira::adb {

namespace {

// Shell protocol v2 packet ids.
enum ShellId : uint8_t { Stdin = 0, Stdout = 1, Stderr = 2, Exit = 3, CloseStdin = 4, WindowSizeChange = 5 };

// Far above what a daemon puts in one packet; a larger length is a broken stream.
constexpr uint32_t MaxShellPacket = 16 * 1024 * 1024;
// Output kept for a reader that is behind before the command is held back.
constexpr qsizetype MaxBufferedOutput = 1024 * 1024;

QByteArray shellPacket(uint8_t id, const QByteArray &data)
{
    QByteArray out(5, Qt::Uninitialized);
    out[0] = char(id);
    qToLittleEndian<uint32_t>(uint32_t(data.size()), out.data() + 1);
    return out + data;
}

} // namespace

struct AdbProcess::State {
    struct Output {
        std::deque<QByteArray> chunks;
        qsizetype bytes = 0;
        bool ended = false;
        async::WaitQueue changed;
    };
    Output out;
    Output err;
    bool finished = false;
    std::optional<int> exitCode;
    QString error;
    bool killed = false;
    async::WaitQueue exitChanged;

    QCoro::Task<void> deliver(Output &o, QByteArray data)
    {
        while (o.bytes >= MaxBufferedOutput && !killed)
            co_await o.changed.wait();
        if (killed)
            co_return;
        o.bytes += data.size();
        o.chunks.push_back(std::move(data));
        o.changed.wakeAll();
    }

    void end(std::optional<int> code, const QString &failure)
    {
        if (!finished) {
            finished = true;
            exitCode = code;
            error = failure;
        }
        out.ended = err.ended = true;
        out.changed.wakeAll();
        err.changed.wakeAll();
        exitChanged.wakeAll();
    }
};

namespace {

QCoro::Task<std::optional<QByteArray>> take([[maybe_unused]] std::shared_ptr<AdbProcess::State> keepAlive,
                                            AdbProcess::State::Output &o)
{
    while (o.chunks.empty() && !o.ended)
        co_await o.changed.wait();
    if (o.chunks.empty())
        co_return std::nullopt;
    QByteArray chunk = std::move(o.chunks.front());
    o.chunks.pop_front();
    o.bytes -= chunk.size();
    o.changed.wakeAll();
    co_return chunk;
}

QCoro::Task<void> pumpExec(std::shared_ptr<AdbProcess::State> s, AdbStreamPtr stream)
{
    while (std::optional<QByteArray> chunk = co_await stream->read())
        co_await s->deliver(s->out, std::move(*chunk));
    s->end(0, {});
}

QCoro::Task<void> pumpShell(std::shared_ptr<AdbProcess::State> s, AdbStreamPtr stream)
{
    AdbStreamReader reader(stream);
    try {
        for (;;) {
            std::optional<QByteArray> header = co_await reader.tryReadExactly(5);
            if (!header)
                break;
            const auto id = uint8_t(header->at(0));
            const uint32_t length = qFromLittleEndian<uint32_t>(header->constData() + 1);
            if (length > MaxShellPacket)
                throw Error(QStringLiteral("Invalid shell packet length: %1").arg(length));
            // The data is passed on piece by piece as it arrives: what is held never depends
            // on the length the phone announced.
            std::optional<int> exitByte;
            for (uint32_t left = length; left > 0;) {
                auto piece = co_await reader.readSome(left);
                if (!piece)
                    throw Error(QStringLiteral("Stream ended before %1 bytes could be read").arg(length),
                                ErrorKind::NetworkError);
                if (piece->isEmpty())
                    continue; // an empty WRTE
                if (id == Exit && !exitByte)
                    exitByte = int(uint8_t(piece->at(0)));
                left -= uint32_t(piece->size());
                if (id == Stdout)
                    co_await s->deliver(s->out, std::move(*piece));
                else if (id == Stderr)
                    co_await s->deliver(s->err, std::move(*piece));
            }
            if (id == Exit && !s->finished) {
                s->finished = true;
                s->exitCode = exitByte.value_or(0);
                s->exitChanged.wakeAll();
            }
        }
        s->end(std::nullopt, QStringLiteral("Socket ended without exit message"));
    } catch (const std::exception &e) {
        // A broken stream of packets: nothing further can be trusted.
        stream->close();
        s->end(std::nullopt, errorText(e));
    }
}

} // namespace

std::shared_ptr<AdbProcess> AdbProcess::start(AdbStreamPtr stream, AdbSubprocessProtocol protocol)
{
    std::shared_ptr<AdbProcess> p(new AdbProcess(std::move(stream), protocol));
    if (protocol == AdbSubprocessProtocol::ShellV2)
        p->_scope.spawn(pumpShell(p->_state, p->_stream), "shell protocol reader");
    else
        p->_scope.spawn(pumpExec(p->_state, p->_stream), "process reader");
    return p;
}

AdbProcess::AdbProcess(AdbStreamPtr stream, AdbSubprocessProtocol protocol)
    : _stream(std::move(stream)), _protocol(protocol), _state(std::make_shared<State>())
{
}

AdbProcess::~AdbProcess()
{
    kill();
}

QCoro::Task<std::optional<QByteArray>> AdbProcess::readStdout()
{
    return take(_state, _state->out);
}

QCoro::Task<std::optional<QByteArray>> AdbProcess::readStderr()
{
    return take(_state, _state->err);
}

QCoro::Task<void> AdbProcess::writeStdin(QByteArray data)
{
    auto stream = _stream;
    if (_protocol == AdbSubprocessProtocol::ShellV2)
        co_await stream->write(shellPacket(Stdin, data));
    else
        co_await stream->write(std::move(data));
}

QCoro::Task<void> AdbProcess::resize(int columns, int rows)
{
    if (_protocol != AdbSubprocessProtocol::ShellV2)
        co_return;
    auto stream = _stream;
    QByteArray text = QStringLiteral("%1x%2,0x0").arg(columns).arg(rows).toUtf8();
    text.append('\0');
    co_await stream->write(shellPacket(WindowSizeChange, text));
}

QCoro::Task<int> AdbProcess::exit()
{
    auto s = _state;
    while (!s->finished)
        co_await s->exitChanged.wait();
    if (!s->exitCode)
        throw Error(s->error);
    co_return *s->exitCode;
}

void AdbProcess::kill()
{
    _state->killed = true;
    _state->out.changed.wakeAll();
    _state->err.changed.wakeAll();
    if (!_stream->isClosed())
        _stream->close();
}

} // namespace vexmira::adb
