/*
 * Gives the probes their common steps, which hand data on through the module's shared variables
 * rather than through arguments. ChooseHostApi sets ApiIndex and returns a device count,
 * ForEachDevice counts LoopIndex up to it, FetchDeviceInfo turns the two into DeviceIndex and
 * DeviceInfo, and ObtainParameterBlock builds stream parameters from those. A step taken too early
 * works on what the previous probe or device left behind.
 */
#include "diagnostics/probesupport.h"

#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"
#include "outputlog/valuetext.h"
#include "platform/librarywords.h"

#include <array>
#include <cstring>

namespace patests {
namespace {

constexpr std::array<std::int32_t, 1> PreferredApiTable = {paDirectSound};

PaStreamParameters ParameterBlock{};

} // namespace

const std::span<const std::int32_t> PreferredApis(PreferredApiTable);

int TypeIdOf(const PaHostApiInfo& info) {
    static_assert(sizeof(info.type) == sizeof(int));
    int type = 0;
    std::memcpy(&type, &info.type, sizeof type);
    return type;
}

std::string LibraryText(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

std::string LastErrorText() {
    return LibraryText(Pa_GetErrorText(LastPaError));
}

int ChooseHostApi() {
    ApiIndex = GetPreferredApiIndex();
    ApiInfo = Pa_GetHostApiInfo(ApiIndex);
    if (ApiInfo == nullptr) {
        WriteLine("No host API information for host API index " + std::to_string(ApiIndex));
        return 0;
    }
    return ApiInfo->deviceCount;
}

bool FetchDeviceInfo() {
    // A failed translation yields a negative device index, for which the library has no record, so
    // both failures end in the one note below.
    DeviceIndex = Pa_HostApiDeviceIndexToDeviceIndex(ApiIndex, LoopIndex);
    DeviceInfo = Pa_GetDeviceInfo(DeviceIndex);
    if (DeviceInfo == nullptr) {
        WriteLine("Device[" + std::to_string(LoopIndex) +
                  "]: no device information for device index " + std::to_string(DeviceIndex) +
                  "\r\n");
        return false;
    }
    platform::DeviceScope::Name(NameText(DeviceInfo->name));
    return true;
}

void ForEachDevice(int count, const std::function<bool()>& visit) {
    // LoopIndex is the shared variable itself, as FetchDeviceInfo reads it during the visit. A
    // count of zero or less visits nothing.
    for (LoopIndex = 0; LoopIndex < count; ++LoopIndex) {
        const platform::DeviceScope device(LoopIndex);
        if (!visit()) {
            return;
        }
    }
}

void ObtainParameterBlock(PaTime inputLatency, PaTime outputLatency) {
    const bool input = DeviceInfo->maxInputChannels > 0;
    ParameterBlock.device = DeviceIndex;
    // A device with 2 inputs and 8 outputs is set up as a 2-channel input; its output side is left
    // out.
    ParameterBlock.channelCount =
        input ? DeviceInfo->maxInputChannels : DeviceInfo->maxOutputChannels;
    ParameterBlock.sampleFormat = paInt16;
    ParameterBlock.suggestedLatency = input ? inputLatency : outputLatency;
    ParameterBlock.hostApiSpecificStreamInfo = nullptr;
    InputParameters = input ? &ParameterBlock : nullptr;
    OutputParameters = input ? nullptr : &ParameterBlock;
}

void ReleaseParameterBlock() {
    InputParameters = nullptr;
    OutputParameters = nullptr;
}

} // namespace patests
