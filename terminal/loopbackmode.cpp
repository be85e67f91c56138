/*
 * Runs the loopback test for the command line: on one pair of devices, on one pair through a
 * matrix of settings, or as a scan of every output against the inputs. RunStreamMode prepares
 * output, monitor source, interrupt watch and host API, in that order, and then calls the mode;
 * Loopback opens the library session, lists the devices and picks the kind of test. Results go out
 * as lines and, when a JSON report is active, as records beside them. Each path ends in an exit
 * status, which the interrupt watch sees last.
 */
#include "terminal/loopbackmode.h"

#include "diagnostics/exitstatus.h"
#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "loopback/devices.h"
#include "loopback/engine.h"
#include "loopback/lines.h"
#include "loopback/matrix.h"
#include "loopback/monitor.h"
#include "loopback/recordingfile.h"
#include "outputlog/outputlog.h"
#include "platform/signalsafe.h"
#include "terminal/jsonoutput.h"
#include "terminal/report.h"

#include <QCoreApplication>

#include <portaudio.h>

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

// The waits turn the event loop, so that the SIGINT and SIGTERM notifier can set the interrupt
// flag; a run takes the flag and stops.
void TurnEventLoop() {
    QCoreApplication::processEvents();
}

// Reads and clears the flag in one step, so an interrupt is taken once: a second call gives false
// until the flag is set again. Later code therefore looks at the results' interrupted member and
// not at the flag.
bool TakeInterrupt() {
    return patests::StreamTestInterrupted.exchange(false);
}

loopback::Waiting Interruptible() {
    return {TurnEventLoop, TakeInterrupt};
}

// Findings count as heard, because sound did arrive. This is wider than what TestPair asks for
// success, which is SoundFlows alone.
bool Heard(const loopback::Result& result) {
    const loopback::Verdict verdict = loopback::VerdictOf(result);
    return verdict == loopback::Verdict::SoundFlows || verdict == loopback::Verdict::Findings;
}

// The device list is held by reference and has to outlive the pair, as Loopback's list does; the
// two endpoints are copies.
struct Pair {
    const std::vector<loopback::Endpoint>& devices;
    loopback::Endpoint output;
    loopback::Endpoint input;
};

// After "No signal received" without --monitor: a hint where the monitor would have heard.
void WriteMonitorHint(const Pair& pair) {
    const loopback::MonitorContext context = loopback::CurrentMonitorContext();
    // Makes the same choice that TestPair makes with --monitor, but just tells of it. There is no
    // hint when no monitor can be chosen, nor when the chosen device is the very input that was
    // tested.
    const loopback::MonitorChoice choice =
        loopback::ChooseMonitor(context, pair.devices, pair.output, pair.input);
    using Kind = loopback::MonitorChoice::Kind;
    // Where the user's PULSE_SOURCE chose the source, --monitor keeps it.
    if (choice.kind == Kind::Server && !context.userSource) {
        patests::WriteLine(loopback::DefaultSourceHint());
    } else if (choice.kind == Kind::Device && choice.input.device != pair.input.device) {
        patests::WriteLine(loopback::MonitorDeviceHint(choice.input));
    }
}

bool NoSignal(const loopback::Result& result) {
    return loopback::VerdictOf(result) == loopback::Verdict::NoSignal;
}

// No setting the library took heard anything.
bool NothingHeard(const std::vector<loopback::Result>& results) {
    // The any_of is needed because all_of alone also holds for an empty list and for one where
    // every setting was refused. Refused, no signal, refused gives true; refused, refused gives
    // false; no signal beside one setting that was heard gives false.
    return std::any_of(results.begin(), results.end(), NoSignal) &&
           std::all_of(results.begin(), results.end(),
                       [](const loopback::Result& r) { return r.refused || NoSignal(r); });
}

