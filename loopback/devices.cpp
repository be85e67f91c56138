/*
 * Turns the library's device records into Endpoints and chooses among them. HostApiDevices walks
 * the preferred host API and EndpointOf starts from a global index, but both build their result
 * with EndpointFrom, so the fields agree whichever way a device was reached. FindDevice and
 * Preselect then work on such a list alone, without calling the library, one returning a copy and
 * the other positions. A missing device is reported as an empty list, nullopt or -1 rather than by
 * an exception.
 */
#include "loopback/devices.h"

#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "outputlog/valuetext.h"

#include <algorithm>
#include <charconv>
#include <exception>

namespace loopback {

// Pa_Terminate has to pair with a Pa_Initialize that succeeded, so a session whose error_ is set
// leaves it out.
LibrarySession::~LibrarySession() {
    if (error_ == paNoError && std::uncaught_exceptions() == 0) {
        Pa_Terminate();
    }
}

std::string DeviceLabel(const Endpoint& device) {
    const std::string label = "[" + std::to_string(device.index) + "] " + device.name;
    return device.note.empty() ? label : label + " (" + device.note + ")";
}

namespace {

Endpoint EndpointFrom(PaDeviceIndex device, int index, const PaDeviceInfo& record) {
    return {device,
            index,
            patests::NameText(record.name),
            patests::LibraryText(record.name),
            record.maxInputChannels,
            record.maxOutputChannels,
            {}};
}

} // namespace

std::vector<Endpoint> HostApiDevices() {
    std::vector<Endpoint> devices;
    const PaHostApiIndex api = patests::GetPreferredApiIndex();
    const PaHostApiInfo* info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
    if (info == nullptr) {
        return devices;
    }
    for (int index = 0; index < info->deviceCount; ++index) {
        // A negative result here is an error code, not a device, and must not reach
        // Pa_GetDeviceInfo. Since a device without a record is skipped, a position in the list can
        // differ from the device's index field.
        const PaDeviceIndex device = Pa_HostApiDeviceIndexToDeviceIndex(api, index);
        const PaDeviceInfo* record = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
        if (record != nullptr) {
            devices.push_back(EndpointFrom(device, index, *record));
        }
    }
    return devices;
}

std::optional<Endpoint> EndpointOf(PaDeviceIndex device) {
    const PaDeviceInfo* record = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
    if (record == nullptr) {
        return std::nullopt;
    }
    const PaHostApiInfo* api = Pa_GetHostApiInfo(record->hostApi);
    int index = -1;
    // The condition on index ends the search at the first match. When the host API has no record
    // or does not list the device, index stays -1 and the Endpoint is returned all the same.
    for (int i = 0; api != nullptr && i < api->deviceCount && index < 0; ++i) {
        index = Pa_HostApiDeviceIndexToDeviceIndex(record->hostApi, i) == device ? i : -1;
    }
    return EndpointFrom(device, index, *record);
}

std::optional<Endpoint> FindDevice(const std::vector<Endpoint>& devices, const std::string& text) {
    int index = 0;
    const char* end = text.data() + text.size();
    // The text counts as an index when the whole of it parses: "3" does, while "3 USB" stops
    // before the end and a number too large for int gives an error, so both are matched as names.
    const auto [ptr, error] = std::from_chars(text.data(), end, index);
    const bool isIndex = !text.empty() && error == std::errc() && ptr == end;
    for (const Endpoint& device : devices) {
        if (isIndex ? device.index == index : device.rawName == text) {
            return device;
        }
    }
    return std::nullopt;
}

bool IsMonitorOf(const Endpoint& device, const std::string& output) {
    return device.inputs > 0 &&
           (device.rawName == output + ".monitor" || device.rawName == "Monitor of " + output);
}

Preselection Preselect(const std::vector<Endpoint>& devices, PaDeviceIndex defaultOutput,
                       PaDeviceIndex defaultInput) {
    // Gives the first match in list order, so of several candidates the earliest wins.
    const auto position = [&](auto&& matches) {
        const auto found = std::find_if(devices.begin(), devices.end(), matches);
        return found == devices.end() ? -1 : static_cast<int>(found - devices.begin());
    };
    Preselection chosen;
    chosen.output =
        position([&](const Endpoint& d) { return d.device == defaultOutput && d.outputs > 0; });
    if (chosen.output < 0) {
        chosen.output = position([](const Endpoint& d) { return d.outputs > 0; });
    }
    if (chosen.output >= 0) {
        const std::string& name = devices[static_cast<std::size_t>(chosen.output)].rawName;
        // With outputs "A" and "B", "B" being the default, an input named "B.monitor" is taken
        // here even if the default input is another device.
        chosen.input = position([&](const Endpoint& d) { return IsMonitorOf(d, name); });
    }
    if (chosen.input < 0) {
        chosen.input =
            position([&](const Endpoint& d) { return d.device == defaultInput && d.inputs > 0; });
    }
    if (chosen.input < 0) {
        chosen.input = position([](const Endpoint& d) { return d.inputs > 0; });
    }
    return chosen;
}

std::string OfferedDevices(const std::vector<Endpoint>& devices) {
    std::string text;
    for (const Endpoint& device : devices) {
        text += (text.empty() ? "" : "; ") + DeviceLabel(device) + " (" +
                std::to_string(device.inputs) + " in, " + std::to_string(device.outputs) + " out)";
    }
    return text.empty() ? "nothing" : text;
}

} // namespace loopback
