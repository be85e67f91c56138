#pragma once

// The devices the loopback test can use: those of the host API the probes use, numbered as the
// probes number them.

#include <portaudio.h>

#include <optional>
#include <string>
#include <vector>

namespace loopback {

struct Endpoint {
    PaDeviceIndex device = paNoDevice; // the library's global index
    int index = -1;                    // within the host API, as the probes show it
    std::string name;                  // as the probes show it
    std::string rawName;               // byte for byte, for matching
    int inputs = 0;
    int outputs = 0;
    // What the device records when it is not what its name says, e.g. "the default sink's
    // monitor"; shown after its name.
    std::string note;
};

// "[0] pulse", or "[0] pulse (the default sink's monitor)" with its note.
std::string DeviceLabel(const Endpoint& device);

// The library initialised while one lives, for a loopback test; terminated at the end unless a
// fault is on its way out (the library's state is then not to be trusted).
class LibrarySession {
public:
    LibrarySession() : error_(Pa_Initialize()) {}
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;
    PaError Error() const { return error_; }

private:
    PaError error_;
};

// The chosen host API's devices; the library must be initialised. A device the library gives
// no record for is left out.
std::vector<Endpoint> HostApiDevices();

// The device that `text` names: its index as the probes show it, else its name as the library
// gives it, byte for byte.
std::optional<Endpoint> FindDevice(const std::vector<Endpoint>& devices, const std::string& text);

// The device of the library's global index `device`, whatever its host API, as HostApiDevices
// gives its devices; none when the library has no record of it.
std::optional<Endpoint> EndpointOf(PaDeviceIndex device);

// Whether `device` records what the output named `output` plays: the host API names it
// "<output>.monitor" or "Monitor of <output>".
bool IsMonitorOf(const Endpoint& device, const std::string& output);

// The devices a loopback test starts with, as positions in `devices` (-1 for none): the
// default output, and as input that output's monitor where the host API offers one (named
// "<output>.monitor" or "Monitor of <output>"), else the default input.
struct Preselection {
    int output = -1;
    int input = -1;
};
Preselection Preselect(const std::vector<Endpoint>& devices, PaDeviceIndex defaultOutput,
                       PaDeviceIndex defaultInput);

// "[0] pulse (2 in, 2 out); [1] default (2 in, 2 out)", or "nothing".
std::string OfferedDevices(const std::vector<Endpoint>& devices);

} // namespace loopback
