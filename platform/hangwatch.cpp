#include "platform/hangwatch.h"

#include "platform/signalsafe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace platform {
namespace {

std::atomic<std::int64_t> threshold{10000};
// Keeps the "has not returned" line before the line of the same call's return.
std::mutex lines;

void Watch() {
    for (;;) {
        const std::int64_t limit = threshold.load(std::memory_order_relaxed);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::clamp<std::int64_t>(limit / 10, 10, 1000)));
        const std::lock_guard lock(lines);
        if (const std::optional<RunningCall> call = ClaimHungCall(limit)) {
            SignalSafeText text;
            text.Prefix().Add(call->name).Add(" has not returned for ").Seconds(limit).Add(" s\n");
        }
    }
}

} // namespace

void StartHangWatch(std::int64_t thresholdMs) {
    threshold.store(thresholdMs, std::memory_order_relaxed);
    static std::once_flag started;
    // Detached: it only sleeps and reads the call record, and ends with the process.
    std::call_once(started, [] { std::thread(Watch).detach(); });
}

void ReportHangEnded(const char* name, std::int64_t elapsedMs) {
    const std::lock_guard lock(lines);
    SignalSafeText text;
    text.Prefix().Add(name).Add(" returned after ").Seconds(elapsedMs).Add(" s\n");
}

} // namespace platform
