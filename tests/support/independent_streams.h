#pragma once
// Streams of one connection that must not hold each other back: one never read, one read
// slowly, one read at once. Shared by the tests over TCP, emulated USB and the real daemon.

#include "adb/adb_device.h"
#include "adb/adb_stream.h"
#include "adb/sync_channel.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace vexmira::adb::test {

// Bytes that differ from chunk to chunk, so a lost, doubled or reordered chunk shows.
inline QByteArray numberedBytes(qsizetype size)
{
    QByteArray out;
    out.reserve(size + 16);
    for (int i = 0; out.size() < size; ++i)
        out += QByteArray::number(i) + '\n';
    out.truncate(size);
    return out;
}

inline QCoro::Task<QByteArray> readToEnd(AdbStreamPtr stream, QByteArray head = {})
{
    while (std::optional<QByteArray> chunk = co_await stream->read())
        head += *chunk;
    co_return head;
}

// `folder`: a writable folder on the phone. Several times the maximum payload, so that
// each stream has chunks waiting behind the one it may read ahead.
inline void expectStreamsIndependent(AdbDevice &device, const QString &folder)
{
    using vexmira::test::runTask;
    const QByteArray content = numberedBytes(qsizetype(device.maxPayloadSize()) * 5 + 1234);
    const QString path = folder + QStringLiteral("/independent-streams.txt");
    {
        auto sync = runTask(device.sync());
        SyncWriteOptions options;
        options.filename = path;
        options.file = SyncWriteOptions::fromBytes(content);
        runTask(sync->write(std::move(options)));
        sync->dispose();
    }
    const QString cat = QStringLiteral("exec:cat ") + path;
    AdbStreamPtr never = runTask(device.createSocket(cat));
    AdbStreamPtr slow = runTask(device.createSocket(cat));
    AdbStreamPtr fast = runTask(device.createSocket(cat));

    const std::optional<QByteArray> slowHead = runTask(slow->read());
    ASSERT_TRUE(slowHead);
    // The fast reader gets everything while the other two hold what they were sent.
    EXPECT_EQ(runTask(readToEnd(fast)), content);
    EXPECT_EQ(runTask(readToEnd(slow, *slowHead)), content);

    // A stream nobody reads ends cleanly when closed, and the connection goes on.
    never->close();
    EXPECT_EQ(runTask(device.subprocess().spawnAndWait({QStringLiteral("echo"), QStringLiteral("still here")}))
                  .stdoutText,
              QStringLiteral("still here\n"));
}

} // namespace vexmira::adb::test
