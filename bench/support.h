#pragma once

// What the benchmark programs and the start-up hook share beyond Google Benchmark.

#include <cstdint>

namespace bench {

std::int64_t MonotonicNs();

// Peak resident set size of this process so far.
long PeakRssKib();

} // namespace bench
