#pragma once
// The phone's end of a loopback link, driven step by step from a test body.

#include "adb/adb_connection.h"
#include "adb/loopback_link.h"
#include "support/run_task.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vexmira::adb::test {

inline QByteArray le32(uint32_t v)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian<uint32_t>(v, out.data());
    return out;
}

inline uint32_t readLe32(const QByteArray &b, qsizetype at = 0)
{
    return qFromLittleEndian<uint32_t>(b.constData() + at);
}

// Starts a coroutine now and lets the test wait for it later. (QCoro::waitFor never
// returns when the task fails, so results are taken from the finished task directly.)
template<typename T>
class Pending {
public:
    explicit Pending(QCoro::Task<T> &&t) : _task(std::move(t)) {}
    bool ready() const { return _task.isReady(); }
    // Runs the event loop until the task finishes (generous limit) and returns its result
    // or throws its failure.
    T get()
    {
        if (!vexmira::test::spinUntil([this] { return _task.isReady(); }, std::chrono::seconds(30)))
            throw std::runtime_error("task did not finish");
        std::exception_ptr failure;
        if constexpr (std::is_void_v<T>) {
            take(_task, failure);
            if (failure)
                std::rethrow_exception(failure);
        } else {
            std::optional<T> out;
            take(_task, out, failure);
            if (failure)
                std::rethrow_exception(failure);
            return std::move(*out);
        }
    }

private:
    // The task is finished, so these complete before they return.
    static QCoro::Task<void> take(QCoro::Task<void> &t, std::exception_ptr &failure)
    {
        try {
            co_await t;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    template<typename U>
    static QCoro::Task<void> take(QCoro::Task<U> &t, std::optional<U> &out, std::exception_ptr &failure)
    {
        try {
            out.emplace(co_await t);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    QCoro::Task<T> _task;
};

template<typename T>
Pending<T> start(QCoro::Task<T> &&t)
{
    return Pending<T>(std::move(t));
}

// Lets every queued event run; the loopback link delivers through the event loop, so
// afterwards each packet sent so far has arrived.
inline void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class ScriptedPhone {
public:
    ScriptedPhone()
    {
        auto [host, phone] = LoopbackLink::createPair(QStringLiteral("phone-1"),
                                                      QStringLiteral("host"));
        hostLink = host;
        phoneLink = phone;
    }

    // The next packet the host sent. Fails the test when none comes.
    AdbPacket next()
    {
        if (!_read)
            _read = std::make_unique<Pending<std::optional<AdbPacket>>>(phoneLink->readPacket());
        auto p = _read->get();
        _read.reset();
        EXPECT_TRUE(p.has_value()) << "host link ended";
        return p.value_or(AdbPacket{});
    }

    // True when the host has sent nothing more once every queued event has run.
    bool quiet()
    {
        if (!_read)
            _read = std::make_unique<Pending<std::optional<AdbPacket>>>(phoneLink->readPacket());
        settle();
        return !_read->ready();
    }

    // True when the host's side of the link has ended (and sent nothing before).
    bool ended()
    {
        if (!_read)
            _read = std::make_unique<Pending<std::optional<AdbPacket>>>(phoneLink->readPacket());
        settle();
        if (!_read->ready())
            return false;
        auto p = _read->get();
        _read.reset();
        return !p.has_value();
    }

    void send(AdbCommand command, uint32_t arg0, uint32_t arg1, QByteArray payload = {},
              bool checksum = false)
    {
        start(phoneLink->writePacket(AdbPacket::make(command, arg0, arg1, std::move(payload),
                                                     checksum)))
            .get();
    }

    // The host's OPEN for `service`; answered with OKAY from `remoteId`.
    uint32_t acceptOpen(const QString &service, uint32_t remoteId, QByteArray okayPayload = {})
    {
        AdbPacket open = next();
        EXPECT_TRUE(open.is(AdbCommand::Open));
        EXPECT_EQ(QString::fromUtf8(open.payload), service);
        send(AdbCommand::Okay, remoteId, open.arg0, std::move(okayPayload));
        return open.arg0;
    }

    std::shared_ptr<LoopbackLink> hostLink;
    std::shared_ptr<LoopbackLink> phoneLink;

private:
    std::unique_ptr<Pending<std::optional<AdbPacket>>> _read; // one read at a time
};

} // namespace vexmira::adb::test
