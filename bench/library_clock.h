#pragma once

// Time spent inside the PortAudio library and in the stream probe's waits. bench_real hands the
// library boundary timed stand-ins of every library function, which call the shared library's,
// and is linked with --wrap for platform::Sleep, so each call is timed on its way through.

#include <cstdint>

namespace bench {

// Nanoseconds spent in library calls and in platform::Sleep since the last reset; GUI thread
// only.
std::int64_t LibraryNs();
std::int64_t SleepNs();
void ResetLibraryNs();

// From now on every library call through the boundary is timed.
void TimeLibraryCalls();

} // namespace bench
