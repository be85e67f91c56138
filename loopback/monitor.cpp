/*
 * Works out how an input can record what an output plays, or words the reason why it cannot. A
 * context gathered once from the host API and the environment feeds both the choice for one pair
 * and the input list for a scan. Both look for monitors in the device list, and on ALSA also for
 * devices that record the default source. MonitorSource redirects that source through an
 * environment variable, and a flag shared with UserPulseSource keeps this redirect apart from a
 * value the user set.
 */
#include "loopback/monitor.h"

#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "outputlog/valuetext.h"

#include <portaudio.h>

#include <algorithm>
#include <cstdlib>

namespace loopback {
namespace {

constexpr const char* kVariable = "PULSE_SOURCE";
// libpulse's name for the default sink's monitor, which follows the default sink.
constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";

// Whether a MonitorSource set PULSE_SOURCE, so that it is not taken for the user's.
bool sourceSetHere = false;

// Returns a copy of the first match, so the result does not depend on the list's lifetime.
std::optional<Endpoint> MonitorOf(const std::vector<Endpoint>& devices, const Endpoint& output) {
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const Endpoint& device) {
        return IsMonitorOf(device, output.rawName);
    });
    return found == devices.end() ? std::nullopt : std::optional<Endpoint>(*found);
}

bool ListsAnyMonitor(const std::vector<Endpoint>& devices) {
    return std::any_of(devices.begin(), devices.end(), [&](const Endpoint& output) {
        return output.outputs > 0 && MonitorOf(devices, output);
    });
}

// The function is tested before the call because the context fills it only for ALSA, and calling
// an empty std::function throws.
bool RecordsDefaultSource(const MonitorContext& context, const Endpoint& input) {
    return input.inputs > 0 && context.alsaCapture &&
           context.alsaCapture(input.rawName).kind == AlsaCapture::Kind::DefaultSource;
}

// Takes the endpoint by value: the note goes on the copy, and the caller's device list stays as it
// was.
Endpoint Noted(const MonitorContext& context, Endpoint input) {
    input.note = context.userSource ? std::string(kVariable) + "=" + *context.userSource +
                                          ", kept from the environment"
                                    : "the default sink's monitor";
    return input;
}

// Where the monitor could come from instead, for a device that is not libpulse's.
std::string LibpulseDevices(const MonitorContext& context, const std::vector<Endpoint>& devices) {
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const Endpoint& device) {
        return RecordsDefaultSource(context, device);
    });
    return found == devices.end()
               ? "no device here records through libpulse (no sound server reachable)"
               : DeviceLabel(*found) + " records through libpulse";
}

std::string AlsaWhy(const MonitorContext& context, const std::vector<Endpoint>& devices,
                    const Endpoint& input, const AlsaCapture& capture) {
    const std::string label = DeviceLabel(input);
    switch (capture.kind) {
    case AlsaCapture::Kind::OwnSource:
        return label + " records the source its ALSA definition names (" + capture.detail +
               "), not the default one";
    case AlsaCapture::Kind::Hardware:
        return label + " is a hardware device: it records its own input, not what an output plays";
    case AlsaCapture::Kind::Other:
        return label + " is an ALSA device of type " + capture.detail + ", not of libpulse; " +
               LibpulseDevices(context, devices);
    // ChooseMonitor deals with DefaultSource before it asks for a reason, so from there only
    // Unknown reaches the general text below.
    case AlsaCapture::Kind::DefaultSource:
    case AlsaCapture::Kind::Unknown:
        break;
    }
    return label + ": " + capture.detail + "; " + LibpulseDevices(context, devices);
}

std::string HostApiWhy(const MonitorContext& context, const std::string& what) {
    if (context.hostApiType == paJACK) {
        return context.hostApiName +
               " has no monitor of an output: connect the output's ports to the input's instead "
               "(jack_connect)";
    }
    return context.hostApiName + " lists no monitor of " + what;
}

} // namespace

MonitorContext CurrentMonitorContext() {
    MonitorContext context;
    const PaHostApiIndex api = patests::GetPreferredApiIndex();
    // Without a preferred API the type stays -1 and the name empty, which the choice then treats
    // like any API that is not ALSA.
    if (const PaHostApiInfo* info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr) {
        context.hostApiType = patests::TypeIdOf(*info);
        context.hostApiName = patests::NameText(info->name);
    }
    context.userSource = UserPulseSource();
    if (context.hostApiType == paALSA) {
        context.alsaCapture = AlsaCaptureOf;
    }
    return context;
}

MonitorChoice ChooseMonitor(const MonitorContext& context, const std::vector<Endpoint>& devices,
                            const Endpoint& output, const Endpoint& input) {
    // A monitor in the device list wins under every host API, since it belongs to this very
    // output; the server's route follows the default sink instead.
    if (const std::optional<Endpoint> monitor = MonitorOf(devices, output)) {
        return {MonitorChoice::Kind::Device, *monitor, {}};
    }
    if (context.hostApiType != paALSA || !context.alsaCapture) {
        return {MonitorChoice::Kind::None, input, HostApiWhy(context, DeviceLabel(output))};
    }
    const AlsaCapture capture = context.alsaCapture(input.rawName);
    if (capture.kind == AlsaCapture::Kind::DefaultSource) {
        return {MonitorChoice::Kind::Server, Noted(context, input), {}};
    }
    // The input comes back unchanged with the reason, so the caller still has a device to record
    // from.
    return {MonitorChoice::Kind::None, input, AlsaWhy(context, devices, input, capture)};
}

ScanInputs MonitorScanInputs(const MonitorContext& context, const std::vector<Endpoint>& devices) {
    ScanInputs scan;
    // One listed monitor or one device on the default source is enough to leave `why` empty. The
    // inputs are returned either way, so a scan can still run when a reason is given.
    bool heard = ListsAnyMonitor(devices);
    for (const Endpoint& device : devices) {
        if (device.inputs <= 0) {
            continue;
        }
        const bool server = context.hostApiType == paALSA && RecordsDefaultSource(context, device);
        scan.inputs.push_back(server ? Noted(context, device) : device);
        heard = heard || server;
    }
    if (!heard) {
        scan.why = context.hostApiType == paALSA ? LibpulseDevices(context, devices)
                                                 : HostApiWhy(context, "any output");
    }
    return scan;
}

MonitorSource::MonitorSource() {
    // Only the instance that finds the variable absent sets it. A second one built meanwhile
    // leaves set_ false, and its destructor then touches nothing.
    if (!sourceSetHere && std::getenv(kVariable) == nullptr) {
        // If setenv fails, both flags stay false, so nothing is undone later and nothing is hidden
        // from UserPulseSource.
        set_ = setenv(kVariable, kDefaultMonitor, 1) == 0;
        sourceSetHere = set_;
    }
}

MonitorSource::~MonitorSource() {
    if (set_) {
        unsetenv(kVariable);
        sourceSetHere = false;
    }
}

std::optional<std::string> UserPulseSource() {
    const char* source = std::getenv(kVariable);
    // While the flag is up the user had no value, because the constructor sets the variable only
    // when it is absent; "none" is therefore right whether this is called before, during or after
    // a MonitorSource's life.
    if (source == nullptr || sourceSetHere) {
        return std::nullopt;
    }
    return std::string(source);
}

} // namespace loopback
