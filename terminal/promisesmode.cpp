/*
 * Turns the command line into pairs of output and input devices, checks the promises on each pair
 * in turn and folds the results into one exit status. RunPromises hands Promises to RunStreamMode,
 * which supplies the interrupt watch; Promises takes its targets from Chosen, leaves with Chosen's
 * status if that failed, and otherwise runs CheckAll per target. Each outcome is written as a text
 * line and, when a JSON document is active, appended there too. A broken promise and a library
 * that would not start give the same status, kLibraryFailure.
 */
#include "terminal/promisesmode.h"

#include "diagnostics/exitstatus.h"
#include "diagnostics/probesupport.h"
#include "loopback/devices.h"
#include "loopback/monitor.h"
#include "outputlog/outputlog.h"
#include "platform/signalsafe.h"
#include "promises/promises.h"
#include "terminal/jsonoutput.h"
#include "terminal/loopbackmode.h"
#include "terminal/report.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

QJsonObject PromiseObject(const promises::Promise& promise, const promises::Outcome& outcome) {
    QJsonObject numbers;
    // Keyed by name: a second number with the same name would replace the first.
    for (const promises::Number& number : outcome.numbers) {
        numbers.insert(QString::fromStdString(number.name), jsonoutput::Number(number.value));
    }
    return {
        {QStringLiteral("id"), QString::fromLatin1(promise.id)},
        {QStringLiteral("verdict"), QString::fromLatin1(promises::VerdictWord(outcome.verdict))},
        {QStringLiteral("figure"), jsonoutput::Text(promises::FigureText(outcome))},
        {QStringLiteral("numbers"), numbers}};
}

// Every promise on one target, its lines written as each ends; whether any was broken.
bool CheckAll(const promises::Target& target, InterruptWatch& interrupts) {
    JsonReport* json = jsonoutput::Active();
    // The first function is how the check learns of Ctrl+C; asking also runs the event loop,
    // without which the signal would not be noticed.
    const std::vector<promises::Outcome> outcomes = promises::CheckAll(
        target, [&interrupts] { return interrupts.Interrupted(); },
        [json](const promises::Promise& promise, const promises::Outcome& outcome) {
            patests::WriteLine(promises::Line(promise, outcome));
            if (json != nullptr) {
                json->Append(QStringLiteral("promises"), PromiseObject(promise, outcome));
            }
        });
    patests::WriteLine(promises::Summary(promises::Table(), outcomes));
    patests::ClearOutputList();
    // Only Broken counts against the run; with no outcomes the answer is false.
    return std::any_of(outcomes.begin(), outcomes.end(), [](const promises::Outcome& outcome) {
        return outcome.verdict == promises::Verdict::Broken;
    });
}

// The devices the promises run on, or the usage error's status.
struct Targets {
    // The endpoint is kept beside the target for its label; the target alone is what the checks
    // run on.
    std::vector<std::pair<loopback::Endpoint, promises::Target>> targets;
    int status = exitstatus::kSuccess;
};

Targets Chosen(const CommandLine& command) {
    // Must be open before the devices are listed, and ends with this function, so the endpoints
    // are handed back by value.
    const loopback::LibrarySession session;
    if (session.Error() != paNoError) {
        platform::WriteErrorLine("--promises: Pa_Initialize failed: " +
                                 patests::LibraryText(Pa_GetErrorText(session.Error())));
        return {{}, exitstatus::kLibraryFailure};
    }
    const std::vector<loopback::Endpoint> devices = loopback::HostApiDevices();
    Targets chosen;
    // Needs at least one entry in command.promises.
    if (command.promises.front() == "all") {
        for (const loopback::Endpoint& device : devices) {
            // Devices without outputs are passed over. Device 4 with outputs and inputs gives {4,
            // 4, false}; without inputs it gives {4, paNoDevice, false}.
            if (device.outputs > 0) {
                chosen.targets.push_back(
                    {device,
                     {device.device, device.inputs > 0 ? device.device : paNoDevice, false}});
            }
        }
        return chosen;
    }
    const auto output = DeviceFor("--promises", devices, command.promises[0], true);
    std::optional<loopback::Endpoint> input;
    // The input is looked up only once the output is found, so a run reports one bad name, not
    // two.
    if (output && command.promises.size() > 1) {
        input = DeviceFor("--promises", devices, command.promises[1], false);
        if (input && command.loopbackMonitor) {
            const loopback::MonitorChoice choice = loopback::ChooseMonitor(
                loopback::CurrentMonitorContext(), devices, *output, *input);
            if (choice.kind == loopback::MonitorChoice::Kind::None) {
                platform::WriteErrorLine("--monitor: " + choice.why);
                return {{}, exitstatus::kUsage};
            }
            // From here on the monitor's choice stands in for the input that was named.
            input = choice.input;
        }
    }
    // DeviceFor has already written the error, so only the status is left to give.
    if (!output || (command.promises.size() > 1 && !input)) {
        return {{}, exitstatus::kUsage};
    }
    // Outputs 3 and input 5 named give {3, 5, true}; output 3 alone gives {3, paNoDevice, false}.
    chosen.targets.push_back(
        {*output, {output->device, input ? input->device : paNoDevice, input.has_value()}});
    return chosen;
}

int Promises(const CommandLine& command, InterruptWatch& interrupts) {
    const Targets chosen = Chosen(command);
    if (chosen.status != exitstatus::kSuccess) {
        return chosen.status;
    }
    // Set once before the loop, so that the key exists even if nothing is appended and all devices
    // share one array.
    if (JsonReport* json = jsonoutput::Active()) {
        json->Set(QStringLiteral("promises"), QJsonArray());
    }
    bool broken = false;
    for (const auto& [device, target] : chosen.targets) {
        if (chosen.targets.size() > 1) {
            patests::WriteLine("Device:\t" + loopback::DeviceLabel(device));
        }
        // CheckAll stands on the left of || so that it runs for every target; the other way round,
        // the first broken promise would skip the remaining devices.
        broken = CheckAll(target, interrupts) || broken;
    }
    return broken ? exitstatus::kLibraryFailure : exitstatus::kSuccess;
}

} // namespace

int RunPromises(const CommandLine& command) {
    return RunStreamMode(command, &Promises);
}
