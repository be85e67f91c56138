#pragma once

// Starts the shipped program as a user would, with no display, and collects what it prints.

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>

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

// What two initialisations of the library printed: the program's and the window's (or the
// library's own answers).
struct TwoTakes {
    QByteArray expected;
    QByteArray actual;
};

// What a probe's text says the library saw: its host APIs and their device counts.
QByteArray WhatTheLibrarySaw(const QByteArray& text);

// On a loaded machine JACK's client can fail to connect within one initialisation of the
// library, which then lists no JACK host API or fewer devices. `take` is taken again, at most
// three times, only while its two texts differ in what the library saw (by `seen`); any other
// difference is left for the caller to fail on at once.
TwoTakes TakenWhileTheLibrarySawTheSame(
    const std::function<TwoTakes()>& take,
    const std::function<QByteArray(const QByteArray&)>& seen = WhatTheLibrarySaw);

} // namespace realaudio