// Tests one pair with a series of settings that starts from loopbackSetting. The heading goes out
// first, then a line per setting as its result comes in, then the end with what was not run.
int Matrix(const Pair& pair, const CommandLine& command) {
    JsonReport* json = jsonoutput::Active();
    if (json != nullptr) {
        json->Set(QStringLiteral("output"), jsonoutput::DeviceObject(pair.output));
        json->Set(QStringLiteral("input"), jsonoutput::DeviceObject(pair.input));
        json->Set(QStringLiteral("base"), jsonoutput::MatrixBaseObject(command.loopbackSetting));
        // Set before the first run, so the document has the key even when no setting gets as far
        // as a result. Append then adds to this array.
        json->Set(QStringLiteral("runs"), QJsonArray());
    }
    patests::WriteLines(loopback::MatrixHeading(pair.output, pair.input, command.loopbackSetting));
    std::size_t notRun = 0;
    // The callback writes each row when it gets the result, not at the end, so the rows so far are
    // already in the lines and in the report if a later run hangs. The same results come back as a
    // list for the summary and the status.
    const std::vector<loopback::Result> results = loopback::RunMatrix(
        pair.output, pair.input, command.loopbackSetting, Interruptible(),
        [json](const loopback::Result& result) {
            patests::WriteLine(loopback::MatrixLine(result));
            if (json != nullptr) {
                json->Append(QStringLiteral("runs"), jsonoutput::MatrixRunObject(result));
            }
        },
        &notRun);
    patests::WriteLines(loopback::MatrixEnd(results, notRun));
    if (json != nullptr) {
        // Null here says that no setting was left out, which differs from the key being absent, as
        // in a document written before the matrix ended.
        json->Set(QStringLiteral("stopped"),
                  notRun > 0 ? QJsonValue(jsonoutput::StoppedObject(notRun)) : QJsonValue());
        json->Set(QStringLiteral("summary"), jsonoutput::MatrixSummaryObject(results));
    }
    if (!command.loopbackMonitor && NothingHeard(results)) {
        WriteMonitorHint(pair);
    }
    patests::ClearOutputList();
    const bool passed = std::all_of(results.begin(), results.end(), loopback::Passed);
    // The test for empty keeps back() off an empty list. An interrupted last run makes the status
    // a failure even where the rows all passed.
    const bool interrupted = !results.empty() && results.back().interrupted;
    return passed && !interrupted ? exitstatus::kSuccess : exitstatus::kLibraryFailure;
}

// Tests the two devices named with --loopback, which must hold both texts here, since a scan takes
// another path. Wrong devices end in a usage status before a stream is opened; the matrix branches
// off once the pair is settled, so both kinds of test share the same checks.
int TestPair(const std::vector<loopback::Endpoint>& devices, const CommandLine& command) {
    const auto output = DeviceFor("--loopback", devices, command.loopback[0], true);
    // The input is looked up after the output was found, so a command line with two wrong names
    // gets one error line, for the output. DeviceFor has already written the message when a value
    // is missing.
    auto input =
        output ? DeviceFor("--loopback", devices, command.loopback[1], false) : std::nullopt;
    if (!output || !input) {
        return exitstatus::kUsage;
    }
    // The input as given still has to be a valid device, even though the monitor choice then takes
    // its place.
    if (command.loopbackMonitor) {
        const loopback::MonitorChoice choice =
            loopback::ChooseMonitor(loopback::CurrentMonitorContext(), devices, *output, *input);
        if (choice.kind == loopback::MonitorChoice::Kind::None) {
            platform::WriteErrorLine("--monitor: " + choice.why);
            return exitstatus::kUsage;
        }
        input = choice.input;
    }
    const Pair pair{devices, *output, *input};
    if (command.loopbackMatrix) {
        return Matrix(pair, command);
    }
    const loopback::Result result =
        loopback::Run(*output, *input, command.loopbackSetting, Interruptible());
    patests::WriteLines(loopback::Lines(result));
    if (JsonReport* json = jsonoutput::Active()) {
        json->Set(QStringLiteral("run"), jsonoutput::RunObject(result));
    }
    if (!command.loopbackMonitor && NoSignal(result)) {
        WriteMonitorHint(pair);
    }
    patests::ClearOutputList();
    // Stricter than Heard: a run with findings did hear the tone but still exits with the failure
    // status, so scripts can rely on success meaning a plain SoundFlows.
    int status = loopback::VerdictOf(result) == loopback::Verdict::SoundFlows
                     ? exitstatus::kSuccess
                     : exitstatus::kLibraryFailure;
    // The recording is written whatever the verdict was, as a failed test is a good reason to
    // listen to it. WriteRecording returns a text when it fails; that turns a success into a
    // failure, while a written file does not improve a bad status.
    if (!command.loopbackWav.empty()) {
        if (const auto failure = loopback::WriteRecording(command.loopbackWav, result.recording,
                                                          result.channels, result.sampleRate)) {
            platform::WriteErrorLine("--loopback-wav " + command.loopbackWav + ": " + *failure);
            status = exitstatus::kLibraryFailure;
        }
    }
    return status;
}

