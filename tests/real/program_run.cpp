/*
 * Starts the report program as a child process, gathers its output while it runs, and checks the
 * JSON it prints with an outside validator. The ProgramRun that RunProgram fills is what
 * ValidDocument takes, so the status written in the document can be held against the exit status.
 * TakenWhileTheLibrarySawTheSame works on pairs of texts instead, and judges by a filter such as
 * WhatTheLibrarySaw whether a pair must be taken again.
 */
#include "program_run.h"

#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>

namespace realaudio {

ProgramRun RunProgram(const QStringList& arguments, const QProcessEnvironment& added,
                      const QStringList& wrapper) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Taken out before `added` goes in, so a caller can still set one of these for its own run.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    // alsa-lib and JACK keep what they allocate until the process ends.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":detect_leaks=0"));
    environment.insert(added);
    QProcess process;
    process.setProcessEnvironment(environment);
    if (wrapper.isEmpty()) {
        process.start(QStringLiteral(REPORT_PROGRAM), arguments);
    } else {
        process.start(wrapper.front(),
                      wrapper.mid(1) + QStringList{QStringLiteral(REPORT_PROGRAM)} + arguments);
    }
    ProgramRun run;
    EXPECT_TRUE(process.waitForStarted());
    while (process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        run.out += process.readAllStandardOutput();
        // The state is asked again after the read: text that comes together with the exit must not
        // count as early.
        if (process.state() == QProcess::Running && run.out.contains("Device[0] = \t")) {
            run.deviceLineBeforeTheEnd = true;
        }
    }
    process.waitForFinished(-1);
    run.out += process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

QJsonObject ValidDocument(const ProgramRun& run) {
    QProcess validate;
    validate.start(QStringLiteral(PYTHON3),
                   {QStringLiteral(JSON_VALIDATE), QStringLiteral(OUTPUT_SCHEMA)});
    validate.write(run.out);
    // The validator sees the end of its input only once this channel is closed.
    validate.closeWriteChannel();
    EXPECT_TRUE(validate.waitForFinished(60000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardError().toStdString();
    QJsonParseError error{};
    const QJsonObject document = QJsonDocument::fromJson(run.out, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << run.out.toStdString();
    // A missing status reads as -1, which no normal exit gives.
    EXPECT_EQ(document.value(QStringLiteral("status")).toInt(-1), run.status);
    return document;
}

QByteArray WhatTheLibrarySaw(const QByteArray& text) {
    QByteArray seen;
    // Two texts that differ only in, say, a latency line give the same result here, so that
    // difference is not retaken.
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("deviceCount:") || line.startsWith("=== Host API ") ||
            line.contains("host API index")) {
            seen += line + '\n';
        }
    }
    return seen;
}

TwoTakes TakenWhileTheLibrarySawTheSame(const std::function<TwoTakes()>& take,
                                        const std::function<QByteArray(const QByteArray&)>& seen) {
    constexpr int kAttempts = 3;
    TwoTakes taken;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        taken = take();
        // After a third differing pair the loop ends as well, and the caller's own comparison
        // fails on that last pair.
        if (taken.expected == taken.actual || seen(taken.expected) == seen(taken.actual)) {
            break;
        }
        std::cerr << "the library saw other devices in one initialisation; taken again\n";
    }
    return taken;
}

} // namespace realaudio
