/*
 * Routes PortAudio calls and platform::Sleep through wrappers that add each call's elapsed time to
 * one of two running totals. TimeLibraryCalls must run first: it hands the boundary a table of
 * wrappers, which forward to the functions looked up in the shared library. Sleep needs no such
 * step, as the linker redirects it. Callers reset the totals, run some work, then read them.
 */
#include "bench/library_clock.h"

#include "bench/support.h"

#include "diagnostics/portaudiolibrary.h"

#include <dlfcn.h>

namespace {

std::int64_t libraryNs = 0;
std::int64_t sleepNs = 0;

class CallTimer {
public:
    explicit CallTimer(std::int64_t& total = libraryNs)
        : total_(total), start_(bench::MonotonicNs()) {}
    // Runs after the return expression has been evaluated, so the whole forwarded call is counted,
    // whichever way the scope is left.
    ~CallTimer() { total_ += bench::MonotonicNs() - start_; }
    CallTimer(const CallTimer&) = delete;
    CallTimer& operator=(const CallTimer&) = delete;

private:
    std::int64_t& total_;
    std::int64_t start_;
};

} // namespace

namespace bench {

std::int64_t LibraryNs() {
    return libraryNs;
}

std::int64_t SleepNs() {
    return sleepNs;
}

void ResetLibraryNs() {
    libraryNs = 0;
    sleepNs = 0;
}

} // namespace bench

namespace {

// Opened on first use and never closed, so the function pointers cached by the wrappers stay
// valid.
void* Library() {
    static void* const library = dlopen(portaudiolibrary::kDefaultFile, RTLD_NOW | RTLD_LOCAL);
    return library;
}

// Each reaches the shared library's function: the time of the calls themselves, without the
// boundary's own.
#define TIMED(Result, Name, Parameters, Arguments)                                                 \
    Result Timed##Name Parameters {                                                                \
        using Function = Result(*) Parameters;                                                     \
        static const auto library = reinterpret_cast<Function>(dlsym(Library(), #Name));           \
        const CallTimer timer;                                                                     \
        return library Arguments;                                                                  \
    }

// In each wrapper the symbol lookup comes before the timer, which keeps the first call's dlsym out
// of the total.
PORTAUDIO_FUNCTIONS(TIMED)

} // namespace

void bench::TimeLibraryCalls() {
    static const portaudiolibrary::Functions timed = [] {
        portaudiolibrary::Functions functions;
// A function the library lacks stays null, as the boundary expects of a library without it.
#define TIMED_ENTRY(Result, Name, Parameters, Arguments)                                           \
    functions.Name = dlsym(Library(), #Name) != nullptr ? &Timed##Name : nullptr;
        PORTAUDIO_FUNCTIONS(TIMED_ENTRY)
#undef TIMED_ENTRY
        return functions;
    }();
    // The table is static because its address is passed on and must outlive this function.
    portaudiolibrary::Provide(&timed, portaudiolibrary::kDefaultFile);
}

// platform::Sleep(int)
extern "C" void __real__ZN8platform5SleepEi(int milliseconds);
// With --wrap, undefined references to the mangled name land here, and the __real_ name reaches
// the original. A 100 ms wait adds about 100,000,000 to sleepNs and nothing to libraryNs.
extern "C" void __wrap__ZN8platform5SleepEi(int milliseconds) {
    const CallTimer timer(sleepNs);
    __real__ZN8platform5SleepEi(milliseconds);
}
