#pragma once

// The one stream the promises run: a callback that records what the library hands it (frames,
// time stamps, flags, the thread) and does what the promise asks (stay busy for a share of its
// buffer's duration, end the run after some calls), and a blocking stream. Internal to the room.

#include "promises/promises.h"

#include <portaudio.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace promises {

// Thrown by Must when a call the promise relies on fails; the runner makes it the outcome.
struct CallFailed {
    Failure failure;
    Verdict verdict;
};

// Fails the promise (untested: a setting refused; broken: the promise's own call) unless
// `error` is paNoError.
void Must(Call call, PaError error, Verdict verdict = Verdict::Untested);

// What the callback saw, written by the callback, read after the run (or polled).
struct CallbackRecord {
    static constexpr std::size_t kCalls = 4096;
    struct Entry {
        unsigned long frames = 0;
        PaStreamCallbackTimeInfo time{};
        PaStreamCallbackFlags flags = 0;
    };
    std::array<Entry, kCalls> entries{};
    std::atomic<long> calls{0};
    std::atomic<long> callsAfterEnd{0};
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> threads{0}; // threads other than the first seen
    std::atomic<unsigned long> firstThread{0};
    std::atomic<int> policy{-1};
    std::atomic<int> priority{0};
    std::atomic<double> latestCurrentTime{0.0};
    // What the callback does: stay busy this share of its buffer's duration, and answer
    // endResult once `endAfter` calls have been made (never when negative).
    std::atomic<double> busy{0.0};
    std::atomic<long> endAfter{-1};
    int endResult = paComplete;
    std::atomic<bool> ended{false};
    std::atomic<int> finished{0};
    double secondsPerFrame = 0.0;
    int outputChannels = 0;

    long Calls() const;
};

// One stream, closed when it goes.
class Stream {
public:
    enum class Sides { Output, Input };
    // A callback stream recording into `record`, or a blocking one when `record` is null.
    Stream(const Target& target, Sides sides, unsigned long frames, PaStreamFlags flags,
           CallbackRecord* record);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    PaStream* Get() const { return stream_; }
    double Rate() const { return rate_; }
    int Channels() const { return channels_; }
    // The stream's reported latencies (seconds); 0 when Pa_GetStreamInfo answers none.
    double OutputLatency() const;
    double InputLatency() const;
    void Start();
    void Stop();
    void Abort();

private:
    PaStream* stream_ = nullptr;
    double rate_ = 0.0;
    int channels_ = 0;
};

// Waits, letting the library's time pass (a simulated clock in tests).
void Wait(int milliseconds);
// Seconds on the wall clock (the platform's clock), for measuring.
double WallSeconds();
// Polls every 5 ms until `done` answers true or `limitMs` has passed; the seconds it took, or a
// negative number when it did not come.
template <typename Done> double WaitFor(const Done& done, int limitMs) {
    const double start = WallSeconds();
    for (;;) {
        if (done()) {
            return WallSeconds() - start;
        }
        if ((WallSeconds() - start) * 1000.0 > limitMs) {
            return -1.0;
        }
        Wait(5);
    }
}

// Open files and threads of this process now.
int OpenFileCount();
int ThreadCount();

std::string Milliseconds(double seconds); // "34.7 ms"

} // namespace promises
