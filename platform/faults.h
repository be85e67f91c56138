#pragma once

// What happens when a thread of this process crashes or aborts (SIGSEGV, SIGBUS, SIGILL, an
// integer SIGFPE, SIGABRT). Inside a foreign call on the GUI thread (see foreigncall.h) the
// call is abandoned and a LibraryFault thrown. Anywhere else the process cannot go on: a crash
// note goes to stderr and the process ends by the same signal, as it would have without us.

#include "platform/foreigncall.h"
#include "platform/signalsafe.h"

#include <csignal>

namespace platform {

// Makes the calling thread the GUI thread, gives it an alternate signal stack (a library that
// overflows its stack is reported too), installs the handlers and starts the hang watch.
void InstallFaultHandlers();

// Makes a further thread one whose library calls are recorded and recovered as the GUI thread's
// are: the GUI thread's floating-point mask and an alternate signal stack of its own.
void PrepareLibraryThread();

// The handler of every fault signal; the floating-point handler passes the integer SIGFPE on.
void OnFaultSignal(int signal, siginfo_t* info, void* context);

// "segmentation fault (address 0x0)", "abort", ...; async-signal-safe.
void DescribeFault(SignalSafeText& text, const FaultInfo& fault);

} // namespace platform
