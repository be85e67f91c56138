#pragma once

// The library's callback thread as a real-time audio thread: its scheduling class and priority
// measured inside a callback of a short output stream, and on ALSA whether
// PaAlsa_EnableRealtimeScheduling makes it real-time here. The library must be initialised.

#include "platform/realtime.h"

#include <portaudio.h>

#include <vector>

namespace promises {

// The class as measured on `output`; with `alsaRealtime` the stream asks for
// PaAlsa_EnableRealtimeScheduling before it starts.
platform::realtime::ThreadClass MeasureCallbackClass(PaDeviceIndex output, bool alsaRealtime);

// callback-thread, then alsa-realtime (unknown, with why, off ALSA or where the library does not
// export the function).
std::vector<platform::realtime::Check> CallbackChecks(PaDeviceIndex output);

} // namespace promises
