// render-icon SVG PNG SIZE
// Renders an SVG icon to a square PNG of SIZE pixels with the build machine's own Qt SVG image
// plugin (the renderer the Linux program uses), for a target Qt that has no SVG support.
// Exits non-zero, naming the file, when the SVG cannot be read or the PNG not written.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: render-icon SVG PNG SIZE\n");
        return 2;
    }
    const int size = QByteArray(argv[3]).toInt();
    QImageReader reader(QString::fromLocal8Bit(argv[1]), "svg");
    QSize target = reader.size();
    if (size <= 0 || !target.isValid()) {
        std::fprintf(stderr, "render-icon: %s: %s\n", argv[1], qPrintable(reader.errorString()));
        return 1;
    }
    // The longer side becomes SIZE; the icon keeps its proportions.
    target.scale(size, size, Qt::KeepAspectRatio);
    reader.setScaledSize(target);
    const QImage image = reader.read();
    if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "render-icon: %s -> %s: %s\n", argv[1], argv[2],
                     qPrintable(reader.errorString()));
        return 1;
    }
    return 0;
}