// Every input that can record beside the others hears one output at once; an input that
// cannot is tested with the output alone.
std::vector<loopback::Result> HearOutput(const loopback::Endpoint& output,
                                         const std::vector<loopback::Endpoint>& inputs,
                                         const loopback::Setting& setting) {
    std::vector<loopback::Result> results =
        loopback::RunOutput(output, inputs, setting, Interruptible());
    // Relies on results and inputs having the same order, so that results[i] is the run of
    // inputs[i]. Just a failure to open the stream is tried again, since that is what recording
    // beside the others can cause; other failures and interrupted runs stand as they are.
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::optional<loopback::Failure>& failure = results[i].failure;
        if (failure && failure->step == loopback::Failure::Step::OpenStream &&
            !results[i].interrupted) {
            results[i] = loopback::Run(output, inputs[i], setting, Interruptible());
        }
    }
    return results;
}

// After an output whose runs failed: whether the library has stopped taking the setting for it
// (a sound server gone), so that the outputs left would fail alike.
bool LibraryGone(const loopback::Endpoint& output, const std::vector<loopback::Endpoint>& inputs,
                 const loopback::Setting& setting, const std::vector<loopback::Result>& results) {
    // Refusals and interruptions are not signs of a lost library and do not count. With a real
    // failure the library is asked once more, with the first input standing for all. The order of
    // the tests matters: without a failure nothing is asked, and front() is reached with at least
    // one input.
    const bool failed = std::any_of(results.begin(), results.end(), [](const loopback::Result& r) {
        return !r.refused && !r.interrupted && r.failure;
    });
    return failed && !inputs.empty() && !loopback::StillAccepted(output, inputs.front(), setting);
}

// What one output came to: every input's run, in the inputs' order, and whether the scan ends
// with it.
struct OutputScanned {
    loopback::Endpoint output;
    std::vector<loopback::Result> results;
    bool interrupted = false;
    // The outputs left once the library no longer takes the setting; 0 while it does.
    std::size_t notScanned = 0;
};

OutputScanned ScanOutput(const loopback::Endpoint& output,
                         const std::vector<loopback::Endpoint>& inputs,
                         const loopback::Setting& setting, std::size_t outputsLeft) {
    // Without inputs there is nothing to run, so the results stay empty; the output is then
    // reported as unheard, and the scan goes on.
    OutputScanned scanned{output, inputs.empty() ? std::vector<loopback::Result>{}
                                                 : HearOutput(output, inputs, setting)};
    scanned.interrupted = std::any_of(scanned.results.begin(), scanned.results.end(),
                                      [](const loopback::Result& r) { return r.interrupted; });
    // Asked just when the answer matters: an interruption ends the scan anyway, and after the last
    // output there is nothing left to skip.
    if (!scanned.interrupted && outputsLeft > 0 &&
        LibraryGone(output, inputs, setting, scanned.results)) {
        scanned.notScanned = outputsLeft;
    }
    return scanned;
}

// The scan as far as it went.
struct ScanOutcome {
    int pairs = 0; // that hear
    bool interrupted = false;
    std::size_t notScanned = 0;
};

// A line per pair that hears, or the output's line when none does.
void WriteScanned(const OutputScanned& scanned) {
    bool heard = false;
    for (const loopback::Result& result : scanned.results) {
        if (Heard(result)) {
            heard = true;
            patests::WriteLine(loopback::ScanPairLine(scanned.output, result));
        }
    }
    if (!heard) {
        patests::WriteLine(loopback::ScanUnheardLine(scanned.output));
    }
}

// Unlike the lines, which name the pairs that hear, the report gets every pair that was run, with
// its own heard flag.
void AddScanned(JsonReport& json, const OutputScanned& scanned) {
    for (const loopback::Result& result : scanned.results) {
        json.Append(QStringLiteral("pairs"),
                    jsonoutput::ScanPairObject(scanned.output, result, Heard(result)));
    }
}

void WriteScanEnd(const ScanOutcome& outcome) {
    // An interrupted scan gets no verdict. One that the library stopped gets both: the number of
    // outputs left out, and the verdict on the pairs heard so far.
    if (outcome.interrupted) {
        patests::WriteLine(loopback::ScanInterruptedLine());
        return;
    }
    if (outcome.notScanned > 0) {
        patests::WriteLine(loopback::ScanStoppedLine(outcome.notScanned));
    }
    patests::WriteLine(loopback::ScanVerdictLine(outcome.pairs));
}

// The keys are there from the start, so a document written in the middle of the scan by the hang
// watch has them too.
void SetScanStart(JsonReport& json) {
    json.Set(QStringLiteral("pairs"), QJsonArray());
    json.Set(QStringLiteral("interrupted"), false);
    json.Set(QStringLiteral("stopped"), QJsonValue());
}

