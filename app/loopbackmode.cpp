/*
 * Runs the loopback test from the command line and turns its outcome into an exit status.
 * RunLoopback prepares the output, the interrupt watch and the host API, then calls Loopback under
 * a guard that reports faults. One library session spans the device list and all tests made from
 * it: either a scan of each output against the inputs, or a named pair tested once or as a matrix.
 * Results are written as lines, while usage and library errors go to stderr. The interrupt watch
 * has the last word on the status.
 */
#include "app/loopbackmode.h"

#include "app/exitstatus.h"
#include "app/recordingfile.h"
#include "app/report.h"
#include "diagnostics/probesupport.h"
#include "loopback/devices.h"
#include "loopback/engine.h"
#include "loopback/matrix.h"
#include "outputlog/outputlog.h"
#include "platform/signalsafe.h"

#include <portaudio.h>

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

void WriteLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        patests::WriteLine(line);
    }
    patests::ClearOutputList();
}

// Findings count as heard here, whereas TestPair accepts only SoundFlows. A pair can therefore
// make a scan succeed and still fail when tested by itself.
bool Heard(const loopback::Result& result) {
    const loopback::Verdict verdict = loopback::VerdictOf(result);
    return verdict == loopback::Verdict::SoundFlows || verdict == loopback::Verdict::Findings;
}

// The device that `text` names, with the channels the test needs; else the usage error on
// stderr.
std::optional<loopback::Endpoint> DeviceFor(const std::vector<loopback::Endpoint>& devices,
                                            const std::string& text, bool output) {
    const std::optional<loopback::Endpoint> device = loopback::FindDevice(devices, text);
    const char* role = output ? "output" : "input";
    std::string problem;
    if (!device) {
        problem = "the host API offers no such device";
    } else if ((output ? device->outputs : device->inputs) <= 0) {
        problem = "[" + std::to_string(device->index) + "] " + device->name + " has no " + role +
                  " channels";
    } else {
        return device;
    }
    // Only the two problem branches get here, since a usable device has already been returned. The
    // list of what is on offer lets the user correct the argument without a separate listing.
    platform::WriteErrorLine("--loopback " + std::string(role) + " " + text + ": " + problem +
                             "; it offers: " + loopback::OfferedDevices(devices) +
                             " ([index] name (channels))");
    return std::nullopt;
}

int Matrix(const loopback::Endpoint& output, const loopback::Endpoint& input,
           const CommandLine& command) {
    const std::vector<loopback::Result> results =
        loopback::WriteMatrix(output, input, command.loopbackSetting);
    const bool passed = std::all_of(results.begin(), results.end(), loopback::Passed);
    // The test for an empty list must come first, as back() needs an element. A matrix whose runs
    // all passed still counts as failed if the last one was interrupted.
    const bool interrupted = !results.empty() && results.back().interrupted;
    return passed && !interrupted ? exitstatus::kSuccess : exitstatus::kLibraryFailure;
}

int TestPair(const std::vector<loopback::Endpoint>& devices, const CommandLine& command) {
    const auto output = DeviceFor(devices, command.loopback[0], true);
    // The input is looked up only once the output is found, so two wrong names produce one error
    // line, the one for the output.
    const auto input = output ? DeviceFor(devices, command.loopback[1], false) : std::nullopt;
    if (!output || !input) {
        return exitstatus::kUsage;
    }
    if (command.loopbackMatrix) {
        return Matrix(*output, *input, command);
    }
    const loopback::Result result = loopback::Run(*output, *input, command.loopbackSetting);
    WriteLines(loopback::Lines(result));
    // Only a clean flow of sound is a success; a verdict with findings gives the failure status
    // although something was heard.
    int status = loopback::VerdictOf(result) == loopback::Verdict::SoundFlows
                     ? exitstatus::kSuccess
                     : exitstatus::kLibraryFailure;
    // The recording is written whatever the verdict, so a failed test can still be listened to. A
    // file that cannot be written turns even a successful test into a failure.
    if (!command.loopbackWav.empty()) {
        const QString path = QString::fromStdString(command.loopbackWav);
        if (const auto failure =
                WriteRecording(path, result.recording, result.channels, result.sampleRate)) {
            platform::WriteErrorLine("--loopback-wav " + command.loopbackWav + ": " +
                                     failure->toStdString());
            status = exitstatus::kLibraryFailure;
        }
    }
    return status;
}

std::string Named(const loopback::Endpoint& device) {
    return "[" + std::to_string(device.index) + "] " + device.name;
}

