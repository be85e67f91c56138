/*
 * Runs probes and library queries, sends their texts to stdout or the JSON document, and turns
 * what happened into an exit status. Probes run inside RunReported, which reports a fault and
 * answers false, so the next probe can still run. TellLibraryMessages is called around each probe
 * to show what the library printed and to keep it for TellFindings, which therefore belongs at the
 * end. The file-level tally links PrintToStdout, which counts devices, with Report::RunProbe,
 * which judges by the counts. The sink and any host API choice must be in place before the probes
 * start.
 */
#include "terminal/report.h"

#include "diagnostics/exitstatus.h"
#include "diagnostics/faultreport.h"
#include "diagnostics/findings.h"
#include "diagnostics/hostapis.h"
#include "diagnostics/librarymessages.h"
#include "diagnostics/libraryoutcome.h"
#include "diagnostics/patests.h"
#include "diagnostics/portaudiolibrary.h"
#include "outputlog/outputlog.h"
#include "platform/fpu.h"
#include "platform/interruptsignals.h"
#include "platform/librarywords.h"
#include "platform/signalsafe.h"
#include "terminal/jsonoutput.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <variant>

namespace {

// Compared whole, tab included, with each text printed. If the probe's wording changed and this
// did not, every visited device would count as failed and the run would end in kLibraryFailure.
const std::string kDeviceWorks = "Wait for callback\tSuccess: Device works";

// What the stream probe showed: every device it visited, and those judged working.
struct DeviceTally {
    // True only while TestStreams runs, so that "Device[" texts of other probes are not counted.
    bool counting = false;
    int visited = 0;
    int working = 0;
} tally;

void WriteStdout(const std::string& text) {
    platform::WriteToolStdout(text);
}

// A heading as one of our lines on stderr, and under it lines that are not ours (already
// indented), as they are.
void WriteUnderHeading(const std::string& heading, const std::vector<std::string>& lines) {
    platform::WriteErrorLine(heading);
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    platform::WriteToolStderr(text);
}

// As stderr shows what the library said: each call's heading, the library's own lines under it,
// indented. Needs nothing that the process's exit destroys.
void WriteLibraryMessages(const std::vector<platform::CaughtCall>& calls) {
    // Also registered as the exit teller, so do not reach from here for RunCalls, whose static
    // list may already be destroyed by then.
    for (const platform::CaughtCall& call : calls) {
        WriteUnderHeading(patests::CallHeading(call), patests::IndentedLines(call));
    }
}

// Qt's own messages are the program's, not the library's.
void QtMessageToStderr(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // qFormatLogMessage adds no line end, so one is appended.
    platform::WriteToolStderr(
        qFormatLogMessage(type, context, message).toLocal8Bit().toStdString() + "\n");
}

// As the text box shows it: a CR LF inside a text is a line break, every text ends a line. With
// --json the document collects it instead, split the same way.
void PrintToStdout(const std::string& Text) {
    if (JsonReport* json = jsonoutput::Active()) {
        json->AddText(Text);
    } else {
        std::string lines;
        lines.reserve(Text.size() + 1);
        for (std::size_t i = 0; i < Text.size(); ++i) {
            // Drops a CR only when an LF follows: "a\r\nb" comes out as "a\nb\n", while a lone CR
            // stays. The bounds test comes first so that a CR at the very end reads nothing past
            // the text.
            if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') {
                continue;
            }
            lines += Text[i];
        }
        lines += '\n';
        WriteStdout(lines);
    }
    // Outside the branch above, so that the counts, and with them the exit status, are the same
    // with and without --json.
    if (tally.counting) {
        // rfind from position 0 tests only the beginning of the text.
        tally.visited += Text.rfind("Device[", 0) == 0 ? 1 : 0;
        tally.working += Text == kDeviceWorks ? 1 : 0;
    }
}

void RunProbeNamed(const std::string& caption) {
    for (const patests::ProbeEntry& probe : patests::Probes) {
        if (caption == probe.caption) {
            probe.run();
        }
    }
}

// Lives for a whole run, across all host APIs when several are probed, so its status and its
// interrupt watch cover every probe.
class Report {
public:
    // Runs the probes in turn until the end or a signal.
    void RunProbes(const std::vector<std::string>& probes) {
        for (const std::string& probe : probes) {
            // Asked before each probe; a signal that comes during the stream probe stops it
            // through StreamTestInterrupted.
            if (Interrupted()) {
                return;
            }
            RunProbe(probe);
        }
    }

    bool Interrupted() { return interrupts_.Interrupted(); }

    // Keeps the highest status seen, so a later success cannot hide an earlier failure. This
    // relies on the exit statuses being numbered by severity.
    void Note(int status) { status_ = std::max(status_, status); }

