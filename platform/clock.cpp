/*
 * Reads the system clock as a local day number and sleeps through the standard library; Now
 * follows clock and UTC offset changes, so later calls can return smaller values.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform {

double Now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    // Called for tm_gmtoff, the offset in force at this moment, including daylight saving time.
    localtime_r(&seconds, &local);
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    // Days from 1899-12-30 to 1970-01-01 are 25569; the UTC offset makes it local time.
    const double localSeconds = static_cast<double>(seconds) +
                                static_cast<double>(local.tm_gmtoff) +
                                static_cast<double>(micros) / 1e6;
    // Noon on 1970-01-01 local time is 43200 seconds, giving 25569.5.
    return 25569.0 + localSeconds / 86400.0;
}

void Sleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace platform
