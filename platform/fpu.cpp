/*
 * Turns a floating-point trap into either a FloatingPointFault thrown at the faulting instruction
 * or a quiet default result. SetGuiExceptionMask records the executable's code range, installs the
 * SIGFPE handler once and only then lets the traps fire. The handler weighs that range, the
 * thread's count of live report scopes and whether it runs on the GUI thread; if one of them
 * speaks against a throw, it masks everything in the interrupted context and returns.
 */
#include "platform/fpu.h"

#include "platform/faults.h"
#include "platform/fpu_arch.h"

#include <atomic>
#include <cstdint>
#include <link.h>
#include <pthread.h>
#include <signal.h>

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_FPU_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_FPU_TSAN 1
#endif
#endif

namespace platform {
namespace {

#ifdef PLATFORM_FPU_TSAN
constexpr bool kThrowFromHandler = false;
#else
constexpr bool kThrowFromHandler = true;
#endif

// A count rather than a flag, so that the end of an inner scope leaves an outer one still
// reporting; each thread has its own.
thread_local int reportDepth = 0;
std::atomic<unsigned> guiTrapped{0};

// The executable's own code; written once before the handler is installed.
std::uintptr_t ownCodeBegin = 0;
std::uintptr_t ownCodeEnd = 0;

int FindOwnCode(dl_phdr_info* info, size_t, void*) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0)
            continue;
        const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
        const std::uintptr_t end = begin + header.p_memsz;
        // Zero stands for not set yet. With several executable segments the range runs from the
        // lowest start to the highest end, gaps included.
        if (ownCodeBegin == 0 || begin < ownCodeBegin)
            ownCodeBegin = begin;
        if (end > ownCodeEnd)
            ownCodeEnd = end;
    }
    // The executable is always reported first; the shared libraries do not count.
    return 1;
}

const char* Describe(unsigned raised, int code) {
    // The order decides when several flags are up: overflow with inexact (0x28) is told as an
    // overflow. With `raised` 0x02 and FPE_FLTUND the denormal text wins; with `raised` 0 the code
    // alone gives underflow.
    if ((raised & kFpInvalid) != 0 || code == FPE_FLTINV)
        return "Floating point exception: invalid operation";
    if ((raised & kFpZeroDivide) != 0 || code == FPE_FLTDIV)
        return "Floating point exception: division by zero";
    if ((raised & kFpOverflow) != 0 || code == FPE_FLTOVF)
        return "Floating point exception: overflow";
    // The kernel reports a denormal operand as underflow; only the flags tell them apart.
    if ((raised & kFpDenormal) != 0)
        return "Floating point exception: denormal operand";
    if ((raised & kFpUnderflow) != 0 || code == FPE_FLTUND)
        return "Floating point exception: underflow";
    return "Floating point exception: inexact result";
}

bool IsFloatingPointFault(int code) {
    switch (code) {
    case FPE_FLTDIV:
    case FPE_FLTOVF:
    case FPE_FLTUND:
    case FPE_FLTRES:
    case FPE_FLTINV:
    case FPE_FLTSUB:
        return true;
    default:
        return false;
    }
}

void OnFloatingPointSignal(int signal, siginfo_t* info, void* context) {
    std::uintptr_t pc = 0;
    unsigned raised = 0;
    if (!IsFloatingPointFault(info->si_code) || !fpuarch::FaultOf(context, pc, raised)) {
        // Integer division or a sent signal: masking cannot help.
        OnFaultSignal(signal, info, context);
        return;
    }
    if (kThrowFromHandler && reportDepth > 0 && pc >= ownCodeBegin && pc < ownCodeEnd &&
        OnGuiThread()) {
        // The throw skips sigreturn, so put back the signal mask the thread had.
        pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
        throw FloatingPointFault(Describe(raised, info->si_code));
    }
    // The instruction runs again on return and now gives its default result. The thread then stays
    // without traps until its mask is loaded again.
    fpuarch::MaskAllInContext(context);
}

void InstallHandler() {
    dl_iterate_phdr(FindOwnCode, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnFloatingPointSignal;
    // No deferral: a throw leaves the handler without unblocking SIGFPE.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
}

} // namespace

void SetGuiExceptionMask() {
    MarkGuiThread();
    static const bool installed = (InstallHandler(), true);
    (void)installed;
    // Loaded after the handler is in place, since a trap may fire from here on. Keeps what the
    // processor accepted, which may be less than kGuiTrapped.
    guiTrapped.store(fpuarch::LoadMask(kGuiTrapped), std::memory_order_relaxed);
}

void RestoreGuiExceptionMask() {
    fpuarch::LoadMask(kGuiTrapped);
}

unsigned TrappedExceptions() {
    return fpuarch::TrappedExceptions();
}

unsigned GuiTrappedExceptions() {
    return guiTrapped.load(std::memory_order_relaxed);
}

bool FaultsAreReported() {
    return kThrowFromHandler;
}

FaultReportScope::FaultReportScope() {
    ++reportDepth;
}

FaultReportScope::~FaultReportScope() {
    --reportDepth;
}

} // namespace platform
