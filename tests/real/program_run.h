#pragma once

// Starts the shipped program as a user would, with no display, and collects what it prints.

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringList>

namespace realaudio {

struct ProgramRun {
    int status = -1; // the exit status; -1 when the program crashed
    QByteArray out;
    QByteArray err;
    // Whether a device's line of the report had arrived while the program was still running.
    bool deviceLineBeforeTheEnd = false;
};

// Runs the program to its end with this process's environment, plus `added` (which wins); under
// `wrapper` (a command that runs the program given after it, e.g. prlimit) if one is given.
ProgramRun RunProgram(const QStringList& arguments,
                      const QProcessEnvironment& added = QProcessEnvironment(),
                      const QStringList& wrapper = {});

// The document of a --json run: valid against the schema (by tests/json/validate.py), its status
// the run's; else a failure that says why.
QJsonObject ValidDocument(const ProgramRun& run);

} // namespace realaudio
