#pragma once
// The program's command line: what to do at start, or what to print and the exit status.

#include <QString>
#include <QStringList>

#include <optional>

namespace vexmira::host {

// What the user asked for on the command line. Empty texts are options not given.
struct StartOptions {
    // A device to connect at start, then mirror: a serial as the panel lists it (a USB
    // phone's serial, or a network device's "HOST:PORT") or, with `network`, an address that
    // need not be listed yet.
    QString device;
    bool network = false;
    // Absolute path of a recording to start once the picture arrives.
    QString recordFile;
    // Absolute path of a server file to push instead of looking one up.
    QString serverFile;
    bool verbose = false;
};

// The outcome of reading the command line: either options to start with, or a text to print
// (help and version on stdout with status 0, a mistake on stderr with status 2).
struct CommandLine {
    std::optional<StartOptions> options;
    QString output;
    QString error;
    int exitStatus = 0;

    // Reads `arguments` (the program's name first). Relative paths are resolved against the
    // working folder. Never exits the process; needs no application object.
    static CommandLine parse(const QStringList &arguments);
    // Whether `arguments` may hold the toolkit's own options (single-dash words such as
    // "-platform"), which only the application object understands and removes.
    static bool mayHoldToolkitOptions(const QStringList &arguments);
    // The logging rules the options ask for: debug messages of the program's categories on
    // with --verbose, off without. The QT_LOGGING_RULES environment variable still wins.
    static QString loggingRules(const StartOptions &options);

    // Prints `output` or `error`; returns `exitStatus`.
    int print() const;
};

} // namespace vexmira::host
