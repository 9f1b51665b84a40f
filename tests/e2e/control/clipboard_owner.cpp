// Puts its argument on the X clipboard and keeps serving it until terminated: X11 clipboard
// contents live only as long as their owner. Prints "ready" once the text is set.
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TEXT\n", argv[0]);
        return 2;
    }
    const QString text = QString::fromUtf8(argv[1]);
    QGuiApplication::clipboard()->setText(text);
    // The text is announced only once the X server has made this program the owner.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QGuiApplication::clipboard()->ownsClipboard()) {
            std::printf("ready\n");
            std::fflush(stdout);
            poll.stop();
        }
    });
    poll.start(20);
    return app.exec();
}
