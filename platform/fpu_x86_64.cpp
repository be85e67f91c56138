#include "platform/fpu_x86_64.h"
#include "platform/fpu_arch.h"

#include <signal.h>
#include <ucontext.h>

// The x87 control and status words and MXCSR hold the exceptions at the bits of fpu.h; MXCSR
// has its masks 7 bits above its flags.
namespace platform {
namespace {

constexpr unsigned kAllExceptions = 0x3F;
constexpr unsigned kMxcsrMaskShift = 7;
// Stack fault, error summary and busy would make the next x87 instruction trap again.
constexpr unsigned kX87StatusErrorBits = kAllExceptions | 0x40 | 0x80 | 0x8000;
constexpr long long kTrapX87 = 16;
constexpr long long kTrapSimd = 19;

void WriteMxcsr(unsigned int mxcsr) {
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}

} // namespace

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

namespace fpuarch {

unsigned LoadMask(unsigned trapped) {
    const unsigned masked = kAllExceptions & ~trapped;
    // A pending flag whose exception gets unmasked would trap at the next instruction.
    asm volatile("fnclex");
    WriteMxcsr(ReadMxcsr() & ~kAllExceptions);
    const unsigned short cw =
        static_cast<unsigned short>((ReadX87ControlWord() & ~kAllExceptions) | masked);
    asm volatile("fldcw %0" : : "m"(cw));
    WriteMxcsr((ReadMxcsr() & ~(kAllExceptions << kMxcsrMaskShift)) | (masked << kMxcsrMaskShift));
    return TrappedExceptions();
}

unsigned TrappedExceptions() {
    const unsigned x87Masked = ReadX87ControlWord() & kAllExceptions;
    const unsigned sseMasked = (ReadMxcsr() >> kMxcsrMaskShift) & kAllExceptions;
    return kAllExceptions & ~(x87Masked | sseMasked);
}

bool FaultOf(const void* context, std::uintptr_t& pc, unsigned& raised) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    const fpregset_t fp = uc->uc_mcontext.fpregs;
    if (fp == nullptr) {
        return false;
    }
    const long long trap = uc->uc_mcontext.gregs[REG_TRAPNO];
    pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    raised = 0;
    if (trap != kTrapX87)
        raised |= fp->mxcsr & ~(fp->mxcsr >> kMxcsrMaskShift) & kAllExceptions;
    if (trap != kTrapSimd)
        raised |= fp->swd & ~fp->cwd & kAllExceptions;
    return true;
}

void MaskAllInContext(void* context) {
    const fpregset_t fp = static_cast<ucontext_t*>(context)->uc_mcontext.fpregs;
    if (fp == nullptr) {
        return;
    }
    fp->mxcsr = (fp->mxcsr | (kAllExceptions << kMxcsrMaskShift)) & ~kAllExceptions;
    fp->cwd = static_cast<unsigned short>(fp->cwd | kAllExceptions);
    fp->swd = static_cast<unsigned short>(fp->swd & ~kX87StatusErrorBits);
}

} // namespace fpuarch
} // namespace platform
