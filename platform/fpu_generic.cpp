#include "platform/fpu_arch.h"

#include <cfenv>

// Processors without an implementation of their own: nothing traps, every exception gives its
// default result, as a masked one does.
namespace platform::fpuarch {

unsigned LoadMask(unsigned) {
    std::feclearexcept(FE_ALL_EXCEPT);
    return 0;
}

unsigned TrappedExceptions() {
    return 0;
}

bool FaultOf(const void*, std::uintptr_t&, unsigned&) {
    return false;
}

void MaskAllInContext(void*) {}

} // namespace platform::fpuarch
