#include "platform/hangwatch.h"

#include "platform/foreigncall.h"
#include "platform/librarywords.h"
#include "platform/signalsafe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Never destroyed: the detached watch thread may still wait on it while the process exits.
struct WatchState {
    std::mutex settings;
    std::condition_variable changed;
    std::int64_t threshold = 10000;
    std::int64_t giveUpMs = 0; // 0: never
    int giveUpStatus = 0;
    // Keeps the "has not returned" line before the line of the same call's return.
    std::mutex lines;
};

std::atomic<GiveUpHook> giveUpHook{nullptr};

WatchState& State() {
    static WatchState* const state = new WatchState;
    return *state;
}

// Ends the process when the running call has run past the give-up limit.
void GiveUpOnHungCall(std::int64_t giveUpMs, int status) {
    if (giveUpMs <= 0) {
        return;
    }
    const CallSnapshot call = LastGuiCall();
    if (!call.running || call.elapsedMs < giveUpMs || call.name == nullptr) {
        return;
    }
    // What the library said until now, the hung call's words included, comes before the line.
    librarywords::TellBeforeGivingUp();
    SignalSafeText what(false);
    what.Add(call.name)
        .Add(" has not returned for ")
        .Seconds(giveUpMs)
        .Add(" s: the run is given up (--hang-limit)");
    WriteErrorLine(what.View());
    if (const GiveUpHook hook = giveUpHook.load()) {
        hook(what.View(), status);
    }
    std::_Exit(status);
}

void Watch() {
    WatchState& state = State();
    std::int64_t limit = 0;
    for (;;) {
        std::int64_t giveUpMs = 0;
        int giveUpStatus = 0;
        {
            std::unique_lock lock(state.settings);
            limit = state.threshold;
            giveUpMs = state.giveUpMs;
            giveUpStatus = state.giveUpStatus;
            const std::int64_t shortest = giveUpMs > 0 ? std::min(limit, giveUpMs) : limit;
            // A new setting takes effect at once, not after the old interval.
            state.changed.wait_for(
                lock, std::chrono::milliseconds(std::clamp<std::int64_t>(shortest / 10, 10, 1000)),
                [&] { return state.threshold != limit || state.giveUpMs != giveUpMs; });
            if (state.threshold != limit || state.giveUpMs != giveUpMs) {
                continue;
            }
        }
        GiveUpOnHungCall(giveUpMs, giveUpStatus);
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

std::int64_t HangThresholdMs() {
    WatchState& state = State();
    const std::lock_guard lock(state.settings);
    return state.threshold;
}

void GiveUpAfter(std::int64_t limitMs, int status) {
    WatchState& state = State();
    {
        const std::lock_guard lock(state.settings);
        state.giveUpMs = std::max<std::int64_t>(limitMs, 0);
        state.giveUpStatus = status;
    }
    state.changed.notify_all();
}

void SetGiveUpHook(GiveUpHook hook) {
    giveUpHook.store(hook);
}

void ReportHangEnded(const char* name, std::int64_t elapsedMs) {
    const std::lock_guard lock(State().lines);
    SignalSafeText text;
    text.Prefix().Add(name).Add(" returned after ").Seconds(elapsedMs).Add(" s\n");
}

} // namespace platform
