/*
 * Holds the table of PortAudio error codes and their texts that the double answers from.
 * Pa_GetErrorText scans it when the scenario sets no texts of its own, and RealErrorTexts copies
 * it into a map that a test can alter.
 */
#pragma once

// The error texts of the real PortAudio v19 library, for the codes it knows; any other code gets
// "Invalid error code".

#include <portaudio.h>

namespace fakepa {

// Both loops over the table unpack an entry by position as code, then text, so the order of the
// fields matters.
struct ErrorText {
    PaError code;
    const char* text;
};

// Each code appears once; of duplicates, the scan and the map would both use the first. The texts
// are string literals, which live as long as the program, so Pa_GetErrorText returns them directly
// instead of interning a copy.
inline constexpr ErrorText kRealErrorTexts[] = {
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
};

} // namespace fakepa
