/*
 * Collects the devices of the preferred host API as endpoints, then finds one by number or name
 * and lists them for the user. The number OfferedDevices prints in brackets is the one FindDevice
 * accepts. The library must be initialised before HostApiDevices is called; the other two work on
 * its result alone.
 */
#include "diagnostics/loopbackdevices.h"

#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "outputlog/valuetext.h"

#include <charconv>

namespace loopback {

std::vector<Endpoint> HostApiDevices() {
    std::vector<Endpoint> devices;
    const PaHostApiIndex api = patests::GetPreferredApiIndex();
    // A negative index is an error code, so it is not passed on; the result is then an empty list.
    const PaHostApiInfo* info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
    if (info == nullptr) {
        return devices;
    }
    for (int index = 0; index < info->deviceCount; ++index) {
        // Counts within the host API, while Pa_GetDeviceInfo needs the library-wide number, hence
        // the conversion.
        const PaDeviceIndex device = Pa_HostApiDeviceIndexToDeviceIndex(api, index);
        const PaDeviceInfo* record = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
        if (record == nullptr) {
            continue;
        }
        devices.push_back({device, index, patests::NameText(record->name),
                           patests::LibraryText(record->name), record->maxInputChannels,
                           record->maxOutputChannels});
    }
    return devices;
}

std::optional<Endpoint> FindDevice(const std::vector<Endpoint>& devices, const std::string& text) {
    int index = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, index);
    const bool isIndex = !text.empty() && error == std::errc() && ptr == end;
    for (const Endpoint& device : devices) {
        // Text that is wholly a number is compared with indexes only, so a device named "3" cannot
        // be found by name. Names must match byte for byte.
        if (isIndex ? device.index == index : device.rawName == text) {
            return device;
        }
    }
    return std::nullopt;
}

std::string OfferedDevices(const std::vector<Endpoint>& devices) {
    std::string text;
    for (const Endpoint& device : devices) {
        text += (text.empty() ? "[" : "; [") + std::to_string(device.index) + "] " + device.name +
                " (" + std::to_string(device.inputs) + " in, " + std::to_string(device.outputs) +
                " out)";
    }
    return text.empty() ? "nothing" : text;
}

} // namespace loopback
