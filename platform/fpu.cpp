#include "platform/fpu.h"

#include "platform/faults.h"

#include <atomic>
#include <cstdint>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_FPU_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_FPU_TSAN 1
#endif
#endif

namespace platform {
namespace {

// Exception bits of the x87 control and status words; MXCSR has the flags at the same place
// and the masks 7 bits higher.
constexpr unsigned kInvalid = 0x01;
constexpr unsigned kDenormal = 0x02;
constexpr unsigned kZeroDivide = 0x04;
constexpr unsigned kOverflow = 0x08;
constexpr unsigned kUnderflow = 0x10;
constexpr unsigned kPrecision = 0x20;
constexpr unsigned kAllExceptions = 0x3F;
constexpr unsigned kGuiMasked = kZeroDivide | kPrecision;
constexpr unsigned kMxcsrMaskShift = 7;
// Stack fault, error summary and busy would make the next x87 instruction trap again.
constexpr unsigned kX87StatusErrorBits = kAllExceptions | 0x40 | 0x80 | 0x8000;
constexpr long long kTrapX87 = 16;
constexpr long long kTrapSimd = 19;

#ifdef PLATFORM_FPU_TSAN
constexpr bool kThrowFromHandler = false;
#else
constexpr bool kThrowFromHandler = true;
#endif

std::atomic<pthread_t> guiThread{};
thread_local int reportDepth = 0;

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
        if (ownCodeBegin == 0 || begin < ownCodeBegin)
            ownCodeBegin = begin;
        if (end > ownCodeEnd)
            ownCodeEnd = end;
    }
    // The executable is always reported first; the shared libraries do not count.
    return 1;
}

void WriteMxcsr(unsigned int mxcsr) {
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}

void LoadGuiMask() {
    // A pending flag whose exception gets unmasked would trap at the next instruction.
    asm volatile("fnclex");
    WriteMxcsr(ReadMxcsr() & ~kAllExceptions);
    const unsigned short cw =
        static_cast<unsigned short>((ReadX87ControlWord() & ~kAllExceptions) | kGuiMasked);
    asm volatile("fldcw %0" : : "m"(cw));
    WriteMxcsr((ReadMxcsr() & ~(kAllExceptions << kMxcsrMaskShift)) |
               (kGuiMasked << kMxcsrMaskShift));
}

const char* Describe(unsigned raised, int code) {
    if ((raised & kInvalid) != 0 || code == FPE_FLTINV)
        return "Floating point exception: invalid operation";
    if ((raised & kZeroDivide) != 0 || code == FPE_FLTDIV)
        return "Floating point exception: division by zero";
    if ((raised & kOverflow) != 0 || code == FPE_FLTOVF)
        return "Floating point exception: overflow";
    // The kernel reports a denormal operand as underflow; only the flags tell them apart.
    if ((raised & kDenormal) != 0)
        return "Floating point exception: denormal operand";
    if ((raised & kUnderflow) != 0 || code == FPE_FLTUND)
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
    auto* uc = static_cast<ucontext_t*>(context);
    fpregset_t fp = uc->uc_mcontext.fpregs;
    if (!IsFloatingPointFault(info->si_code) || fp == nullptr) {
        // Integer division or a sent signal: masking cannot help.
        OnFaultSignal(signal, info, context);
        return;
    }

    const long long trap = uc->uc_mcontext.gregs[REG_TRAPNO];
    const auto pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    if (kThrowFromHandler && reportDepth > 0 && pc >= ownCodeBegin && pc < ownCodeEnd &&
        pthread_equal(pthread_self(), guiThread.load(std::memory_order_relaxed))) {
        unsigned raised = 0;
        if (trap != kTrapX87)
            raised |= fp->mxcsr & ~(fp->mxcsr >> kMxcsrMaskShift) & kAllExceptions;
        if (trap != kTrapSimd)
            raised |= fp->swd & ~fp->cwd & kAllExceptions;
        // The throw skips sigreturn, so put back the signal mask the thread had.
        pthread_sigmask(SIG_SETMASK, &uc->uc_sigmask, nullptr);
        throw FloatingPointFault(Describe(raised, info->si_code));
    }

    // Run the instruction again with everything masked so that it yields the default result.
    fp->mxcsr = (fp->mxcsr | (kAllExceptions << kMxcsrMaskShift)) & ~kAllExceptions;
    fp->cwd = static_cast<unsigned short>(fp->cwd | kAllExceptions);
    fp->swd = static_cast<unsigned short>(fp->swd & ~kX87StatusErrorBits);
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
    guiThread.store(pthread_self(), std::memory_order_relaxed);
    static const bool installed = (InstallHandler(), true);
    (void)installed;
    LoadGuiMask();
}

void RestoreGuiExceptionMask() {
    LoadGuiMask();
}

bool FaultsAreReported() {
    return kThrowFromHandler;
}

unsigned short ReadX87ControlWord() {
    unsigned short cw = 0;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

unsigned int ReadMxcsr() {
    unsigned int mxcsr = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    return mxcsr;
}

FaultReportScope::FaultReportScope() {
    ++reportDepth;
}

FaultReportScope::~FaultReportScope() {
    --reportDepth;
}

} // namespace platform
