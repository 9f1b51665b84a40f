// Puts its argument on the X clipboard and keeps serving it until terminated: X11 clipboard
// contents live only as long as their owner. Prints "ready" once the text is set.
//
// With --watch instead of a text it owns nothing and counts the clipboard's new owners (every
// time a program takes the clipboard, even with the same text): "changed N" as they come,
// and on the line "count" on its input, "count N" once it has read every change the X server
// announced before (a round trip to the clipboard's owner first).
#include <QClipboard>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TEXT | --watch\n", argv[0]);
        return 2;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (QByteArray(argv[1]) == "--watch") {
        int changes = 0;
        QObject::connect(clipboard, &QClipboard::changed, [&](QClipboard::Mode mode) {
            if (mode != QClipboard::Clipboard)
                return;
            std::printf("changed %d\n", ++changes);
            std::fflush(stdout);
        });
        QSocketNotifier input(0, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char line[64] = {};
            if (!std::fgets(line, sizeof line, stdin)) {
                input.setEnabled(false);
                return;
            }
            (void)clipboard->text(); // a round trip: the changes before it are in the queue now
            QCoreApplication::processEvents();
            std::printf("count %d\n", changes);
            std::fflush(stdout);
        });
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
    const QString text = QString::fromUtf8(argv[1]);
    clipboard->setText(text);
    // The text is announced only once the X server has made this program the owner.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (clipboard->ownsClipboard()) {
            std::printf("ready\n");
            std::fflush(stdout);
            poll.stop();
        }
    });
    poll.start(20);
    return app.exec();
}
