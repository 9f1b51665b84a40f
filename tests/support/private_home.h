#pragma once
// A home of the test's own, so that what runs reads and writes nothing of the user's.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <array>

namespace vexmira::test {

// `base` with `home` as HOME and as the base of the XDG folders (HOME/config, HOME/data,
// HOME/cache; the runtime folder is HOME itself), for a process started in it.
inline QProcessEnvironment homeEnvironment(const QString &home,
                                           QProcessEnvironment base = QProcessEnvironment::systemEnvironment())
{
    base.insert(QStringLiteral("HOME"), home);
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    base.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    base.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    return base;
}

// The same for the test's own process: a new folder is HOME and the base of the XDG folders
// while this lives; the earlier values come back after.
class PrivateHome {
public:
    PrivateHome()
    {
        const QProcessEnvironment env = homeEnvironment(_dir.path(), {});
        for (std::size_t i = 0; i < Names.size(); ++i) {
            _saved[i] = qgetenv(Names[i]);
            _had[i] = qEnvironmentVariableIsSet(Names[i]);
            qputenv(Names[i], env.value(QLatin1String(Names[i])).toUtf8());
        }
    }
    ~PrivateHome()
    {
        for (std::size_t i = 0; i < Names.size(); ++i) {
            if (_had[i])
                qputenv(Names[i], _saved[i]);
            else
                qunsetenv(Names[i]);
        }
    }
    PrivateHome(const PrivateHome &) = delete;
    PrivateHome &operator=(const PrivateHome &) = delete;

    bool isValid() const { return _dir.isValid(); }
    QString path() const { return _dir.path(); }
    QString filePath(const QString &name) const { return _dir.filePath(name); }

private:
    static constexpr std::array<const char *, 5> Names{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                       "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
    QTemporaryDir _dir;
    std::array<QByteArray, 5> _saved;
    std::array<bool, 5> _had{};
};

} // namespace vexmira::test
