#include "program_run.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace realaudio {

ProgramRun RunProgram(const QStringList& arguments, const QProcessEnvironment& added) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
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
    process.start(QStringLiteral(REPORT_PROGRAM), arguments);
    ProgramRun run;
    EXPECT_TRUE(process.waitForStarted());
    while (process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        run.out += process.readAllStandardOutput();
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

} // namespace realaudio
