// A stand-in for the installed libportaudio.so.2: a small working library (one host API, two
// output devices whose streams call back every 10 ms from a thread of their own) that crashes,
// aborts or hangs on request, for running the installed program against a broken build.
//
// PORTAUDIO_STANDIN_FAULTS lists the faults, separated by commas, each FUNCTION:FAULT[:N]:
// the N-th call (from 1; default 1) of FUNCTION raises FAULT (segv, bus, ill, fpe, abort, or
// hangMS, e.g. hang12000), or makes a function that returns an error code answer CODE
// (errorCODE, e.g. error-9999). FUNCTION "callback" is the stream thread's first callback.
//
// Built with STANDIN_WITHOUT_GET_VERSION it lacks Pa_GetVersion.
//
// PORTAUDIO_STANDIN_TALK: see Talk(). PORTAUDIO_STANDIN_HOST_ERROR=CODE:TEXT is what
// Pa_GetLastHostErrorInfo answers, as ALSA's (unset: the library's answer before any host error).
//
// With PORTAUDIO_STANDIN_OPEN_STREAMS set, the number of streams still open when the process
// exits goes to stderr: "stand-in: streams open at exit: N".
//
// With PORTAUDIO_STANDIN_AUDIO_THREAD=libpulse the stream thread does what libpulse's does: it
// blocks every signal, and its buffer processing meets a denormal operand, an underflow, an
// overflow and an invalid operation in every cycle. The exceptions that trap on that thread at
// its start go to stderr: "stand-in: audio thread traps at start: 0xNN" (x87 and SSE together).

#include "tests/fakes/error_texts.h"
#include "tests/fakes/faults.h"

#include <portaudio.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cfenv>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Planned {
    std::string function;
    fakepa::Fault fault;
    int hangMs = 0;
    int onCall = 1;
    std::optional<PaError> error;
};

std::vector<Planned> ReadPlan() {
    std::vector<Planned> plan;
    const char* text = std::getenv("PORTAUDIO_STANDIN_FAULTS");
    std::string rest = text != nullptr ? text : "";
    while (!rest.empty()) {
        const std::string item = rest.substr(0, rest.find(','));
        rest.erase(0, std::min(rest.size(), item.size() + 1));
        const std::size_t colon = item.find(':');
        const std::size_t second = item.find(':', colon + 1);
        std::string fault = item.substr(colon + 1, second - colon - 1);
        Planned entry;
        entry.function = item.substr(0, colon);
        entry.fault = fakepa::Fault::Hang;
        if (fault.rfind("error", 0) == 0) {
            entry.error = std::atoi(fault.c_str() + 5);
        } else if (fault.rfind("hang", 0) == 0) {
            entry.hangMs = std::atoi(fault.c_str() + 4);
        } else if (const auto named = fakepa::FaultNamed(fault)) {
            entry.fault = *named;
        } else {
            continue;
        }
        if (second != std::string::npos) {
            entry.onCall = std::atoi(item.c_str() + second + 1);
        }
        plan.push_back(entry);
    }
    return plan;
}

// Counts the calls of each function and raises what the plan says for this one; returns the
// error code the plan makes this call answer, if any.
// PORTAUDIO_STANDIN_TALK=stderr makes every function say so on stderr as it runs, as alsa-lib
// and libjack do; =both also on stdout, through stdio's buffer.
void Talk(const char* function) {
    static const char* talk = std::getenv("PORTAUDIO_STANDIN_TALK");
    if (talk == nullptr) {
        return;
    }
    std::fprintf(stderr, "stand-in: %s was called\n", function);
    if (std::strcmp(talk, "both") == 0) {
        std::printf("stand-in on stdout: %s", function);
    }
}

std::optional<PaError> Enter(const char* function) {
    Talk(function);
    static const std::vector<Planned> plan = ReadPlan();
    static std::mutex mutex;
    static std::map<std::string, int> calls;
    int call = 0;
    {
        const std::lock_guard lock(mutex);
        call = ++calls[function];
    }
    for (const Planned& entry : plan) {
        if (entry.function == function && entry.onCall == call) {
            if (entry.error) {
                return entry.error;
            }
            fakepa::Raise(entry.fault, entry.hangMs);
        }
    }
    return std::nullopt;
}

constexpr int kDevices = 2;
int initCount = 0;

PaHostApiInfo hostApi{1, paALSA, "Stand-in", kDevices, paNoDevice, 0};
PaDeviceInfo devices[kDevices] = {
    {2, "first", 0, 0, 2, 0.01, 0.01, 0.1, 0.1, 48000.0},
    {2, "second", 0, 0, 2, 0.01, 0.01, 0.1, 0.1, 44100.0},
};

