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

// Why the ALSA check cannot run on this device; none when it can.
std::optional<std::string> NotAlsa(PaDeviceIndex output) {
    const PaDeviceInfo* device = Pa_GetDeviceInfo(output);
    const PaHostApiInfo* api = device != nullptr ? Pa_GetHostApiInfo(device->hostApi) : nullptr;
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
    try {
        Stream stream(Target{output, paNoDevice, false}, Stream::Sides::Output, kFrames, paNoFlag,
                      &record);
        if (alsaRealtime) {
            PaAlsa_EnableRealtimeScheduling(stream.Get(), 1);
        }
        stream.StartFlowing(record);
        // The library raises its thread after starting it, so the first callback may come
        // before: the class is read again from the callbacks that follow.
        record.firstThread = 0;
        WaitFor([&record] { return record.firstThread != 0; }, 1000);
        stream.Stop();
    } catch (const CallFailed& failed) {
        return {std::nullopt, FailureText(failed.failure)};
    }
    if (record.Calls() == 0) {
        return {std::nullopt, "no callback came"};
    }
    return {std::pair{record.policy.load(), record.priority.load()}, {}};
}

std::vector<realtime::Check> CallbackChecks(PaDeviceIndex output) {
    const std::optional<std::string> notAlsa = NotAlsa(output);
    const bool alsa = !notAlsa || notAlsa->starts_with("not exported");
    std::vector<realtime::Check> checks{
        realtime::CallbackThreadCheck(MeasureCallbackClass(output, false), alsa)};
    checks.push_back(realtime::AlsaRealtimeCheck(notAlsa
                                                     ? realtime::ThreadClass{std::nullopt, *notAlsa}
                                                     : MeasureCallbackClass(output, true)));
    return checks;
}

} // namespace promises
