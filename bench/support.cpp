/*
 * Reads the monotonic clock and this process's peak memory from Linux.
 */
#include "bench/support.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace bench {

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

long PeakRssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Starts after the six-character label; strtol skips the blanks and stops before the
            // unit.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

} // namespace bench
