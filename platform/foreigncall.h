#pragma once

// The boundary to a foreign library that may be broken: every call made through CallForeign on
// the GUI thread is recorded (which function, since when), so that a crash or abort inside it
// ends the running event handler with a LibraryFault instead of the process, the crash note of
// a fault elsewhere can name it, and the hang watch can name a call that does not return.

#include "platform/fpu.h"
#include "platform/librarywords.h"

#include <csetjmp>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <type_traits>

namespace platform {

// Thrown on the GUI thread when a foreign call crashed or aborted there. Its text names the
// function and the fault, e.g. "Pa_GetDeviceInfo: segmentation fault (address 0x0)".
class LibraryFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One call into the foreign library. Use it through CallForeign.
class ForeignCall {
public:
    explicit ForeignCall(const char* name) noexcept;
    ~ForeignCall();
    ForeignCall(const ForeignCall&) = delete;
    ForeignCall& operator=(const ForeignCall&) = delete;

    // Only calls on the GUI thread are recorded and can be recovered from.
    bool Recoverable() const noexcept { return guiThread_; }
    sigjmp_buf& RecoveryPoint() noexcept { return recovery_; }
    // Marks the call as running, with the recovery point set.
    void Arm() noexcept;
    // After the fault handler jumped back to the recovery point.
    [[noreturn]] void ThrowFault() const;

private:
    const char* name_;
    bool guiThread_;
    bool armed_ = false;
    // The enclosing call's record, when calls nest.
    sigjmp_buf* outerRecovery_ = nullptr;
    const char* outerName_ = nullptr;
    std::int64_t outerStart_ = 0;
    std::uint64_t outerState_ = 0;
    sigjmp_buf recovery_;
};

// A library thread that the window may give up on while one of its calls hangs: once given up,
// that call's return parks the thread for good, before it could touch anything again.
class Abandonable {
public:
    // How many of the thread's calls have returned; read before looking at the running call.
    std::uint64_t Returned();
    // Gives up on the thread unless a call has returned since `returned` was read, so that the
    // thread cannot slip past its call's return while it is given up.
    bool TryGiveUp(std::uint64_t returned);
    // On the thread, as each call returns.
    void CallReturned();

private:
    std::mutex mutex_;
    bool givenUp_ = false;
    std::uint64_t returned_ = 0;
};
void MarkAbandonable(Abandonable* thread) noexcept;
void ParkIfGivenUp();
// The call runs with every floating-point exception masked, so that a thread it creates does not
// inherit the GUI thread's traps; the caller's mask is back when it returns or faults.
template <typename Call> auto CallForeign(const char* name, const Call& call) -> decltype(call()) {
    const AllExceptionsMasked masked;
    ForeignCall record(name);
    // Ends before the record: what the call wrote is read before its hang is said to be over.
    const CaughtCallScope words(name);
    if (record.Recoverable()) {
        // The fault handler comes back here, past the library's own frames.
        if (sigsetjmp(record.RecoveryPoint(), 0) != 0) {
            record.ThrowFault();
        }
        record.Arm();
    }
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        ParkIfGivenUp();
    } else {
        auto result = call();
        ParkIfGivenUp();
        return result;
    }
}

// Marks the calling thread as the GUI thread, whose foreign calls are recorded. The window's
// library thread is marked too; only one marked thread calls the library at a time.
void MarkGuiThread();
bool OnGuiThread() noexcept;

// After giving up on a thread: its call no longer counts as the running one.
void ForgetRunningCall() noexcept;

// What the fault handler saw; stored just before it jumps back to the recovery point.
struct FaultInfo {
    int signal = 0;
    int code = 0;
    std::uintptr_t address = 0;
    int senderPid = 0;
};

// Async-signal-safe views of the record, for the fault handler and the crash note.
sigjmp_buf* ArmedRecoveryPoint() noexcept;
void SetPendingFault(const FaultInfo& fault) noexcept;

struct CallSnapshot {
    const char* name = nullptr; // null when no call was made yet
    bool running = false;
    std::int64_t elapsedMs = 0; // of a running call
};
CallSnapshot LastGuiCall() noexcept;

// Monotonic milliseconds; async-signal-safe.
std::int64_t MonotonicMs() noexcept;

} // namespace platform