// Follows WriteScanEnd: after an interruption pairsHeard and verdict are left out altogether, so a
// partial count is not taken for the result.
void SetScanEnd(JsonReport& json, const ScanOutcome& outcome) {
    if (outcome.interrupted) {
        json.Set(QStringLiteral("interrupted"), true);
        return;
    }
    if (outcome.notScanned > 0) {
        json.Set(QStringLiteral("stopped"), jsonoutput::ScanStoppedObject(outcome.notScanned));
    }
    json.Set(QStringLiteral("pairsHeard"), outcome.pairs);
    json.Set(QStringLiteral("verdict"), jsonoutput::Text(loopback::ScanVerdictText(outcome.pairs)));
}

// After "No pair hears" without --monitor, where libpulse's inputs would have heard it.
void WriteScanMonitorHint(const std::vector<loopback::Endpoint>& devices) {
    const loopback::MonitorContext context = loopback::CurrentMonitorContext();
    const std::vector<loopback::Endpoint> inputs =
        loopback::MonitorScanInputs(context, devices).inputs;
    // Needs both: a source that the user has not chosen, and at least one monitor input that
    // carries a note. Otherwise --monitor has nothing to offer that this hint could name.
    if (!context.userSource &&
        std::any_of(inputs.begin(), inputs.end(),
                    [](const loopback::Endpoint& input) { return !input.note.empty(); })) {
        patests::WriteLine(loopback::ScanDefaultSourceHint());
    }
}

// Output after output, each heard by every input at once; its lines (and with --json its pairs)
// as each output ends. An interruption or a library that no longer takes the setting ends it.
ScanOutcome ScanOutputs(const std::vector<loopback::Endpoint>& devices,
                        const std::vector<loopback::Endpoint>& inputs,
                        const loopback::Setting& setting, InterruptWatch& interrupts,
                        JsonReport* json) {
    ScanOutcome outcome;
    // Counts the devices with output channels, the same test that the loop uses to skip the
    // others, so the number reaches 0 at the last one.
    std::size_t outputsLeft = static_cast<std::size_t>(std::count_if(
        devices.begin(), devices.end(), [](const loopback::Endpoint& d) { return d.outputs > 0; }));
    for (const loopback::Endpoint& output : devices) {
        if (output.outputs <= 0) {
            continue;
        }
        // Lowered before the run, so that it means the outputs after this one. With three outputs
        // it is 2 during the first; if the library is found gone there, notScanned becomes 2.
        --outputsLeft;
        // Looked at before each output, so that an interrupt already known does not start another
        // run.
        if (interrupts.Interrupted()) {
            outcome.interrupted = true;
            break;
        }
        const OutputScanned scanned = ScanOutput(output, inputs, setting, outputsLeft);
        // Written before the loop may end below, so an output that was interrupted or lost the
        // library still shows what it heard, and its pairs are counted.
        WriteScanned(scanned);
        if (json != nullptr) {
            AddScanned(*json, scanned);
        }
        outcome.pairs +=
            static_cast<int>(std::count_if(scanned.results.begin(), scanned.results.end(), Heard));
        outcome.interrupted = scanned.interrupted;
        outcome.notScanned = scanned.notScanned;
        if (outcome.interrupted || outcome.notScanned > 0) {
            break;
        }
    }
    return outcome;
}

int Scan(const std::vector<loopback::Endpoint>& devices,
         const std::vector<loopback::Endpoint>& inputs, const CommandLine& command,
         InterruptWatch& interrupts) {
    JsonReport* json = jsonoutput::Active();
    if (json != nullptr) {
        SetScanStart(*json);
    }
    patests::WriteLine(loopback::ScanHeading());
    // Declared outside the if so that it lasts until the scan returns; inside, it would be gone
    // before the first output is tested. It is optional because without an input there is no
    // device to keep awake. The wait turns the event loop, so an interrupt can still be noticed.
    std::optional<loopback::KeepAwake> awake;
    if (!inputs.empty()) {
        awake.emplace(inputs.front());
        awake->WaitUntilAwake(2500, TurnEventLoop);
    }
    const ScanOutcome outcome =
        ScanOutputs(devices, inputs, command.loopbackSetting, interrupts, json);
    WriteScanEnd(outcome);
    if (json != nullptr) {
        SetScanEnd(*json, outcome);
    }
    // Leaves before the hint: a scan that was cut short has not shown that no pair hears.
    if (outcome.interrupted) {
        return exitstatus::kLibraryFailure;
    }
    if (outcome.pairs == 0 && !command.loopbackMonitor) {
        WriteScanMonitorHint(devices);
    }
    patests::ClearOutputList();
    // One pair is enough for success, but just if every output had its turn: two pairs heard with
    // one output not scanned is still a failure.
    return outcome.pairs > 0 && outcome.notScanned == 0 ? exitstatus::kSuccess
                                                        : exitstatus::kLibraryFailure;
}

