/*
 * Maps the exception bits of fpu.h to the arm64 control and status registers through one table.
 * LoadMask and TrappedExceptions work on the calling thread's live registers; FaultOf and
 * MaskAllInContext work on the copy the kernel saved in the signal context, which is loaded back
 * when the handler returns. FpsimdOf finds that copy for both.
 */
#include "platform/fpu.h"
#include "platform/fpu_arch.h"

#include <cstdint>
#include <signal.h>
#include <ucontext.h>

// FPCR's trap-enable bits and FPSR's cumulative flags. Most cores, and QEMU, implement no
// trapping: there the enable bits read back as zero and the exceptions give default results.
namespace platform::fpuarch {
namespace {

struct Bits {
    unsigned exception;
    std::uint64_t trapEnable; // FPCR
    std::uint64_t flag;       // FPSR
};

// The positions follow no common shift, hence a table: kFpDenormal is 0x02 in a set, but bit 15 in
// FPCR and bit 7 in FPSR.
constexpr Bits kBits[] = {
    {kFpInvalid, 1u << 8, 1u << 0},   {kFpZeroDivide, 1u << 9, 1u << 1},
    {kFpOverflow, 1u << 10, 1u << 2}, {kFpUnderflow, 1u << 11, 1u << 3},
    {kFpInexact, 1u << 12, 1u << 4},  {kFpDenormal, 1u << 15, 1u << 7},
};

constexpr std::uint64_t kAllTrapEnables =
    (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 15);
// The table's flags together: bits 0 to 4 (0x1F) and bit 7 (0x80).
constexpr std::uint64_t kAllFlags = 0x9F;

// The kernel's record of the floating-point registers in a signal context's reserved area.
struct ContextRecord {
    std::uint32_t magic;
    std::uint32_t size;
};
struct FpsimdRecord {
    ContextRecord head;
    std::uint32_t fpsr;
    std::uint32_t fpcr;
};
constexpr std::uint32_t kFpsimdMagic = 0x46508001;

std::uint64_t ReadFpcr() {
    std::uint64_t value = 0;
    asm volatile("mrs %0, fpcr" : "=r"(value));
    return value;
}

std::uint64_t ReadFpsr() {
    std::uint64_t value = 0;
    asm volatile("mrs %0, fpsr" : "=r"(value));
    return value;
}

FpsimdRecord* FpsimdOf(void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    auto* at = reinterpret_cast<unsigned char*>(uc->uc_mcontext.__reserved);
    auto* const end = at + sizeof uc->uc_mcontext.__reserved;
    while (at + sizeof(ContextRecord) <= end) {
        auto* record = reinterpret_cast<ContextRecord*>(at);
        // A zero header ends the list; a zero size would also keep the walk on the same record for
        // ever.
        if (record->magic == 0 || record->size == 0) {
            return nullptr;
        }
        if (record->magic == kFpsimdMagic) {
            return reinterpret_cast<FpsimdRecord*>(record);
        }
        at += record->size;
    }
    return nullptr;
}

} // namespace

unsigned LoadMask(unsigned trapped) {
    const std::uint64_t flags = ReadFpsr() & ~kAllFlags;
    asm volatile("msr fpsr, %0" : : "r"(flags));
    // Old enables go first, so that only those of `trapped` are set, while other bits such as the
    // rounding mode are kept. kGuiTrapped (0x1B) sets bits 8, 10, 11 and 15, that is 0x8D00.
    std::uint64_t fpcr = ReadFpcr() & ~kAllTrapEnables;
    for (const Bits& bits : kBits) {
        if ((trapped & bits.exception) != 0) {
            fpcr |= bits.trapEnable;
        }
    }
    asm volatile("msr fpcr, %0" : : "r"(fpcr));
    return TrappedExceptions();
}

unsigned TrappedExceptions() {
    const std::uint64_t fpcr = ReadFpcr();
    unsigned trapped = 0;
    for (const Bits& bits : kBits) {
        if ((fpcr & bits.trapEnable) != 0) {
            trapped |= bits.exception;
        }
    }
    return trapped;
}

bool FaultOf(const void* context, std::uintptr_t& pc, unsigned& raised) {
    const FpsimdRecord* fp = FpsimdOf(const_cast<void*>(context));
    if (fp == nullptr) {
        return false;
    }
    pc = static_cast<std::uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.pc);
    raised = 0;
    for (const Bits& bits : kBits) {
        // The flags are cumulative, so one left by an earlier masked exception must not count.
        // `raised` may stay 0 with a true result; the signal's code then has to tell the kind.
        if ((fp->fpsr & bits.flag) != 0 && (fp->fpcr & bits.trapEnable) != 0) {
            raised |= bits.exception;
        }
    }
    return true;
}

void MaskAllInContext(void* context) {
    if (FpsimdRecord* fp = FpsimdOf(context)) {
        fp->fpcr = static_cast<std::uint32_t>(fp->fpcr & ~kAllTrapEnables);
        fp->fpsr = static_cast<std::uint32_t>(fp->fpsr & ~kAllFlags);
    }
}

} // namespace platform::fpuarch
