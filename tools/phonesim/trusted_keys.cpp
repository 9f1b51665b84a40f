#include "trusted_keys.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>

namespace vexmira::phonesim {

TrustedKeys::TrustedKeys(QString filePath) : _filePath(std::move(filePath))
{
    if (_filePath.isEmpty())
        return;
    QFile file(_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(64 * 1024).trimmed();
        if (auto key = AdbPublicKey::parse(line))
            _keys.push_back(*key);
    }
}

bool TrustedKeys::verifies(const QByteArray &token, const QByteArray &signature) const
{
    for (const auto &key : _keys) {
        if (key.verifies(token, signature))
            return true;
    }
    return false;
}

bool TrustedKeys::trustsRsa(const QByteArray &modulusBigEndian, uint32_t exponent) const
{
    for (const auto &key : _keys) {
        if (key.exponent() == exponent && key.modulusBigEndian() == modulusBigEndian)
            return true;
    }
    return false;
}

bool TrustedKeys::add(const AdbPublicKey &key)
{
    for (const auto &known : _keys) {
        if (known.base64() == key.base64())
            return true;
    }
    _keys.push_back(key);
    if (_filePath.isEmpty())
        return true;
    QDir().mkpath(QFileInfo(_filePath).absolutePath());
    QFile file(_filePath);
    if (!file.open(QIODevice::Append))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray line = key.base64();
    if (!key.name().isEmpty())
        line += ' ' + key.name().simplified().toUtf8();
    line += '\n';
    return file.write(line) == line.size();
}

bool TrustedKeys::revokeAll()
{
    _keys.clear();
    if (_filePath.isEmpty() || !QFileInfo::exists(_filePath))
        return true;
    QFile file(_filePath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

} // namespace vexmira::phonesim
