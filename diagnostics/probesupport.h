#pragma once

// Patterns the probes share: library texts, the host API's device loop, the parameter block.

#include <portaudio.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace patests {

// The host API type ids the probes prefer, most preferred first; -1 stands for none. Held as
// plain integers, since -1 is no value of the library's enumeration.
extern const std::span<const std::int32_t> PreferredApis;

// The first entry of `table` that the library offers with at least one device, else the
// library's default host API (or its negative error code).
PaHostApiIndex FindPreferredApiIndex(std::span<const std::int32_t> table);

// A host API's type id as a plain integer: a newer library's type (paPulseAudio is 16) is no
// value of the installed header's enumeration, and reading it as one is undefined.
int TypeIdOf(const PaHostApiInfo& info);

// A text the library owns, byte for byte; a null pointer is the empty text.
std::string LibraryText(const char* text);

// The library's error text for LastPaError.
std::string LastErrorText();

// Sets ApiIndex from the host API choice and ApiInfo from the library. Returns the host API's
// device count, read once; when the library gives no record it writes a note instead and
// returns 0.
int ChooseHostApi();

// Sets DeviceIndex for LoopIndex within the chosen host API and DeviceInfo from the library.
// When the library gives no device record it writes a note and returns false.
bool FetchDeviceInfo();

// Runs `visit` for LoopIndex from 0 to count - 1; `visit` returns false to end the loop.
void ForEachDevice(int count, const std::function<bool()>& visit);

// Fills the one parameter block of the current device: input when DeviceInfo has input
// channels, else output; InputParameters or OutputParameters points at it.
void ObtainParameterBlock(PaTime inputLatency, PaTime outputLatency);
void ReleaseParameterBlock();

} // namespace patests
