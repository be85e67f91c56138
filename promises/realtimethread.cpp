#include "promises/realtimethread.h"

#include "diagnostics/portaudiolibrary.h"
#include "diagnostics/probesupport.h"
#include "promises/harness.h"

#include <pa_linux_alsa.h>

#include <optional>
#include <string>
#include <utility>

namespace promises {
namespace {

namespace realtime = platform::realtime;

constexpr const char* kEnable = "PaAlsa_EnableRealtimeScheduling";

const PaHostApiInfo* HostApiOf(PaDeviceIndex output) {
    const PaDeviceInfo* device = Pa_GetDeviceInfo(output);
    return device != nullptr ? Pa_GetHostApiInfo(device->hostApi) : nullptr;
}

// Why the ALSA check cannot run on this device; none when it can.
std::optional<std::string> NotAlsa(const PaHostApiInfo* api) {
    if (api == nullptr) {
        return "the library has no record of the device's host API";
    }
    if (api->type != paALSA) {
        return "the device's host API is " + patests::LibraryText(api->name) +
               ": the function is ALSA's alone";
    }
    if (!portaudiolibrary::Exports(kEnable)) {
        return "not exported by " + portaudiolibrary::LoadedPath();
    }
    return std::nullopt;
}

} // namespace

realtime::ThreadClass MeasureCallbackClass(PaDeviceIndex output, bool alsaRealtime) {
    CallbackRecord record;
    bool starting = false;
    try {
        Stream stream(Target{output, paNoDevice, false}, Stream::Sides::Output, kFrames, paNoFlag,
                      &record);
        if (alsaRealtime) {
            PaAlsa_EnableRealtimeScheduling(stream.Get(), 1);
        }
        starting = true;
        stream.Start();
        starting = false;
        stream.WaitForPace(record);
        // The library raises its thread after starting it, so the first callback may come
        // before: the class is read again from the callbacks that follow.
        record.firstThread = 0;
        WaitFor([&record] { return record.firstThread != 0; }, 1000);
        stream.Stop();
    } catch (const CallFailed& failed) {
        return {std::nullopt, FailureText(failed.failure), alsaRealtime && starting};
    }
    if (record.Calls() == 0) {
        return {std::nullopt, "no callback came"};
    }
    return {std::pair{record.policy.load(), record.priority.load()}, {}};
}

std::vector<realtime::Check> CallbackChecks(PaDeviceIndex output) {
    const PaHostApiInfo* api = HostApiOf(output);
    const std::optional<std::string> notAlsa = NotAlsa(api);
    const bool alsa = api != nullptr && api->type == paALSA;
    const realtime::ThreadClass plain = MeasureCallbackClass(output, false);
    realtime::ThreadClass raised{std::nullopt, notAlsa.value_or("")};
    if (!notAlsa) {
        raised = MeasureCallbackClass(output, true);
        // A start refused is the request's doing only where the plain stream started.
        raised.startRefused = raised.startRefused && plain.policyAndPriority.has_value();
    }
    return {realtime::CallbackThreadCheck(plain, alsa), realtime::AlsaRealtimeCheck(raised)};
}

} // namespace promises