    int Status() const { return interrupts_.StatusWith(status_); }

private:
    void RunProbe(const std::string& probe) {
        // The counter runs on across probes, so only a change during this probe counts against it.
        const int failuresBefore = patests::InitTerminateFailures();
        tally = DeviceTally{probe == "TestStreams", 0, 0};
        // What came before the probe is not the probe's.
        TellLibraryMessages();
        if (JsonReport* json = jsonoutput::Active()) {
            json->BeginProbe(probe);
        }
        // A fault also skips the clearing of the output list, since it leaves the function at that
        // point.
        const bool ended = RunReported([&probe] {
            RunProbeNamed(probe);
            patests::ClearOutputList();
        });
        // Done whether or not the probe ended, so what the library said before a fault is still
        // told, and told under this probe.
        TellLibraryMessages();
        if (!ended) {
            Note(exitstatus::kFault);
        }
        // Three devices visited and two working gives kLibraryFailure. Outside TestStreams both
        // counts stay 0 and only the failed initialize or terminate calls matter.
        if (patests::InitTerminateFailures() != failuresBefore || tally.visited != tally.working) {
            Note(exitstatus::kLibraryFailure);
        }
        tally = DeviceTally{};
    }

    InterruptWatch interrupts_;
    int status_ = exitstatus::kSuccess;
};

// The host APIs the library offers, or the exit status when it cannot list them: a crash
// inside the library (reported as such), or a failing Pa_Initialize, whose reason goes to stderr
// after `context`.
std::variant<patests::HostApiListing, int> HostApisOrStatus(const std::string& context) {
    // Stays empty if the call faults, so it may be read only after RunReported has answered true.
    std::optional<patests::HostApiListing> listing;
    if (!RunReported([&listing] { listing = patests::ListHostApis(); })) {
        return exitstatus::kFault;
    }
    if (listing->initializeError != 0) {
        platform::WriteErrorLine(context + "Pa_Initialize failed: " + listing->initializeErrorText);
        return exitstatus::kLibraryFailure;
    }
    return *std::move(listing);
}

} // namespace

bool RunReported(const std::function<void()>& call) {
    // Exceptions of any type are reported and become false instead of reaching the caller, who
    // decides what status that means.
    try {
        platform::FaultReportScope scope;
        platform::RestoreGuiExceptionMask();
        call();
        return true;
    } catch (const std::exception& error) {
        ReportEscapedFault(error.what());
    } catch (...) {
        ReportEscapedFault("Unknown error");
    }
    return false;
}

bool CatchLibraryOutput(const CommandLine& command) {
    // False covers both raw output, where catching is not even tried, and a failed start.
    return !command.libraryOutputRaw && StartCatchingLibraryOutput();
}

void CatchLibraryOutputFromFirstUse(const CommandLine& command) {
    if (!command.libraryOutputRaw) {
        portaudiolibrary::BeforeFirstUse([] { StartCatchingLibraryOutput(); });
    }
}

bool StartCatchingLibraryOutput() {
    // Installed before catching starts, so that no Qt message is taken for the library's in
    // between; if catching fails, the null handler brings back Qt's default.
    qInstallMessageHandler(&QtMessageToStderr);
    if (!platform::librarywords::StartCatching()) {
        qInstallMessageHandler(nullptr);
        return false;
    }
    platform::librarywords::SetExitTeller(&WriteLibraryMessages);
    return true;
}

namespace {

// Everything told in this run, for the findings at its end.
std::vector<platform::CaughtCall>& RunCalls() {
    // Created on first use and grown by each TellLibraryMessages for the life of the process.
    static std::vector<platform::CaughtCall> calls;
    return calls;
}

} // namespace

void TellLibraryMessages() {
    std::vector<platform::CaughtCall> calls = platform::librarywords::TakeCaught();
    if (calls.empty()) {
        return;
    }
    if (JsonReport* json = jsonoutput::Active()) {
        json->AddLibraryMessages(calls);
    }
    WriteLibraryMessages(calls);
    // Must come last: it empties the calls that the JSON document and stderr have just read.
    std::move(calls.begin(), calls.end(), std::back_inserter(RunCalls()));
}

void TellFindings() {
    // Sees only what was told so far, so the last TellLibraryMessages has to come before this.
    const std::vector<patests::Finding> findings = patests::FindCauses(RunCalls());
    const std::vector<std::string> lines = patests::FindingLines(findings);
    // The first line is the heading and the rest go under it. The test guards both front() and
    // begin() + 1, which an empty list does not have.
    if (!lines.empty()) {
        WriteUnderHeading(lines.front(), {lines.begin() + 1, lines.end()});
    }
    if (JsonReport* json = jsonoutput::Active()) {
        QJsonArray array;
        for (const patests::Finding& finding : findings) {
            array.append(jsonoutput::FindingObject(finding));
        }
        // Set even when there are no findings, so that a reader can tell an empty result from a
        // missing one.
        json->Set(QStringLiteral("findings"), array);
    }
}

void UseStdoutSink() {
    patests::SetOutputSink(&PrintToStdout);
}

