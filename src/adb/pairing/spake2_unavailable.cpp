// SPAKE2 in a build without libsodium (a Windows SDK that lacks it): every message is empty,
// which the pairing exchange refuses, and isAvailable() says so up front.
#include "adb/pairing/spake2.h"

namespace vexmira::adb {

bool Spake2::isAvailable()
{
    return false;
}

Spake2::Spake2(Role role, QByteArray myName, QByteArray theirName)
    : _role(role), _myName(std::move(myName)), _theirName(std::move(theirName))
{
}

Spake2::~Spake2() = default;

QByteArray Spake2::generateMessage(const QByteArray &)
{
    return {};
}

QByteArray Spake2::processMessage(const QByteArray &)
{
    return {};
}

} // namespace vexmira::adb
