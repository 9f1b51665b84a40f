#pragma once

#include <QString>

#include <exception>
#include <string>

namespace vexmira {

// The failure kinds the program tells apart. Most failures are Generic and are told apart
// by their message text alone; the others change what the user is shown or whether a
// failure counts at all.
enum class ErrorKind {
    Generic,
    NetworkError,     // device gone, interface busy, connection reset
    NotFoundError,    // a chooser was dismissed, or a named thing does not exist
    PermissionError,  // the system refused access (on Linux: no udev rule for the device)
    Cancelled,        // the operation was cancelled because its owner is going away
};

// The one exception type of the program. It carries the message text exactly as the user or
// the console shows it, and a kind. Thrown inside coroutines and caught where the failure is
// reported; never thrown across a thread or out of a Qt event handler.
class Error : public std::exception {
public:
    explicit Error(QString message, ErrorKind kind = ErrorKind::Generic);

    const QString &message() const noexcept { return _message; }
    ErrorKind kind() const noexcept { return _kind; }
    const char *what() const noexcept override { return _utf8.c_str(); }

    static const char *kindName(ErrorKind kind) noexcept;

private:
    QString _message;
    ErrorKind _kind;
    std::string _utf8;
};

// The text of any exception caught as std::exception, for console lines.
QString errorText(const std::exception &e);

} // namespace vexmira
