// The library boundary: the linker sends every call of a function listed in libraryfunctions.h
// to its __wrap_ here, which makes it through platform::CallForeign; __real_ is the library's.

#include "diagnostics/libraryfunctions.h"
#include "diagnostics/libraryoutcome.h"
#include "platform/foreigncall.h"

#include <string_view>
#include <type_traits>

namespace {

int initTerminateFailures = 0;

template <typename Result> Result Noted(std::string_view name, Result result) {
    if constexpr (std::is_same_v<Result, PaError>) {
        if (result != paNoError && (name == "Pa_Initialize" || name == "Pa_Terminate")) {
            ++initTerminateFailures;
        }
    }
    return result;
}

} // namespace

int patests::InitTerminateFailures() {
    return initTerminateFailures;
}

#define GUARDED_CALL(Result, Name, Parameters, Arguments)                                          \
    extern "C" Result __real_##Name Parameters;                                                    \
    extern "C" Result __wrap_##Name Parameters {                                                   \
        return Noted(#Name,                                                                        \
                     platform::CallForeign(#Name, [&] { return __real_##Name Arguments; }));       \
    }

PORTAUDIO_FUNCTIONS(GUARDED_CALL)