// Every input that can record beside the others hears one output at once; an input that
// cannot is tested with the output alone.
std::vector<loopback::Result> HearOutput(const loopback::Endpoint& output,
                                         const std::vector<loopback::Endpoint>& inputs,
                                         const loopback::Setting& setting) {
    // The results have to come in the order of the inputs, because the loop below pairs results[i]
    // with inputs[i].
    std::vector<loopback::Result> results = loopback::RunOutput(output, inputs, setting);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The start of the failure text tells an input that could not be opened beside the others
        // from one that failed later. If the second of three inputs fails that way, only
        // results[1] is replaced by a run of its own. An interrupted result is kept, so that an
        // interrupt does not set off another test.
        if (results[i].failure.starts_with("Pa_OpenStream") && !results[i].interrupted) {
            results[i] = loopback::Run(output, inputs[i], setting);
        }
    }
    return results;
}

int Scan(const std::vector<loopback::Endpoint>& devices, const loopback::Setting& setting,
         InterruptWatch& interrupts) {
    patests::WriteLine("*** Loopback scan ***");
    std::vector<loopback::Endpoint> inputs;
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(inputs),
                 [](const loopback::Endpoint& device) { return device.inputs > 0; });
    // Declared outside the loop so that it lasts for the whole scan. It is optional because it
    // needs an input to work on, and there may be none.
    std::optional<loopback::KeepAwake> awake;
    if (!inputs.empty()) {
        awake.emplace(inputs.front());
        awake->WaitUntilAwake(2500);
    }
    int pairs = 0;
    for (const loopback::Endpoint& output : devices) {
        if (output.outputs <= 0) {
            continue;
        }
        // This catches an interrupt that arrives between two outputs; one that arrives during a
        // test shows in the results and is handled at the end of the loop body.
        if (interrupts.Interrupted()) {
            patests::WriteLine("*** Scan interrupted ***");
            return exitstatus::kLibraryFailure;
        }
        bool heard = false;
        // Without inputs no test is run, and each output is simply listed as heard by none.
        const std::vector<loopback::Result> results =
            inputs.empty() ? std::vector<loopback::Result>{} : HearOutput(output, inputs, setting);
        for (const loopback::Result& result : results) {
            if (Heard(result)) {
                heard = true;
                // Pairs are counted, not outputs: one output heard by two inputs adds 2.
                ++pairs;
                patests::WriteLine(Named(output) + " -> " + Named(result.input) + ":\t" +
                                   loopback::Summary(result));
            }
        }
        if (!heard) {
            patests::WriteLine(Named(output) + ":\theard by no input");
        }
        // Checked only after the lines are written, so whatever was heard before the interrupt is
        // still listed.
        if (std::any_of(results.begin(), results.end(),
                        [](const loopback::Result& r) { return r.interrupted; })) {
            patests::WriteLine("*** Scan interrupted ***");
            return exitstatus::kLibraryFailure;
        }
    }
    // One pair gives "1 pair hears", three give "3 pairs hear". None gives "No pair hears" and the
    // failure status.
    patests::WriteLine("Verdict:\t" + (pairs > 0 ? std::to_string(pairs) +
                                                       (pairs == 1 ? " pair hears" : " pairs hear")
                                                 : std::string("No pair hears")));
    patests::ClearOutputList();
    return pairs > 0 ? exitstatus::kSuccess : exitstatus::kLibraryFailure;
}

int Loopback(const CommandLine& command, InterruptWatch& interrupts) {
    // The session has to outlive the tests below, so that the device indices listed here are still
    // the ones the tests open.
    const loopback::LibrarySession session;
    if (session.Error() != paNoError) {
        platform::WriteErrorLine("--loopback: Pa_Initialize failed: " +
                                 patests::LibraryText(Pa_GetErrorText(session.Error())));
        return exitstatus::kLibraryFailure;
    }
    const std::vector<loopback::Endpoint> devices = loopback::HostApiDevices();
    return LoopbackScan(command) ? Scan(devices, command.loopbackSetting, interrupts)
                                 : TestPair(devices, command);
}

} // namespace

int RunLoopback(const CommandLine& command) {
    UseStdoutSink();
    InterruptWatch interrupts;
    if (!command.hostApi.empty()) {
        // A value means that the run ends here with that status; an empty optional lets it go on.
        if (const std::optional<int> status = ApplyHostApiChoice(command.hostApi)) {
            return *status;
        }
    }
    int status = exitstatus::kSuccess;
    // The lambda sets the status only if Loopback returns. After a fault it would still say
    // success, so it is replaced.
    if (!RunReported([&] { status = Loopback(command, interrupts); })) {
        status = exitstatus::kFault;
    }
    return interrupts.StatusWith(status);
}
