/*
 * Joins the checks of the audio callback's thread on one output with the checks of the system,
 * prints a line for each and a summary, and takes the exit status from the verdicts.
 * RunRealtimeCheck passes RealtimeCheck to RunStreamMode; CallbackChecks opens a library session,
 * has ChosenOutput pick the device and measures there, and that session ends before the system
 * checks start. A library that fails to start or a missing default output only makes the callback
 * checks unknown, while a named output that cannot be used ends the run with kUsage.
 */
#include "terminal/realtimemode.h"

#include "diagnostics/exitstatus.h"
#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "loopback/devices.h"
#include "outputlog/outputlog.h"
#include "platform/realtime.h"
#include "promises/realtimethread.h"
#include "terminal/jsonoutput.h"
#include "terminal/loopbackmode.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace realtime = platform::realtime;

QJsonObject CheckObject(const realtime::Check& check) {
    // An empty remedy becomes JSON null, so the key is present for every check.
    return {{QStringLiteral("id"), QString::fromStdString(check.id)},
            {QStringLiteral("verdict"), QString::fromLatin1(realtime::VerdictWord(check.verdict))},
            {QStringLiteral("value"), jsonoutput::Text(check.value)},
            {QStringLiteral("remedy"),
             check.remedy.empty() ? QJsonValue() : jsonoutput::Text(check.remedy)}};
}

// Both callback checks unknown, for the same reason.
std::vector<realtime::Check> Unmeasured(const std::string& why) {
    const realtime::ThreadClass none{std::nullopt, why};
    return {realtime::CallbackThreadCheck(none, false), realtime::AlsaRealtimeCheck(none)};
}

// The output the stream runs on: the one named, else the host API's default.
struct Output {
    // ChosenOutput fills one of three: a device, a reason in why, or usageError, whose message
    // DeviceFor has already written.
    std::optional<loopback::Endpoint> device;
    std::string why; // when there is none
    bool usageError = false;
};

Output ChosenOutput(const CommandLine& command) {
    const std::vector<loopback::Endpoint> devices = loopback::HostApiDevices();
    if (!command.realtimeOutput.empty()) {
        std::optional<loopback::Endpoint> device =
            DeviceFor("--realtime-check", devices, command.realtimeOutput, true);
        return {device, {}, !device.has_value()};
    }
    // Each missing step leads to paNoDevice, which is no device's index, so the one not-found
    // branch below serves for a missing host API as well as a missing default. The test for a
    // negative index keeps it away from Pa_GetHostApiInfo.
    const PaHostApiIndex api = patests::GetPreferredApiIndex();
    const PaHostApiInfo* info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
    const PaDeviceIndex device = info != nullptr ? info->defaultOutputDevice : paNoDevice;
    const auto found =
        std::find_if(devices.begin(), devices.end(), [device](const loopback::Endpoint& endpoint) {
            return endpoint.device == device && endpoint.outputs > 0;
        });
    if (found == devices.end()) {
        return {std::nullopt, "the host API has no default output device", false};
    }
    return {*found, {}, false};
}

// The callback's checks on the chosen output; none on a usage error.
std::optional<std::vector<realtime::Check>> CallbackChecks(const CommandLine& command) {
    // Has to outlive both the choice of the device and the checks on it, since the device index
    // belongs to this session.
    const loopback::LibrarySession session;
    if (session.Error() != paNoError) {
        return Unmeasured("Pa_Initialize failed: " +
                          patests::LibraryText(Pa_GetErrorText(session.Error())));
    }
    const Output output = ChosenOutput(command);
    // An empty result means stop with a usage error; unknown checks mean carry on, so the two must
    // stay distinct.
    if (output.usageError) {
        return std::nullopt;
    }
    if (!output.device) {
        return Unmeasured(output.why);
    }
    std::vector<realtime::Check> checks = promises::CallbackChecks(output.device->device);
    for (realtime::Check& check : checks) {
        // Only a check that reached a verdict names the device it was measured on.
        if (check.verdict != realtime::Verdict::Unknown) {
            check.value += " on " + loopback::DeviceLabel(*output.device);
        }
    }
    return checks;
}

int RealtimeCheck(const CommandLine& command, InterruptWatch& /*interrupts*/) {
    std::optional<std::vector<realtime::Check>> checks = CallbackChecks(command);
    if (!checks) {
        return exitstatus::kUsage;
    }
    // Run even when the callback could not be measured; appended, so the callback's lines come
    // first.
    const std::vector<realtime::Check> system = realtime::SystemChecks();
    checks->insert(checks->end(), system.begin(), system.end());
    JsonReport* json = jsonoutput::Active();
    if (json != nullptr) {
        json->Set(QStringLiteral("realtime"), QJsonArray());
    }
    for (const realtime::Check& check : *checks) {
        patests::WriteLine(realtime::Line(check));
        if (json != nullptr) {
            json->Append(QStringLiteral("realtime"), CheckObject(check));
        }
    }
    patests::WriteLine(realtime::Summary(*checks));
    patests::ClearOutputList();
    // Unknown is not NotReady: with no default output the run can still end in kSuccess if no
    // system check is NotReady.
    const bool notReady =
        std::any_of(checks->begin(), checks->end(), [](const realtime::Check& check) {
            return check.verdict == realtime::Verdict::NotReady;
        });
    return notReady ? exitstatus::kLibraryFailure : exitstatus::kSuccess;
}

} // namespace

int RunRealtimeCheck(const CommandLine& command) {
    return RunStreamMode(command, &RealtimeCheck);
}
