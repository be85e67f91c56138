#include "platform/faults.h"

#include "platform/hangwatch.h"
#include "platform/probelines.h"

#include <atomic>
#include <cerrno>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// The thread that writes the crash note; another thread that faults meanwhile waits for the
// end of the process instead of writing a second note into the first.
std::atomic<pid_t> noteWriter{0};

// A signal the library raised itself (a fault of an instruction, or abort() and raise() of this
// process), not one sent from outside.
bool RaisedHere(const siginfo_t* info) {
    return info->si_code > 0 || info->si_pid == getpid();
}

// A kernel's fault has a positive code; a process may give its own signals one too, but then
// names itself as sender (a kernel's fault address in that place would have to equal our pid).
bool RaisedByInstruction(const siginfo_t* info) {
    return info->si_code > 0 && info->si_pid != getpid();
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

FaultInfo InfoOf(int signal, const siginfo_t* info) {
    FaultInfo fault;
    fault.signal = signal;
    fault.code = info->si_code;
    fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    fault.senderPid = info->si_code <= 0 ? info->si_pid : 0;
    return fault;
}

void WriteThread(SignalSafeText& note) {
    note.Add("\n  thread: ");
    note.Add(OnGuiThread() ? "the GUI thread" : "not the GUI thread");
    note.Add(", id ").Decimal(gettid());
    char name[17] = {};
    if (prctl(PR_GET_NAME, name) == 0) {
        note.Add(", name \"").Add(name).Add("\"");
    }
}

void WriteLastCall(SignalSafeText& note) {
    const CallSnapshot call = LastGuiCall();
    note.Add("\n  last library call on the GUI thread: ");
    if (call.name == nullptr) {
        note.Add("none");
    } else if (call.running) {
        note.Add(call.name).Add(", still running (for ").Seconds(call.elapsedMs).Add(" s)");
    } else {
        note.Add(call.name).Add(", returned");
    }
}

void WriteCrashNote(const FaultInfo& fault) {
    SignalSafeText note;
    note.Prefix().Add("crash: ").Add(SignalName(fault.signal)).Add(", ");
    DescribeFault(note, fault);
    WriteThread(note);
    WriteLastCall(note);
    note.Add("\n  lines of the running probe:");
    WriteProbeLines(note);
    note.Add("\n");
}

// Ends the process by the signal's default action, so that the exit status, core dumps and
// crash reporters see the crash as it was.
void EndBySignal(int signal, const siginfo_t* info) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // A faulting instruction faults again on return; a sent signal has to be sent again.
    if (!RaisedByInstruction(info)) {
        raise(signal);
    }
}

[[noreturn]] void JumpBack(sigjmp_buf* point, const FaultInfo& fault, void* context) {
    SetPendingFault(fault);
    // The jump does not restore the signal mask: put back the interrupted one, with the fault
    // signals open for the next fault.
    sigset_t mask = static_cast<ucontext_t*>(context)->uc_sigmask;
    for (const int signal : kFaultSignals) {
        sigdelset(&mask, signal);
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    siglongjmp(*point, 1);
}

void InstallAlternateStack() {
    // Twice the usual, for the crash note's buffer on top of the handler's frames.
    const std::size_t size = 64 * 1024;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    sigaltstack(&stack, nullptr);
}

} // namespace

void DescribeFault(SignalSafeText& text, const FaultInfo& fault) {
    switch (fault.signal) {
    case SIGSEGV:
        text.Add("segmentation fault");
        break;
    case SIGBUS:
        text.Add("bus error");
        break;
    case SIGILL:
        text.Add("illegal instruction");
        break;
    case SIGFPE:
        text.Add(fault.code == FPE_INTDIV   ? "integer division by zero"
                 : fault.code == FPE_INTOVF ? "integer overflow"
                                            : "arithmetic exception");
        break;
    case SIGABRT:
        text.Add("abort");
        break;
    default:
        text.Add("signal ").Decimal(fault.signal);
        break;
    }
    if (fault.code > 0 && fault.signal != SIGFPE) {
        text.Add(" (address ").Hex(fault.address).Add(")");
    } else if (fault.code <= 0 && fault.senderPid != getpid()) {
        text.Add(" (sent by process ").Decimal(fault.senderPid).Add(")");
    }
}

void OnFaultSignal(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const FaultInfo fault = InfoOf(signal, info);
    if (sigjmp_buf* point = ArmedRecoveryPoint(); point != nullptr && RaisedHere(info)) {
        JumpBack(point, fault, context);
    }
    const pid_t self = gettid();
    pid_t expected = 0;
    if (noteWriter.compare_exchange_strong(expected, self)) {
        WriteCrashNote(fault);
    } else if (expected != self) {
        for (;;) {
            pause();
        }
    }
    EndBySignal(signal, info);
    errno = savedErrno;
}

void PrepareLibraryThread() {
    InstallAlternateStack();
    SetGuiExceptionMask();
}

void InstallFaultHandlers() {
    MarkGuiThread();
    static const bool installed = [] {
        InstallAlternateStack();
        struct sigaction action {};
        action.sa_sigaction = OnFaultSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (const int signal : kFaultSignals) {
            // The floating-point handler owns SIGFPE and passes integer faults on.
            if (signal != SIGFPE) {
                sigaction(signal, &action, nullptr);
            }
        }
        StartHangWatch();
        return true;
    }();
    (void)installed;
}

} // namespace platform
