// The library boundary: the linker sends every call of a function listed in libraryfunctions.h
// to its __wrap_ here, which makes it through platform::CallForeign; __real_ is the library's.

#include "diagnostics/libraryfunctions.h"
#include "platform/foreigncall.h"

#define GUARDED_CALL(Result, Name, Parameters, Arguments)                                          \
    extern "C" Result __real_##Name Parameters;                                                    \
    extern "C" Result __wrap_##Name Parameters {                                                   \
        return platform::CallForeign(#Name, [&] { return __real_##Name Arguments; });              \
    }

PORTAUDIO_FUNCTIONS(GUARDED_CALL)
