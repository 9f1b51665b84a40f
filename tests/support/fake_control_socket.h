#pragma once
// An in-memory control socket: records each write, and serves reads from bytes a test pushes.

#include "core/async/one_shot.h"
#include "control/control_socket.h"
#include "core/error.h"

#include <QList>

#include <deque>

namespace vexmira::control::test {

class FakeControlSocket : public ControlSocket {
public:
    QList<QByteArray> written;
    bool holdWrites = false; // writes complete only on releaseWrites()
    int failWrites = 0;      // the next n writes fail
    int cancelReadCalls = 0;

    QCoro::Task<void> write(QByteArray bytes) override
    {
        if (failWrites > 0) {
            --failWrites;
            throw Error(QStringLiteral("write failed"), ErrorKind::NetworkError);
        }
        written.append(bytes);
        if (holdWrites) {
            async::OneShot<> done;
            _heldWrites.push_back(done);
            co_await done;
        }
    }

    // Completes every write held so far, in order.
    void releaseWrites()
    {
        auto held = std::exchange(_heldWrites, {});
        for (auto &h : held)
            h.complete();
    }
    int heldWrites() const { return int(_heldWrites.size()); }

    QCoro::Task<std::optional<QByteArray>> read() override
    {
        while (_incoming.empty() && !_ended) {
            async::OneShot<> ready;
            _readWaiter = ready;
            co_await ready;
        }
        if (_incoming.empty())
            co_return std::nullopt;
        Incoming next = std::move(_incoming.front());
        _incoming.pop_front();
        if (next.fail)
            throw Error(QStringLiteral("read failed"), ErrorKind::NetworkError);
        co_return next.bytes;
    }

    void push(QByteArray bytes) { add({std::move(bytes), false}); }
    void pushFailure() { add({{}, true}); }
    void endReads()
    {
        _ended = true;
        wake();
    }
    void cancelRead() override
    {
        ++cancelReadCalls;
        _incoming.clear();
        endReads();
    }

private:
    struct Incoming {
        QByteArray bytes;
        bool fail = false;
    };
    void add(Incoming in)
    {
        _incoming.push_back(std::move(in));
        wake();
    }
    void wake() { std::exchange(_readWaiter, async::OneShot<>()).complete(); }

    std::deque<Incoming> _incoming;
    bool _ended = false;
    async::OneShot<> _readWaiter;
    std::deque<async::OneShot<>> _heldWrites;
};

} // namespace vexmira::control::test
