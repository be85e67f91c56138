#include "app/application.h"
#include "app/commandline.h"
#include "app/exitstatus.h"
#include "app/icoicon.h"
#include "app/loopbackmode.h"
#include "app/main1.h"
#include "app/report.h"
#include "app/windowoutput.h"
#include "diagnostics/patests.h"
#include "platform/signalsafe.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

QStringList ArgumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

void Describe(QCoreApplication& application) {
    application.setApplicationName(QStringLiteral("portaudio-diagnostics"));
    application.setApplicationVersion(QStringLiteral(PADIAG_VERSION));
}

// Qt ends the process when it finds no display; a user on a terminal should learn first that
// the report mode needs none.
void HintWithoutDisplay() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        platform::WriteErrorLine("no display is set (DISPLAY, WAYLAND_DISPLAY) for the window; "
                                 "--report prints the probes' lines without one");
    }
}

int RunWindow(int argc, char** argv, const CommandLine& command) {
    HintWithoutDisplay();
    TApplication application(argc, argv);
    Describe(application);
    patests::Initialize();
    if (const std::optional<int> status = ApplyLibraryChoice(command.library)) {
        return *status;
    }
    if (!command.hostApi.empty()) {
        if (const std::optional<int> status = ApplyHostApiChoice(command.hostApi)) {
            return *status;
        }
    }
    QApplication::setWindowIcon(IconFromIco(QStringLiteral(":/ICO/MAINICON")));
    TForm1 form;
    SetMainWindow(&form);
    form.show();
    return application.exec();
}

// The report and the informational options need no display: no window toolkit is loaded.
int RunWithoutWindow(int argc, char** argv, const CommandLine& command) {
    QCoreApplication application(argc, argv);
    Describe(application);
    patests::Initialize();
    if (command.mode == CommandLine::Mode::Help) {
        std::fputs(HelpText().toLocal8Bit().constData(), stdout);
        return exitstatus::kSuccess;
    }
    if (const std::optional<int> status = ApplyLibraryChoice(command.library)) {
        return *status;
    }
    switch (command.mode) {
    case CommandLine::Mode::Version:
        return PrintVersion();
    case CommandLine::Mode::ListHostApis:
        return ListHostApis();
    case CommandLine::Mode::Loopback:
        return RunLoopback(command);
    default:
        return RunReport(command);
    }
}

} // namespace

int main(int argc, char** argv) {
    const CommandLine command = ParseCommandLine(ArgumentsOf(argc, argv));
    switch (command.mode) {
    case CommandLine::Mode::UsageError:
        platform::WriteErrorLine(command.error.toLocal8Bit().toStdString());
        platform::WriteErrorLine("Try 'portaudio-diagnostics --help' for more information.");
        return exitstatus::kUsage;
    case CommandLine::Mode::Window:
        return RunWindow(argc, argv, command);
    default:
        return RunWithoutWindow(argc, argv, command);
    }
}