// Settles which inputs listen. Without --monitor it is every device with input channels, and the
// list may be empty; with it, the list comes from MonitorScanInputs, and a reason in "why" means
// that there is none to use, which ends as a usage error before the scan starts.
int ScanWith(const std::vector<loopback::Endpoint>& devices, const CommandLine& command,
             InterruptWatch& interrupts) {
    if (!command.loopbackMonitor) {
        std::vector<loopback::Endpoint> inputs;
        std::copy_if(devices.begin(), devices.end(), std::back_inserter(inputs),
                     [](const loopback::Endpoint& device) { return device.inputs > 0; });
        return Scan(devices, inputs, command, interrupts);
    }
    const loopback::ScanInputs scan =
        loopback::MonitorScanInputs(loopback::CurrentMonitorContext(), devices);
    if (!scan.why.empty()) {
        platform::WriteErrorLine("--monitor: " + scan.why);
        return exitstatus::kUsage;
    }
    return Scan(devices, scan.inputs, command, interrupts);
}

int Loopback(const CommandLine& command, InterruptWatch& interrupts) {
    // Declared first, so it is destroyed last: the device list and the tests below all run while
    // the session is open, including the call in the return statement. Its error has to be checked
    // before the library is asked for devices.
    const loopback::LibrarySession session;
    if (session.Error() != paNoError) {
        platform::WriteErrorLine("--loopback: Pa_Initialize failed: " +
                                 patests::LibraryText(Pa_GetErrorText(session.Error())));
        return exitstatus::kLibraryFailure;
    }
    const std::vector<loopback::Endpoint> devices = loopback::HostApiDevices();
    return LoopbackScan(command) ? ScanWith(devices, command, interrupts)
                                 : TestPair(devices, command);
}

} // namespace

// Finds a device by the user's text and checks that it has channels in the wanted direction. A
// device with 2 inputs and 0 outputs is returned as an input, but as an output it gives "has no
// output channels". On either problem one error line names the option, the role, the text and the
// devices on offer, and the empty result tells the caller to stop; callers need not write a
// message themselves.
std::optional<loopback::Endpoint> DeviceFor(const char* option,
                                            const std::vector<loopback::Endpoint>& devices,
                                            const std::string& text, bool output) {
    const std::optional<loopback::Endpoint> device = loopback::FindDevice(devices, text);
    const char* role = output ? "output" : "input";
    std::string problem;
    if (!device) {
        problem = "the host API offers no such device";
    } else if ((output ? device->outputs : device->inputs) <= 0) {
        problem = loopback::DeviceLabel(*device) + " has no " + role + " channels";
    } else {
        return device;
    }
    platform::WriteErrorLine(std::string(option) + " " + role + " " + text + ": " + problem +
                             "; it offers: " + loopback::OfferedDevices(devices) +
                             " ([index] name (channels))");
    return std::nullopt;
}

// The frame for modes that run streams: it prepares the process, runs the mode under RunReported
// and settles the exit status. The mode gets the interrupt watch by reference and may use it until
// it returns.
int RunStreamMode(const CommandLine& command,
                  const std::function<int(const CommandLine&, InterruptWatch&)>& mode) {
    UseStdoutSink();
    // Before the library is first initialised, which starts its threads: setenv is not
    // thread-safe.
    std::optional<loopback::MonitorSource> monitor;
    // The optional stands at function level, so the monitor source lasts as long as the mode runs,
    // and not just for this block.
    if (command.loopbackMonitor) {
        monitor.emplace();
    }
    InterruptWatch interrupts;
    if (!command.hostApi.empty()) {
        // A value means that the choice has already decided the outcome, and the mode is not
        // started; an empty result means to go on.
        if (const std::optional<int> status = ApplyHostApiChoice(command.hostApi)) {
            return *status;
        }
    }
    int status = exitstatus::kSuccess;
    // RunReported tells whether the mode came through, not what it returned, so the status comes
    // out through the captured variable. When it did not come through, kFault replaces whatever
    // stood there, including the success it started with.
    if (!RunReported([&] { status = mode(command, interrupts); })) {
        status = exitstatus::kFault;
    }
    // Comes last so that the watch can take an interrupt into account over the mode's own status
    // or the fault.
    return interrupts.StatusWith(status);
}

int RunLoopback(const CommandLine& command) {
    return RunStreamMode(command, &Loopback);
}
