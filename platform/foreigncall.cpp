#include "platform/foreigncall.h"

#include "platform/faults.h"
#include "platform/hangwatch.h"
#include "platform/signalsafe.h"

#include <atomic>
#include <ctime>
#include <string>
#include <unistd.h>

namespace platform {
namespace {

thread_local bool isGuiThread = false;
// Each marked thread's own: the handler runs on the faulting thread and must jump back to its
// own call only.
thread_local sigjmp_buf* armedRecovery = nullptr;
thread_local Abandonable* abandonable = nullptr;

// The GUI thread's current or last call. `state` is the call's serial number shifted left by
// two, with kRunning and kHangNamed; the hang watch sets kHangNamed on a running call once.
std::atomic<const char*> callName{nullptr};
std::atomic<std::int64_t> callStartMs{0};
std::atomic<std::uint64_t> callState{0};
std::atomic<std::uint64_t> nextSerial{1};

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
    outerRecovery_ = armedRecovery;
    outerName_ = callName.load(std::memory_order_relaxed);
    outerStart_ = callStartMs.load(std::memory_order_relaxed);
    outerState_ = callState.load(std::memory_order_relaxed);
    callName.store(name_, std::memory_order_relaxed);
    callStartMs.store(MonotonicMs(), std::memory_order_relaxed);
    callState.store((nextSerial.fetch_add(1, std::memory_order_relaxed) << 2) | kCallRunning,
                    std::memory_order_release);
    // The handler runs on this thread: it only has to see the stores in program order.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    armedRecovery = &recovery_;
    armed_ = true;
}

ForeignCall::~ForeignCall() {
    if (!armed_) {
        return;
    }
    armedRecovery = outerRecovery_;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::int64_t startMs = callStartMs.load(std::memory_order_relaxed);
    const bool outerRunning = (outerState_ & kCallRunning) != 0;
    if (outerRunning) {
        callName.store(outerName_, std::memory_order_relaxed);
        callStartMs.store(outerStart_, std::memory_order_relaxed);
    }
    const std::uint64_t ended =
        outerRunning ? outerState_ : (nextSerial.fetch_add(1, std::memory_order_relaxed) << 2);
    const std::uint64_t state = callState.exchange(ended, std::memory_order_acq_rel);
    if ((state & kHangNamed) != 0) {
        ReportHangEnded(name_, MonotonicMs() - startMs);
    }
}

void ForeignCall::ThrowFault() const {
    // Should nothing catch the fault, terminate() aborts without unwinding; that abort must not
    // come back here.
    armedRecovery = outerRecovery_;
    SignalSafeText text(false);
    text.Add(name_).Add(": ");
    DescribeFault(text, pendingFault);
    throw LibraryFault(std::string(text.View()));
}

sigjmp_buf* ArmedRecoveryPoint() noexcept {
    return isGuiThread ? armedRecovery : nullptr;
}

void SetPendingFault(const FaultInfo& fault) noexcept {
    pendingFault = fault;
}

std::uint64_t Abandonable::Returned() {
    const std::lock_guard lock(mutex_);
    return returned_;
}

bool Abandonable::TryGiveUp(std::uint64_t returned) {
    const std::lock_guard lock(mutex_);
    givenUp_ = givenUp_ || returned_ == returned;
    return givenUp_;
}

void Abandonable::CallReturned() {
    {
        const std::lock_guard lock(mutex_);
        ++returned_;
        if (!givenUp_) {
            return;
        }
    }
    // Whatever comes after the call (a close, a terminate, a line) belongs to a run the window
    // has left: nothing of it may happen beside the thread that replaced this one.
    for (;;) {
        pause();
    }
}

void MarkAbandonable(Abandonable* thread) noexcept {
    abandonable = thread;
}

void ParkIfGivenUp() {
    if (abandonable != nullptr) {
        abandonable->CallReturned();
    }
}

void ForgetRunningCall() noexcept {
    callState.store(nextSerial.fetch_add(1, std::memory_order_relaxed) << 2,
                    std::memory_order_release);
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
