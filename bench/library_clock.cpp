#include "bench/library_clock.h"

#include "bench/support.h"

#include "diagnostics/libraryfunctions.h"

#include <dlfcn.h>

namespace {

std::int64_t libraryNs = 0;
std::int64_t sleepNs = 0;

class CallTimer {
public:
    explicit CallTimer(std::int64_t& total = libraryNs)
        : total_(total), start_(bench::MonotonicNs()) {}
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

// Nothing else refers to the shared library once this program defines its functions, so the
// linker would drop it: it is opened here.
void* Library() {
    static void* const library = dlopen("libportaudio.so.2", RTLD_NOW | RTLD_LOCAL);
    return library;
}

} // namespace

// Every call of the library boundary's __real_NAME reaches NAME here, in front of the shared
// library's: the time of the calls themselves, without the boundary's own.
#define TIMED(Result, Name, Parameters, Arguments)                                                 \
    extern "C" Result Name Parameters {                                                            \
        using Function = Result(*) Parameters;                                                     \
        static const auto library = reinterpret_cast<Function>(dlsym(Library(), #Name));           \
        const CallTimer timer;                                                                     \
        return library Arguments;                                                                  \
    }

PORTAUDIO_FUNCTIONS(TIMED)

// platform::Sleep(int)
extern "C" void __real__ZN8platform5SleepEi(int milliseconds);
extern "C" void __wrap__ZN8platform5SleepEi(int milliseconds) {
    const CallTimer timer(sleepNs);
    __real__ZN8platform5SleepEi(milliseconds);
}
