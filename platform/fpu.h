#pragma once

#include <stdexcept>

// Floating-point exception mask of the GUI thread and what happens when an unmasked
// exception fires. One implementation of the processor's part per architecture: x86-64 and
// aarch64 trap, any other builds with a fallback that traps nothing.
//
// The traps are the GUI thread's alone. A thread inherits its creator's mask, and a thread that
// blocks SIGFPE (libpulse's and GLib's do) dies of a trapped exception with no handler run; so
// foreign code runs with everything masked, and every thread starts with everything masked.
namespace platform {

// Thrown on the GUI thread when our own code raises an unmasked floating-point exception
// while a FaultReportScope is active there.
class FloatingPointFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The exceptions, as bits of the sets below.
inline constexpr unsigned kFpInvalid = 0x01;
inline constexpr unsigned kFpDenormal = 0x02;
inline constexpr unsigned kFpZeroDivide = 0x04;
inline constexpr unsigned kFpOverflow = 0x08;
inline constexpr unsigned kFpUnderflow = 0x10;
inline constexpr unsigned kFpInexact = 0x20;
// The GUI mask masks exactly zero divide and inexact (precision): these four trap.
inline constexpr unsigned kGuiTrapped = kFpInvalid | kFpDenormal | kFpOverflow | kFpUnderflow;

// Sets the GUI mask on the calling thread, which becomes the GUI thread, clears pending
// exception flags and installs the SIGFPE handler.
void SetGuiExceptionMask();

// Sets the calling thread's mask again to the GUI mask (after a fault report, for instance).
void RestoreGuiExceptionMask();

// The exceptions that trap on the calling thread now, as the processor holds them (on x86-64
// those that trap in both the x87 unit and SSE).
unsigned TrappedExceptions();

// The exceptions the GUI mask really makes trap on this processor: kGuiTrapped where the
// hardware traps; where it drops trap-enable bits (most arm64 cores, QEMU), what stuck, usually
// none. Exceptions that do not trap give IEEE's default results, as masked ones do.
unsigned GuiTrappedExceptions();

// Whether a fault inside a FaultReportScope throws in this build. Under ThreadSanitizer it does
// not: the sanitizer calls the handler from its own bookkeeping, which a throw would leave
// unbalanced (every later allocation on that thread would be reported as signal-unsafe), so
// there the GUI thread goes on with the masked default result like any other.
bool FaultsAreReported();

// While one of these lives on the GUI thread, a floating-point exception raised there in this
// program's own code throws FloatingPointFault at the faulting instruction. Anywhere else (a
// thread that set traps itself, no scope) the thread goes on with the masked default result.
class FaultReportScope {
public:
    FaultReportScope();
    ~FaultReportScope();
    FaultReportScope(const FaultReportScope&) = delete;
    FaultReportScope& operator=(const FaultReportScope&) = delete;
};

// Masks every exception on the calling thread while it lives and puts back the traps it found,
// with no pending flag. Foreign code runs under one, and so does the creation of a thread, which
// then starts with everything masked.
class AllExceptionsMasked {
public:
    AllExceptionsMasked() noexcept;
    ~AllExceptionsMasked();
    AllExceptionsMasked(const AllExceptionsMasked&) = delete;
    AllExceptionsMasked& operator=(const AllExceptionsMasked&) = delete;

private:
    unsigned trapped_;
};

} // namespace platform
