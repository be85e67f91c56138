#pragma once

// Recording what the output plays (its monitor) without touching the system's settings. Where
// the host API lists monitors (PortAudio's PulseAudio host API: "Monitor of <sink>"), the input
// becomes the output's. On ALSA, a device of libpulse records the sound server's default source,
// and PULSE_SOURCE=@DEFAULT_MONITOR@ moves that to the default sink's monitor for this process
// alone; a PULSE_SOURCE the user set is kept. Elsewhere (JACK, a card, no sound server) there
// is no monitor, and the choice says why.

#include "loopback/alsadevice.h"
#include "loopback/devices.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace loopback {

// What the choice depends on beside the devices.
struct MonitorContext {
    int hostApiType = -1; // PaHostApiTypeId
    std::string hostApiName;
    // PULSE_SOURCE as the user's environment has it.
    std::optional<std::string> userSource;
    // How an ALSA device records, by its name byte for byte.
    std::function<AlsaCapture(const std::string&)> alsaCapture;
};

// The chosen host API's, the user's PULSE_SOURCE, alsa-lib's configuration. The library must be
// initialised; the context outlives the session.
MonitorContext CurrentMonitorContext();

struct MonitorChoice {
    enum class Kind {
        None,   // no monitor; `why` says why, e.g. "[2] hw:0 is a hardware device: ..."
        Device, // `input` is the output's monitor from the device list
        Server, // `input` as given, noted: it records the default sink's monitor while a
                // MonitorSource lives (or what the user's PULSE_SOURCE names)
    };
    Kind kind = Kind::None;
    Endpoint input; // what to record
    std::string why;
};

// How `input` can record what `output` plays.
MonitorChoice ChooseMonitor(const MonitorContext& context, const std::vector<Endpoint>& devices,
                            const Endpoint& output, const Endpoint& input);

// Every input for a scan with the monitor, the server's devices noted; `why` when none records
// a monitor.
struct ScanInputs {
    std::vector<Endpoint> inputs;
    std::string why;
};
ScanInputs MonitorScanInputs(const MonitorContext& context, const std::vector<Endpoint>& devices);

// Points libpulse's default source at the default sink's monitor (PULSE_SOURCE) for this process
// while one lives, unless the user's environment names a source already. setenv is not
// thread-safe: build it before the library is initialised, let it go after it is terminated.
class MonitorSource {
public:
    MonitorSource();
    ~MonitorSource();
    MonitorSource(const MonitorSource&) = delete;
    MonitorSource& operator=(const MonitorSource&) = delete;

private:
    bool set_ = false;
};

// PULSE_SOURCE as the user's environment has it, not as a MonitorSource set it.
std::optional<std::string> UserPulseSource();

} // namespace loopback
