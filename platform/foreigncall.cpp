#include "platform/foreigncall.h"

#include "platform/faults.h"
#include "platform/hangwatch.h"
#include "platform/signalsafe.h"

#include <atomic>
#include <ctime>
#include <string>

namespace platform {
namespace {

thread_local bool isGuiThread = false;

// The GUI thread's current or last call. `state` is the call's serial number shifted left by
// two, with kRunning and kHangNamed; the hang watch sets kHangNamed on a running call once.
std::atomic<sigjmp_buf*> armedRecovery{nullptr};
std::atomic<const char*> callName{nullptr};
std::atomic<std::int64_t> callStartMs{0};
std::atomic<std::uint64_t> callState{0};
std::uint64_t nextSerial = 1;

FaultInfo pendingFault;

} // namespace

std::int64_t MonotonicMs() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void MarkGuiThread() {
    isGuiThread = true;
}

bool OnGuiThread() noexcept {
    return isGuiThread;
}

ForeignCall::ForeignCall(const char* name) noexcept : name_(name), guiThread_(isGuiThread) {}

void ForeignCall::Arm() noexcept {
    outerRecovery_ = armedRecovery.load(std::memory_order_relaxed);
    outerName_ = callName.load(std::memory_order_relaxed);
    outerStart_ = callStartMs.load(std::memory_order_relaxed);
    outerState_ = callState.load(std::memory_order_relaxed);
    callName.store(name_, std::memory_order_relaxed);
    callStartMs.store(MonotonicMs(), std::memory_order_relaxed);
    callState.store((nextSerial++ << 2) | kCallRunning, std::memory_order_release);
    // The handler runs on this thread: it only has to see the stores in program order.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    armedRecovery.store(&recovery_, std::memory_order_relaxed);
    armed_ = true;
}

ForeignCall::~ForeignCall() {
    if (!armed_) {
        return;
    }
    armedRecovery.store(outerRecovery_, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::int64_t startMs = callStartMs.load(std::memory_order_relaxed);
    const bool outerRunning = (outerState_ & kCallRunning) != 0;
    if (outerRunning) {
        callName.store(outerName_, std::memory_order_relaxed);
        callStartMs.store(outerStart_, std::memory_order_relaxed);
    }
    const std::uint64_t ended = outerRunning ? outerState_ : (nextSerial++ << 2);
    const std::uint64_t state = callState.exchange(ended, std::memory_order_acq_rel);
    if ((state & kHangNamed) != 0) {
        ReportHangEnded(name_, MonotonicMs() - startMs);
    }
}

void ForeignCall::ThrowFault() const {
    // Should nothing catch the fault, terminate() aborts without unwinding; that abort must not
    // come back here.
    armedRecovery.store(outerRecovery_, std::memory_order_relaxed);
    SignalSafeText text(false);
    text.Add(name_).Add(": ");
    DescribeFault(text, pendingFault);
    throw LibraryFault(std::string(text.View()));
}

sigjmp_buf* ArmedRecoveryPoint() noexcept {
    return isGuiThread ? armedRecovery.load(std::memory_order_relaxed) : nullptr;
}

void SetPendingFault(const FaultInfo& fault) noexcept {
    pendingFault = fault;
}

CallSnapshot LastGuiCall() noexcept {
    CallSnapshot snapshot;
    snapshot.name = callName.load(std::memory_order_relaxed);
    snapshot.running = (callState.load(std::memory_order_acquire) & kCallRunning) != 0;
    if (snapshot.running) {
        snapshot.elapsedMs = MonotonicMs() - callStartMs.load(std::memory_order_relaxed);
    }
    return snapshot;
}

std::optional<RunningCall> ClaimHungCall(std::int64_t thresholdMs) noexcept {
    std::uint64_t state = callState.load(std::memory_order_acquire);
    if ((state & kCallRunning) == 0 || (state & kHangNamed) != 0) {
        return std::nullopt;
    }
    const char* name = callName.load(std::memory_order_relaxed);
    const std::int64_t elapsedMs = MonotonicMs() - callStartMs.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // Name and start belong to this call only if it is still the one running.
    if (elapsedMs < thresholdMs ||
        !callState.compare_exchange_strong(state, state | kHangNamed, std::memory_order_acq_rel)) {
        return std::nullopt;
    }
    return RunningCall{name, elapsedMs};
}

} // namespace platform
