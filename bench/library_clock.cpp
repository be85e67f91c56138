#include "bench/library_clock.h"

#include "bench/support.h"

#include <portaudio.h>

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

// The linker sends every call of NAME to __wrap_NAME and __real_NAME to the library's NAME.
#define TIMED(Result, Name, Parameters, Arguments)                                                 \
    extern "C" Result __real_##Name Parameters;                                                    \
    extern "C" Result __wrap_##Name Parameters {                                                   \
        const CallTimer timer;                                                                     \
        return __real_##Name Arguments;                                                            \
    }

TIMED(PaError, Pa_Initialize, (void), ())
TIMED(PaError, Pa_Terminate, (void), ())
TIMED(const char*, Pa_GetErrorText, (PaError code), (code))
TIMED(int, Pa_GetVersion, (void), ())
TIMED(const char*, Pa_GetVersionText, (void), ())
TIMED(PaHostApiIndex, Pa_GetDefaultHostApi, (void), ())
TIMED(PaHostApiIndex, Pa_HostApiTypeIdToHostApiIndex, (PaHostApiTypeId type), (type))
TIMED(const PaHostApiInfo*, Pa_GetHostApiInfo, (PaHostApiIndex api), (api))
TIMED(PaDeviceIndex, Pa_HostApiDeviceIndexToDeviceIndex, (PaHostApiIndex api, int index),
      (api, index))
TIMED(PaDeviceIndex, Pa_GetDeviceCount, (void), ())
TIMED(PaDeviceIndex, Pa_GetDefaultInputDevice, (void), ())
TIMED(PaDeviceIndex, Pa_GetDefaultOutputDevice, (void), ())
TIMED(const PaDeviceInfo*, Pa_GetDeviceInfo, (PaDeviceIndex device), (device))
TIMED(PaError, Pa_IsFormatSupported,
      (const PaStreamParameters* in, const PaStreamParameters* out, double rate), (in, out, rate))
TIMED(PaError, Pa_OpenStream,
      (PaStream * *stream, const PaStreamParameters* in, const PaStreamParameters* out, double rate,
       unsigned long frames, PaStreamFlags flags, PaStreamCallback* callback, void* userData),
      (stream, in, out, rate, frames, flags, callback, userData))
TIMED(PaError, Pa_StartStream, (PaStream * stream), (stream))
TIMED(PaError, Pa_StopStream, (PaStream * stream), (stream))
TIMED(PaError, Pa_AbortStream, (PaStream * stream), (stream))
TIMED(PaError, Pa_CloseStream, (PaStream * stream), (stream))
TIMED(PaError, Pa_IsStreamStopped, (PaStream * stream), (stream))

// platform::Sleep(int)
extern "C" void __real__ZN8platform5SleepEi(int milliseconds);
extern "C" void __wrap__ZN8platform5SleepEi(int milliseconds) {
    const CallTimer timer(sleepNs);
    __real__ZN8platform5SleepEi(milliseconds);
}
