#include "platform/hangwatch.h"

#include "platform/signalsafe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Never destroyed: the detached watch thread may still wait on it while the process exits.
struct WatchState {
    std::mutex settings;
    std::condition_variable changed;
    std::int64_t threshold = 10000;
    // Keeps the "has not returned" line before the line of the same call's return.
    std::mutex lines;
};

WatchState& State() {
    static WatchState* const state = new WatchState;
    return *state;
}

void Watch() {
    WatchState& state = State();
    std::int64_t limit = 0;
    for (;;) {
        {
            std::unique_lock lock(state.settings);
            limit = state.threshold;
            // A new threshold takes effect at once, not after the old interval.
            state.changed.wait_for(
                lock, std::chrono::milliseconds(std::clamp<std::int64_t>(limit / 10, 10, 1000)),
                [&] { return state.threshold != limit; });
            if (state.threshold != limit) {
                continue;
            }
        }
        const std::lock_guard lock(state.lines);
        if (const std::optional<RunningCall> call = ClaimHungCall(limit)) {
            SignalSafeText text;
            text.Prefix().Add(call->name).Add(" has not returned for ").Seconds(limit).Add(" s\n");
        }
    }
}

} // namespace

void StartHangWatch(std::int64_t thresholdMs) {
    WatchState& state = State();
    {
        const std::lock_guard lock(state.settings);
        state.threshold = thresholdMs;
    }
    state.changed.notify_all();
    static std::once_flag started;
    // Detached: it only sleeps and reads the call record, and ends with the process.
    std::call_once(started, [] { std::thread(Watch).detach(); });
}

void ReportHangEnded(const char* name, std::int64_t elapsedMs) {
    const std::lock_guard lock(State().lines);
    SignalSafeText text;
    text.Prefix().Add(name).Add(" returned after ").Seconds(elapsedMs).Add(" s\n");
}

} // namespace platform