struct Stream {
    PaStreamInfo info{1, 0.0, 0.01, 48000.0};
    PaStreamCallback* callback = nullptr;
    void* userData = nullptr;
    int channels = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    bool started = false;
};

bool LikeLibpulse() {
    const char* kind = std::getenv("PORTAUDIO_STANDIN_AUDIO_THREAD");
    return kind != nullptr && std::strcmp(kind, "libpulse") == 0;
}

unsigned TrappedExceptions() {
#if defined(__x86_64__)
    unsigned short control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    const unsigned mxcsr = __builtin_ia32_stmxcsr();
    return (~control & 0x3Fu) | (~(mxcsr >> 7) & 0x3Fu);
#else
    return static_cast<unsigned>(fegetexcept());
#endif
}

// What a buffer of quiet samples and a long idle filter state lead to.
void OddArithmetic() {
    volatile double denormal = DBL_TRUE_MIN;
    volatile double tiny = DBL_MIN;
    volatile double huge = DBL_MAX;
    volatile double zero = 0.0;
    volatile long double x87Denormal = LDBL_TRUE_MIN;
    volatile double results[5];
    results[0] = denormal * 4.0;
    results[1] = tiny * tiny;
    results[2] = huge * 2.0;
    results[3] = zero / zero;
    results[4] = static_cast<double>(x87Denormal * 2.0L);
    (void)results;
}

void StartLikeLibpulse() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::fprintf(stderr, "stand-in: audio thread traps at start: 0x%02x\n", TrappedExceptions());
}

void Run(Stream* stream) {
    pthread_setname_np(pthread_self(), "standin-audio");
    const bool likeLibpulse = LikeLibpulse();
    if (likeLibpulse) {
        StartLikeLibpulse();
    }
    std::vector<short> buffer(256 * static_cast<std::size_t>(stream->channels));
    bool first = true;
    while (!stream->stop.load()) {
        if (first) {
            Enter("callback");
            first = false;
        }
        if (likeLibpulse) {
            OddArithmetic();
        }
        std::fill(buffer.begin(), buffer.end(), 0);
        const PaStreamCallbackTimeInfo time{0, 0, 0};
        if (stream->callback(nullptr, buffer.data(), 256, &time, 0, stream->userData) !=
            paContinue) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stream->running.store(false);
}

PaError Halt(PaStream* handle) {
    auto* stream = static_cast<Stream*>(handle);
    if (stream == nullptr) {
        return paBadStreamPtr;
    }
    if (!stream->started) {
        return paStreamIsStopped;
    }
    stream->stop.store(true);
    if (stream->thread.joinable()) {
        stream->thread.join();
    }
    stream->started = false;
    return paNoError;
}

std::atomic<int> openStreams{0};

// Reports at exit whether the program closed every stream it opened.
struct OpenStreamsAtExit {
    ~OpenStreamsAtExit() {
        if (std::getenv("PORTAUDIO_STANDIN_OPEN_STREAMS") != nullptr) {
            std::fprintf(stderr, "stand-in: streams open at exit: %d\n", openStreams.load());
        }
    }
} openStreamsAtExit;

bool Initialised() {
    return initCount > 0;
}

} // namespace

