#include "core/error.h"
#include "mirror/recording/matroska_writer.h"

#include <QBuffer>
#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::recording;

namespace {

const QByteArray Frame = QByteArray::fromHex("0000000265aa");

TEST(MatroskaWriter, RefusesTimestampsThatGoBackWithoutWritingThem)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::ReadWrite);
    MatroskaWriter writer(&out);
    writer.begin(64, 48, QByteArray::fromHex("0142c00affe1"));
    writer.writeBlock(Frame, 0, true);
    writer.writeBlock(Frame, 40000, false);
    writer.writeBlock(Frame, 40000, false); // the same time again is accepted
    EXPECT_THROW(writer.writeBlock(Frame, 39999, false), Error);
    EXPECT_THROW(writer.writeBlock(Frame, -1, false), Error);
    EXPECT_EQ(writer.blockCount(), 3);
}

TEST(MatroskaWriter, CodecPrivateMustFitItsRoom)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::ReadWrite);
    MatroskaWriter writer(&out);
    writer.begin(64, 48, {});
    const qsizetype size = bytes.size();
    const int room = MatroskaWriter::CodecPrivateRoom - 13;
    writer.setCodecPrivate(QByteArray(room, 'x'));
    EXPECT_EQ(bytes.size(), size) << "rewritten in place";
    EXPECT_THROW(writer.setCodecPrivate(QByteArray(room + 1, 'x')), Error);
}

} // namespace
