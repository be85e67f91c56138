// Every thread of the process starts with every floating-point exception masked, whoever creates
// it: Qt, GLib, the audio library or we. pthread_create is taken over for the whole process (the
// executable's definition comes first in symbol lookup) and calls the next definition, the C
// library's or a sanitizer's, with the creator's exceptions masked; the new thread inherits that.

#include "platform/fpu.h"
#include "platform/fpu_arch.h"

#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace platform {

AllExceptionsMasked::AllExceptionsMasked() noexcept : trapped_(fpuarch::TrappedExceptions()) {
    if (trapped_ != 0) {
        fpuarch::LoadMask(0);
    }
}

AllExceptionsMasked::~AllExceptionsMasked() {
    if (trapped_ != 0) {
        fpuarch::LoadMask(trapped_);
    }
}

} // namespace platform

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (next == nullptr) {
        return EAGAIN;
    }
    const platform::AllExceptionsMasked masked;
    return next(thread, attributes, start, argument);
}
