#include "core/error.h"

#include <gtest/gtest.h>

#include <stdexcept>

using vexmira::Error;
using vexmira::ErrorKind;

TEST(Error, CarriesMessageAndKindThroughStdException)
{
    try {
        throw Error(QStringLiteral("设备连接失败"), ErrorKind::NetworkError);
    } catch (const std::exception &e) {
        EXPECT_EQ(vexmira::errorText(e), QStringLiteral("设备连接失败"));
        EXPECT_STREQ(e.what(), "设备连接失败");
        EXPECT_EQ(dynamic_cast<const Error &>(e).kind(), ErrorKind::NetworkError);
    }
    EXPECT_EQ(vexmira::errorText(std::runtime_error("plain")), QStringLiteral("plain"));
}

#include "core/local_storage.h"

#include <QFile>
#include <QTemporaryDir>

TEST(LocalStorage, PersistsOwnerOnlyAndSurvivesDamagedFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/store.json"));
    {
        vexmira::LocalStorage s(path);
        EXPECT_FALSE(s.getItem(QStringLiteral("vexmira:hotkeys")).has_value());
        ASSERT_TRUE(s.setItem(QStringLiteral("vexmira:hotkeys"), QStringLiteral("{\"a\":1}")));
    }
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_EQ(vexmira::LocalStorage(path).getItem(QStringLiteral("vexmira:hotkeys")),
              QStringLiteral("{\"a\":1}"));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{not json");
    f.close();
    vexmira::LocalStorage damaged(path);
    EXPECT_FALSE(damaged.getItem(QStringLiteral("vexmira:hotkeys")).has_value());
    EXPECT_TRUE(damaged.setItem(QStringLiteral("k"), QStringLiteral("v")));
    // The damaged bytes are kept beside the new file, and told of once.
    QFile kept(path + QStringLiteral(".bak"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "{not json");
    EXPECT_EQ(damaged.takeDamagedCopy(), path + QStringLiteral(".bak"));
    EXPECT_EQ(damaged.takeDamagedCopy(), std::nullopt);
    EXPECT_EQ(vexmira::LocalStorage(path).getItem(QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_EQ(vexmira::LocalStorage(path).takeDamagedCopy(), std::nullopt) << "the new file is sound";
}

#include "core/regular_file.h"

#include <QDir>

#include <sys/stat.h>

// Only a regular file opens, and nothing waits: a FIFO without a writer, a device, a link to a
// device and a folder are refused at once; a link to a regular file is that file.
TEST(RegularFile, OpensOnlyRegularFilesWithoutWaiting)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain.txt");
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bytes");
    }
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir.filePath("zero")));
    ASSERT_TRUE(QFile::link(plain, dir.filePath("link")));
    ASSERT_TRUE(QDir().mkdir(dir.filePath("folder")));
    const struct {
        const char *name;
        bool opens;
    } cases[] = {{"plain.txt", true}, {"link", true},       {"fifo", false},
                 {"zero", false},     {"folder", false},    {"missing", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const std::unique_ptr<QFile> file = vexmira::openRegularFile(dir.filePath(c.name), error);
        EXPECT_EQ(file != nullptr, c.opens) << error.toStdString();
        if (file)
            EXPECT_EQ(file->readAll(), "bytes");
        else
            EXPECT_FALSE(error.isEmpty());
    }
    QString error;
    EXPECT_FALSE(vexmira::openRegularFile(QStringLiteral("/dev/zero"), error));
}