extern "C" {

PaError Pa_Initialize(void) {
    if (const std::optional<PaError> error = Enter("Pa_Initialize")) {
        return *error;
    }
    ++initCount;
    return paNoError;
}

PaError Pa_Terminate(void) {
    if (const std::optional<PaError> error = Enter("Pa_Terminate")) {
        return *error;
    }
    if (!Initialised()) {
        return paNotInitialized;
    }
    --initCount;
    return paNoError;
}

const char* Pa_GetErrorText(PaError code) {
    Enter("Pa_GetErrorText");
    for (const auto& [known, text] : fakepa::kRealErrorTexts) {
        if (known == code) {
            return text;
        }
    }
    return "Invalid error code";
}

#ifndef STANDIN_WITHOUT_GET_VERSION
int Pa_GetVersion(void) {
    Enter("Pa_GetVersion");
    return 0x130700;
}
#endif

const char* Pa_GetVersionText(void) {
    Enter("Pa_GetVersionText");
    return "PortAudio stand-in V19.7.0";
}

const PaHostErrorInfo* Pa_GetLastHostErrorInfo(void) {
    Enter("Pa_GetLastHostErrorInfo");
    static std::string text;
    static PaHostErrorInfo info{static_cast<PaHostApiTypeId>(-1), 0, ""};
    if (const char* error = std::getenv("PORTAUDIO_STANDIN_HOST_ERROR")) {
        const char* colon = std::strchr(error, ':');
        text = colon != nullptr ? colon + 1 : "";
        info = {paALSA, std::atol(error), text.c_str()};
    }
    return &info;
}

PaHostApiIndex Pa_GetHostApiCount(void) {
    Enter("Pa_GetHostApiCount");
    return Initialised() ? 1 : paNotInitialized;
}

PaHostApiIndex Pa_GetDefaultHostApi(void) {
    Enter("Pa_GetDefaultHostApi");
    return Initialised() ? 0 : paNotInitialized;
}

PaHostApiIndex Pa_HostApiTypeIdToHostApiIndex(PaHostApiTypeId type) {
    Enter("Pa_HostApiTypeIdToHostApiIndex");
    if (!Initialised()) {
        return paNotInitialized;
    }
    return type == paALSA ? 0 : paHostApiNotFound;
}

const PaHostApiInfo* Pa_GetHostApiInfo(PaHostApiIndex api) {
    Enter("Pa_GetHostApiInfo");
    return Initialised() && api == 0 ? &hostApi : nullptr;
}

PaDeviceIndex Pa_HostApiDeviceIndexToDeviceIndex(PaHostApiIndex api, int index) {
    Enter("Pa_HostApiDeviceIndexToDeviceIndex");
    if (!Initialised()) {
        return paNotInitialized;
    }
    return api == 0 && index >= 0 && index < kDevices ? index : paInvalidDevice;
}

PaDeviceIndex Pa_GetDeviceCount(void) {
    Enter("Pa_GetDeviceCount");
    return Initialised() ? kDevices : paNotInitialized;
}

PaDeviceIndex Pa_GetDefaultInputDevice(void) {
    Enter("Pa_GetDefaultInputDevice");
    return paNoDevice;
}

PaDeviceIndex Pa_GetDefaultOutputDevice(void) {
    Enter("Pa_GetDefaultOutputDevice");
    return Initialised() ? 0 : paNoDevice;
}

const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceIndex device) {
    Enter("Pa_GetDeviceInfo");
    return Initialised() && device >= 0 && device < kDevices ? &devices[device] : nullptr;
}

PaError Pa_IsFormatSupported(const PaStreamParameters*, const PaStreamParameters*, double) {
    Enter("Pa_IsFormatSupported");
    return Initialised() ? paFormatIsSupported : paNotInitialized;
}

PaError Pa_OpenStream(PaStream** handle, const PaStreamParameters* input,
                      const PaStreamParameters* output, double, unsigned long, PaStreamFlags,
                      PaStreamCallback* callback, void* userData) {
    if (const std::optional<PaError> error = Enter("Pa_OpenStream")) {
        return *error;
    }
    if (!Initialised()) {
        return paNotInitialized;
    }
    const PaStreamParameters* parameters = output != nullptr ? output : input;
    if (handle == nullptr || parameters == nullptr || callback == nullptr) {
        return paBadIODeviceCombination;
    }
    auto* stream = new Stream;
    stream->callback = callback;
    stream->userData = userData;
    stream->channels = parameters->channelCount;
    *handle = stream;
    ++openStreams;
    return paNoError;
}

PaError Pa_StartStream(PaStream* handle) {
    if (const std::optional<PaError> error = Enter("Pa_StartStream")) {
        return *error;
    }
    auto* stream = static_cast<Stream*>(handle);
    if (stream == nullptr) {
        return paBadStreamPtr;
    }
    if (stream->started) {
        return paStreamIsNotStopped;
    }
    stream->stop.store(false);
    stream->running.store(true);
    stream->started = true;
    stream->thread = std::thread(Run, stream);
    return paNoError;
}

const PaStreamInfo* Pa_GetStreamInfo(PaStream* handle) {
    Enter("Pa_GetStreamInfo");
    const auto* stream = static_cast<Stream*>(handle);
    return stream != nullptr ? &stream->info : nullptr;
}

PaError Pa_StopStream(PaStream* handle) {
    if (const std::optional<PaError> error = Enter("Pa_StopStream")) {
        return *error;
    }
    return Halt(handle);
}

PaError Pa_AbortStream(PaStream* handle) {
    if (const std::optional<PaError> error = Enter("Pa_AbortStream")) {
        return *error;
    }
    return Halt(handle);
}

PaError Pa_CloseStream(PaStream* handle) {
    if (const std::optional<PaError> error = Enter("Pa_CloseStream")) {
        return *error;
    }
    auto* stream = static_cast<Stream*>(handle);
    if (stream == nullptr) {
        return paBadStreamPtr;
    }
    Halt(handle);
    delete stream;
    --openStreams;
    return paNoError;
}

PaError Pa_IsStreamStopped(PaStream* handle) {
    Enter("Pa_IsStreamStopped");
    const auto* stream = static_cast<Stream*>(handle);
    if (stream == nullptr) {
        return paBadStreamPtr;
    }
    // A stream its callback completed is not stopped, as in the real library.
    return stream->started ? 0 : 1;
}

} // extern "C"
