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
