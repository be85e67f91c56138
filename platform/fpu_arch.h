#pragma once

// The processor's part of the floating-point exception control: one implementation per
// architecture (fpu_x86_64.cpp, fpu_aarch64.cpp, fpu_generic.cpp), chosen by the build. Sets are
// of the bits of fpu.h.

#include <cstdint>

namespace platform::fpuarch {

// Makes exactly the exceptions of `trapped` trap on the calling thread and clears the pending
// flags first, so that none fires at once. Returns what the processor kept.
unsigned LoadMask(unsigned trapped);

unsigned TrappedExceptions();

// From the context of a floating-point SIGFPE: the faulting instruction's address and the
// exceptions it raised (as far as the context tells). False when it holds no floating-point
// state.
bool FaultOf(const void* context, std::uintptr_t& pc, unsigned& raised);

// Masks every exception in the interrupted context, so that the faulting instruction yields
// the default result when it runs again on return.
void MaskAllInContext(void* context);

} // namespace platform::fpuarch
