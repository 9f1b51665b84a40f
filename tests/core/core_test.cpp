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
