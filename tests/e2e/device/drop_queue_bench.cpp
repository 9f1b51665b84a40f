// Bench helper for bench/drop_memory.sh (not a test): the device view's drop queue sends one
// file to a phone over ADB/TCP as a drop would, while this process's resident memory is
// sampled every 10 ms.
//   drop_queue_bench HOST:PORT FILE
// Prints "seconds rss_before_kB rss_peak_kB state" once the queue is idle; state is the
// entry's final state (Done when the file arrived).
#include "adb/adb_connection.h"
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/tcp/tcp_link.h"
#include "core/error.h"
#include "ui/device/file_transfer_queue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaEnum>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include <cstdio>
#include <memory>

using namespace vexmira;

namespace {

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

QCoro::Task<int> run(QString address, QString path)
{
    try {
        std::shared_ptr<adb::TcpLink> link = co_await adb::TcpLink::connectTo(address);
        adb::AdbKeyStore keys;
        auto device = std::make_shared<adb::AdbDevice>(co_await adb::authenticate(link, keys, adb::AuthenticateOptions()));
        ui::FileTransferQueue queue;
        queue.setDevice(device.get());
        queue.setSessionRunning(true);
        const qint64 before = residentKb();
        qint64 peak = before;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKb()); });
        sampler.start(10);
        QElapsedTimer clock;
        clock.start();
        if (queue.drop({QUrl::fromLocalFile(path)}) != 1) {
            std::fprintf(stderr, "drop_queue_bench: nothing queued: %s\n", qPrintable(queue.notice()));
            co_return 1;
        }
        while (queue.busy())
            co_await qCoro(&queue, &ui::FileTransferQueue::busyChanged);
        const double seconds = double(clock.elapsed()) / 1000;
        peak = std::max(peak, residentKb());
        const QVariant state = queue.data(queue.index(0), ui::FileTransferQueue::StateRole);
        std::printf("%.3f %lld %lld %s\n", seconds, before, peak,
                    QMetaEnum::fromType<ui::FileTransferQueue::State>().valueToKey(state.toInt()));
        co_return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "drop_queue_bench: %s\n", qPrintable(errorText(e)));
        co_return 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: drop_queue_bench HOST:PORT FILE\n");
        return 2;
    }
    int status = 1;
    QTimer::singleShot(0, &app, [&] {
        run(args[0], args[1]).then([&](int code) {
            status = code;
            app.quit();
        });
    });
    app.exec();
    return status;
}
