#pragma once

#include <stdexcept>

// Floating-point exception mask of the GUI thread and what happens when an unmasked
// exception fires.
namespace platform {

// Thrown on the GUI thread when our own code raises an unmasked floating-point exception
// while a FaultReportScope is active there.
class FloatingPointFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Masks exactly zero divide and precision (x87 control word and MXCSR) on the calling thread,
// which becomes the GUI thread, clears pending exception flags and installs the SIGFPE handler.
void SetGuiExceptionMask();

// Sets the calling thread's mask again to the GUI mask (after a fault report, for instance).
void RestoreGuiExceptionMask();

// Whether a fault inside a FaultReportScope throws in this build. Under ThreadSanitizer it does
// not: the sanitizer calls the handler from its own bookkeeping, which a throw would leave
// unbalanced (every later allocation on that thread would be reported as signal-unsafe), so
// there the GUI thread goes on with the masked default result like any other.
bool FaultsAreReported();

// Raw control registers, for checks.
unsigned short ReadX87ControlWord();
unsigned int ReadMxcsr();

// While one of these lives on the GUI thread, a floating-point exception raised there in this
// program's own code throws FloatingPointFault at the faulting instruction. Anywhere else (other
// threads, shared libraries, no scope) the thread goes on with the masked default result.
class FaultReportScope {
public:
    FaultReportScope();
    ~FaultReportScope();
    FaultReportScope(const FaultReportScope&) = delete;
    FaultReportScope& operator=(const FaultReportScope&) = delete;
};

} // namespace platform