InterruptWatch::InterruptWatch() {
    const int pipe = platform::InstallInterruptSignals();
    // Without a pipe there is no notifier, signal_ is never set here and the run goes on
    // unwatched.
    if (pipe >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(pipe, QSocketNotifier::Read);
        // The handler holds this, so the watch must stay at the address where it was built.
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, pipe] {
            if (const int signal = platform::TakeInterruptSignal(pipe)) {
                signal_ = signal;
                // As the interrupt button does: the stream probe stops before its next device.
                patests::StreamTestInterrupted = true;
            }
        });
    }
}

// Defined here because unique_ptr needs the complete QSocketNotifier to destroy it.
InterruptWatch::~InterruptWatch() = default;

bool InterruptWatch::Interrupted() {
    // The signal arrives as a notifier event. Probes keep this thread busy, so unless events are
    // processed here signal_ would stay 0 however often it was asked.
    QCoreApplication::processEvents();
    return signal_ != 0;
}

int InterruptWatch::StatusWith(int status) const {
    // The shell's convention for death by signal: SIGINT, number 2, gives 130. A higher status
    // already noted is kept.
    return signal_ != 0 ? std::max(status, 128 + signal_) : status;
}

// Like ApplyHostApiChoice, answers nothing when the run may go on and an exit status when it must
// stop, with the reason already on stderr.
std::optional<int> ApplyLibraryChoice(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    if (const std::optional<std::string> reason = portaudiolibrary::OpenFile(path)) {
        platform::WriteErrorLine("--library " + path + ": " + *reason);
        return exitstatus::kUsage;
    }
    return std::nullopt;
}

std::optional<int> ApplyHostApiChoice(const std::string& name) {
    // The listing is fetched from the library first, so a library that cannot start is told apart
    // from a name it does not offer.
    const auto offered = HostApisOrStatus("--host-api " + name + ": ");
    if (const int* status = std::get_if<int>(&offered)) {
        return *status;
    }
    const auto* listing = &std::get<patests::HostApiListing>(offered);
    const std::optional<patests::HostApiEntry> api = patests::FindHostApi(*listing, name);
    if (!api) {
        platform::WriteErrorLine(
            "--host-api " + name + ": the library offers no such host API; it offers: " +
            patests::OfferedHostApis(*listing) + " (index (type id) name, device count)");
        return exitstatus::kUsage;
    }
    patests::ChooseHostApiType(api->type);
    return std::nullopt;
}

int RunReport(const CommandLine& command) {
    UseStdoutSink();
    Report report;
    if (!AllHostApis(command)) {
        // With no name given, no choice is made and the probes use the host API preferred without
        // one.
        if (!command.hostApi.empty()) {
            if (const std::optional<int> status = ApplyHostApiChoice(command.hostApi)) {
                return *status;
            }
        }
        report.RunProbes(command.probes);
        return report.Status();
    }
    const auto offered = HostApisOrStatus("");
    if (const int* status = std::get_if<int>(&offered)) {
        return *status;
    }
    const auto* listing = &std::get<patests::HostApiListing>(offered);
    for (const patests::HostApiEntry& api : listing->apis) {
        // Checked here as well as in RunProbes, so that no heading is written for a host API whose
        // probes would not run.
        if (report.Interrupted()) {
            break;
        }
        if (JsonReport* json = jsonoutput::Active()) {
            json->BeginHostApi(api.index, api.name);
        } else {
            WriteStdout("=== Host API " + std::to_string(api.index) + ": " + api.name + " ===\n");
        }
        // Has to precede RunProbes, which is given only the probes' names and not the host API.
        patests::ChooseHostApiType(api.type);
        report.RunProbes(command.probes);
    }
    return report.Status();
}

int ListHostApis() {
    const auto offered = HostApisOrStatus("");
    if (const int* status = std::get_if<int>(&offered)) {
        return *status;
    }
    const auto* listing = &std::get<patests::HostApiListing>(offered);
    // Filled in both modes but used only with --json, where the printed lines go to the document's
    // text as well.
    QJsonArray apis;
    for (const patests::HostApiEntry& api : listing->apis) {
        PrintToStdout(patests::ListingLine(api));
        apis.append(jsonoutput::HostApiObject(api));
    }
    if (JsonReport* json = jsonoutput::Active()) {
        json->Set(QStringLiteral("hostApis"), apis);
    }
    return exitstatus::kSuccess;
}

int PrintVersion() {
    // Written before the library is asked anything, so the program's own version appears even if
    // the library then faults.
    WriteStdout(QCoreApplication::applicationName().toStdString() + " " +
                QCoreApplication::applicationVersion().toStdString() + "\n");
    std::string libraryVersion;
    if (!RunReported([&] { libraryVersion = portaudiolibrary::VersionText(); })) {
        return exitstatus::kFault;
    }
    WriteStdout("PortAudio library: " + portaudiolibrary::LoadedPath() +
                "\nPortAudio version: " + libraryVersion + "\n");
    return exitstatus::kSuccess;
}
