/*
 * Turns a caught library call into text, using only the data in the CaughtCall and fixed tables.
 * CallHeading joins the pieces made by DeviceText, FailureText and HostErrorText; each gives an
 * empty string when its part is absent, and the heading then leaves out that part with its
 * separator. FailureText and HostErrorText get their wording from the two table lookups, which
 * fall back to the bare number for a value they don't know. IndentedLines supplies what stands
 * under the heading.
 */
#include "diagnostics/librarymessages.h"

#include <portaudio.h>

#include <array>
#include <utility>

namespace patests {

// Takes a long because failures are stored as one, negative counts included. A code outside the
// table still gives a usable text: -1 becomes "error -1".
std::string ErrorCodeText(long code) {
    // The stated size must grow with each new entry, or the table does not compile.
    static constexpr std::array<std::pair<long, const char*>, 31> kTexts = {{
        {paNoError, "Success"},
        {paNotInitialized, "PortAudio not initialized"},
        {paUnanticipatedHostError, "Unanticipated host error"},
        {paInvalidChannelCount, "Invalid number of channels"},
        {paInvalidSampleRate, "Invalid sample rate"},
        {paInvalidDevice, "Invalid device"},
        {paInvalidFlag, "Invalid flag"},
        {paSampleFormatNotSupported, "Sample format not supported"},
        {paBadIODeviceCombination, "Illegal combination of I/O devices"},
        {paInsufficientMemory, "Insufficient memory"},
        {paBufferTooBig, "Buffer too big"},
        {paBufferTooSmall, "Buffer too small"},
        {paNullCallback, "No callback routine specified"},
        {paBadStreamPtr, "Invalid stream pointer"},
        {paTimedOut, "Wait timed out"},
        {paInternalError, "Internal PortAudio error"},
        {paDeviceUnavailable, "Device unavailable"},
        {paIncompatibleHostApiSpecificStreamInfo, "Incompatible host API specific stream info"},
        {paStreamIsStopped, "Stream is stopped"},
        {paStreamIsNotStopped, "Stream is not stopped"},
        {paInputOverflowed, "Input overflowed"},
        {paOutputUnderflowed, "Output underflowed"},
        {paHostApiNotFound, "Host API not found"},
        {paInvalidHostApi, "Invalid host API"},
        {paCanNotReadFromACallbackStream, "Can't read from a callback stream"},
        {paCanNotWriteToACallbackStream, "Can't write to a callback stream"},
        {paCanNotReadFromAnOutputOnlyStream, "Can't read from an output only stream"},
        {paCanNotWriteToAnInputOnlyStream, "Can't write to an input only stream"},
        {paIncompatibleStreamHostApi, "Incompatible stream host API"},
        {paBadBufferPtr, "Bad buffer pointer"},
        // Newer than some installed headers: the code after paBadBufferPtr.
        {paBadBufferPtr - 1, "PortAudio can not be initialized recursively"},
    }};
    for (const auto& [known, text] : kTexts) {
        if (known == code) {
            return text;
        }
    }
    return "error " + std::to_string(code);
}

std::string HostApiTypeName(int type) {
    // The last three types are matched by plain number, so the table compiles with headers that
    // have no enum names for them.
    static constexpr std::array<std::pair<int, const char*>, 17> kNames = {{
        {paInDevelopment, "in development"},
        {paDirectSound, "DirectSound"},
        {paMME, "MME"},
        {paASIO, "ASIO"},
        {paSoundManager, "Sound Manager"},
        {paCoreAudio, "Core Audio"},
        {paOSS, "OSS"},
        {paALSA, "ALSA"},
        {paAL, "AL"},
        {paBeOS, "BeOS"},
        {paWDMKS, "WDM-KS"},
        {paJACK, "JACK"},
        {paWASAPI, "WASAPI"},
        {paAudioScienceHPI, "AudioScience HPI"},
        {15, "AudioIO"},
        {16, "PulseAudio"},
        {17, "sndio"},
    }};
    for (const auto& [known, name] : kNames) {
        if (known == type) {
            return name;
        }
    }
    return "host API type " + std::to_string(type);
}

std::string DeviceText(const platform::CaughtCall& call) {
    if (!call.device) {
        return {};
    }
    std::string text = "Device[" + std::to_string(*call.device) + "]";
    // A device without a known name is still told by its number, as "Device[2]" with no trailing
    // space.
    return call.deviceName.empty() ? text : text + " " + call.deviceName;
}

std::string FailureText(const platform::CaughtCall& call) {
    if (!call.failure) {
        return {};
    }
    // kNullAnswer shares the field with real error codes: the library boundary stores it when a
    // record function returned null. It must be tested first, or it would be worded as an error
    // number.
    return *call.failure == platform::kNullAnswer ? "no record (NULL)"
                                                  : ErrorCodeText(*call.failure);
}

std::string HostErrorText(const platform::CaughtCall& call) {
    if (!call.hostError) {
        return {};
    }
    const platform::HostError& error = *call.hostError;
    // The code is the host API's own number, not a PaError, so it is printed as it is and never
    // passed to ErrorCodeText.
    std::string text = HostApiTypeName(error.hostApiType) + " error " + std::to_string(error.code);
    return error.text.empty() ? text : text + " (" + error.text + ")";
}

std::string CallHeading(const platform::CaughtCall& call) {
    // An empty call name marks lines caught outside a call, so there is no device or failure to
    // add.
    if (call.call.empty()) {
        return "from the library's own thread";
    }
    const std::string device = DeviceText(call);
    // Each later part brings its own separator. With no device and no host error, a failed
    // Pa_Initialize reads "Pa_Initialize: Device unavailable".
    std::string heading = device.empty() ? call.call : device + ", " + call.call;
    const std::string failure = FailureText(call);
    if (!failure.empty()) {
        heading += ": " + failure;
    }
    const std::string hostError = HostErrorText(call);
    if (!hostError.empty()) {
        heading += "; " + hostError;
    }
    return heading;
}

std::string FoldedLine(const platform::CaughtLine& line) {
    return line.count == 1 ? line.text : line.text + " (" + std::to_string(line.count) + " times)";
}

std::vector<std::string> IndentedLines(const platform::CaughtCall& call) {
    std::vector<std::string> lines;
    lines.reserve(call.lines.size());
    // Keeps the caught order; a folded line stays one line here, with its count in the text.
    for (const platform::CaughtLine& line : call.lines) {
        lines.push_back("    " + FoldedLine(line));
    }
    return lines;
}

} // namespace patests
