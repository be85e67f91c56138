#include "app/application.h"
#include "app/icoicon.h"
#include "app/main1.h"
#include "app/windowoutput.h"
#include "diagnostics/exitstatus.h"
#include "diagnostics/patests.h"
#include "platform/hangwatch.h"
#include "platform/librarythread.h"
#include "platform/signalsafe.h"
#include "terminal/commandline.h"
#include "terminal/jsonoutput.h"
#include "terminal/loopbackmode.h"
#include "terminal/promisesmode.h"
#include "terminal/realtimemode.h"
#include "terminal/report.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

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

constexpr const char* kReportHint = "--report prints the probes' lines without one";

// Whether a platform was chosen on the command line (-platform NAME), as Qt reads it.
bool PlatformArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "-platform" || argument == "--platform" ||
            argument.starts_with("-platform=") || argument.starts_with("--platform=")) {
            return true;
        }
    }
    return false;
}

bool DisplayNamed(int argc, char** argv) {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || PlatformArgument(argc, argv);
}

// Qt ends the process by abort(), with a core dump, when the window's platform cannot start
// (a display that does not answer): a usage problem, said as such, with its status.
class StartingWindow {
public:
    StartingWindow() { previous = qInstallMessageHandler(&OnMessage); }
    ~StartingWindow() { qInstallMessageHandler(previous); }
    StartingWindow(const StartingWindow&) = delete;
    StartingWindow& operator=(const StartingWindow&) = delete;

private:
    static void OnMessage(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
        if (type == QtFatalMsg) {
            // Qt's text goes on with a list of plug-ins; its first line says what failed.
            platform::WriteErrorLine("the window cannot start: " +
                                     message.section(QLatin1Char('\n'), 0, 0).toStdString() + "; " +
                                     kReportHint);
            std::_Exit(exitstatus::kUsage);
        }
        if (previous != nullptr) {
            previous(type, context, message);
        }
    }
    static inline QtMessageHandler previous = nullptr;
};

int RunWindow(int argc, char** argv, const CommandLine& command) {
    if (!DisplayNamed(argc, argv)) {
        platform::WriteErrorLine(std::string("no display is set (DISPLAY, WAYLAND_DISPLAY) for "
                                             "the window; ") +
                                 kReportHint);
        return exitstatus::kUsage;
    }
    std::optional<TApplication> starting;
    {
        const StartingWindow watch;
        starting.emplace(argc, argv);
    }
    TApplication& application = *starting;
    Describe(application);
    patests::Initialize();
    // Started from a desktop's menu the window has no terminal: what the library writes is
    // caught and shown in its Library Messages view.
    CatchLibraryOutputFromFirstUse(command);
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
    const int status = application.exec();
    if (librarythread::AnyGivenUp()) {
        // A thread still sits in the library: the library's and Qt's exit handlers would meet
        // it, and the process could hang on the way out.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

QString JsonMode(const CommandLine& command) {
    switch (command.mode) {
    case CommandLine::Mode::ListHostApis:
        return QStringLiteral("list-host-apis");
    case CommandLine::Mode::Loopback:
        return LoopbackScan(command)    ? QStringLiteral("scan")
               : command.loopbackMatrix ? QStringLiteral("matrix")
                                        : QStringLiteral("loopback");
    case CommandLine::Mode::Promises:
        return QStringLiteral("promises");
    case CommandLine::Mode::RealtimeCheck:
        return QStringLiteral("realtime-check");
    default:
        return QStringLiteral("report");
    }
}

int RunMode(const CommandLine& command) {
    if (const std::optional<int> status = ApplyLibraryChoice(command.library)) {
        return *status;
    }
    // A call that hangs (a sound server gone mid-test) must not stall a script or a CI job for
    // ever; the lines are written as they come (with --json the watch writes the document), so
    // giving up loses none.
    platform::GiveUpAfter(std::llround(command.hangLimitSeconds * 1000.0), exitstatus::kHung);
    switch (command.mode) {
    case CommandLine::Mode::Version:
        return PrintVersion();
    case CommandLine::Mode::ListHostApis:
        return ListHostApis();
    case CommandLine::Mode::Loopback:
        return RunLoopback(command);
    case CommandLine::Mode::Promises:
        return RunPromises(command);
    case CommandLine::Mode::RealtimeCheck:
        return RunRealtimeCheck(command);
    default:
        return RunReport(command);
    }
}

// The report and the informational options need no display: no window toolkit is loaded.
int RunWithoutWindow(int argc, char** argv, const CommandLine& command) {
    if (command.mode != CommandLine::Mode::Help) {
        CatchLibraryOutput(command);
    }
    QCoreApplication application(argc, argv);
    Describe(application);
    patests::Initialize();
    if (command.mode == CommandLine::Mode::Help) {
        std::fputs(HelpText().toLocal8Bit().constData(), stdout);
        return exitstatus::kSuccess;
    }
    if (command.json) {
        jsonoutput::Start(JsonMode(command));
    }
    const int status = RunMode(command);
    TellLibraryMessages();
    TellFindings();
    return jsonoutput::Finish(status);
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
