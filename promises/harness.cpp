/*
 * Opens a PortAudio stream on one side of a target and lets a promise measure how the library
 * treats it. With a record, the stream runs a callback that writes what it sees into that record's
 * atomics, so another thread can poll them while the stream runs. Library errors go through Must,
 * which turns them into a thrown CallFailed. The record is handed to the library as a bare
 * pointer, so it has to outlive the stream. The remaining helpers wait, read clocks and count the
 * process's open files and threads.
 */
#include "promises/harness.h"

#include "platform/clock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <pthread.h>
#include <sched.h>
#include <system_error>
#include <utility>

namespace promises {
namespace {

// The clock belongs to the calling thread, so two readings compare only when both are taken on the
// same thread.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Processor time, so that the share is the callback's own however busy the machine is.
void BusyFor(double seconds) {
    const double until = ThreadSeconds() + seconds;
    while (ThreadSeconds() < until) {
    }
}

void NoteThread(CallbackRecord& record) {
    const auto self = static_cast<unsigned long>(pthread_self());
    unsigned long expected = 0;
    // Zero means no thread noted yet. When the exchange fails, it loads the noted thread into
    // `expected`, which the else branch then compares with this one. Each call from another thread
    // adds one, so the same second thread calling twice adds two.
    if (record.firstThread.compare_exchange_strong(expected, self)) {
        int policy = 0;
        sched_param parameters{};
        if (pthread_getschedparam(pthread_self(), &policy, &parameters) == 0) {
            record.policy = policy;
            record.priority = parameters.sched_priority;
        }
    } else if (expected != self) {
        ++record.threads;
    }
}

int Callback(const void* /*input*/, void* output, unsigned long frames,
             const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* data) {
    auto& record = *static_cast<CallbackRecord*>(data);
    // fetch_add answers the count before this call, so anything above zero means another call has
    // not yet left.
    if (record.inside.fetch_add(1) > 0) {
        ++record.overlaps;
    }
    NoteThread(record);
    // Tested before this call can set `ended` below, so the call that ends the run is not counted
    // as coming after it.
    if (record.ended) {
        ++record.callsAfterEnd;
    }
    const long call = record.calls.fetch_add(1);
    // Calls past the table's end are still counted, but leave no entry.
    if (call < static_cast<long>(CallbackRecord::kCalls)) {
        CallbackRecord::Entry& entry = record.entries[static_cast<std::size_t>(call)];
        entry.frames = frames;
        entry.time = time != nullptr ? *time : PaStreamCallbackTimeInfo{};
        entry.flags = flags;
    }
    if (time != nullptr) {
        record.latestCurrentTime = time->currentTime;
    }
    if (output != nullptr) {
        // Silence in the stream's format (32-bit float): all bits zero.
        std::fill_n(static_cast<float*>(output),
                    frames * static_cast<unsigned long>(record.outputChannels), 0.0f);
    }
    // The share is turned into seconds: 0.5 busy with 480 frames at 48000 Hz gives 0.5 * 480 /
    // 48000, or 5 ms.
    BusyFor(record.busy * record.secondsPerFrame * static_cast<double>(frames));
    int result = paContinue;
    const long endAfter = record.endAfter;
    // `call` counts from zero, so with endAfter 3 the third call (call 2) is the one that answers
    // endResult.
    if (endAfter >= 0 && call + 1 >= endAfter) {
        record.ended = true;
        result = record.endResult;
    }
    record.inside.fetch_sub(1);
    return result;
}

void Finished(void* data) {
    ++static_cast<CallbackRecord*>(data)->finished;
}

int CountEntries(const char* folder) {
    std::error_code error;
    int count = 0;
    // A folder that can't be opened gives 0, and an error on the way ends the count early. The
    // iterator's own descriptor is among the entries of /proc/self/fd, so compare two counts
    // rather than trust one.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

} // namespace

long CallbackRecord::Calls() const {
    // `calls` runs on past the table, so after 5000 calls this answers 4096, a bound safe for
    // indexing `entries`.
    return std::min(calls.load(), static_cast<long>(kCalls));
}

void Must(Call call, PaError error, Verdict verdict) {
    if (error != paNoError) {
        throw CallFailed{Failure{call, error}, verdict};
    }
}

Stream::Stream(const Target& target, Sides sides, unsigned long frames, PaStreamFlags flags,
               CallbackRecord* record) {
    const bool output = sides == Sides::Output;
    const PaDeviceIndex device = output ? target.output : target.input;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr) {
        Must(Call::OpenStream, paInvalidDevice);
    }
    const int most = output ? info->maxOutputChannels : info->maxInputChannels;
    // Two channels where there are, so that the callback's silence fills the buffer it writes.
    channels_ = std::clamp(most, 1, 2);
    rate_ = info->defaultSampleRate > 0.0 ? info->defaultSampleRate : 48000.0;
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = channels_;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency =
        output ? info->defaultHighOutputLatency : info->defaultHighInputLatency;
    // Filled in before the stream exists, because the callback computes its busy time and the size
    // of its silence from them.
    if (record != nullptr) {
        record->secondsPerFrame = 1.0 / rate_;
        record->outputChannels = output ? channels_ : 0;
    }
    Must(Call::OpenStream,
         Pa_OpenStream(&stream_, output ? nullptr : &parameters, output ? &parameters : nullptr,
                       rate_, frames, flags, record != nullptr ? &Callback : nullptr, record));
    if (stream_ == nullptr) {
        Must(Call::OpenStream, paBadStreamPtr);
    }
    if (record != nullptr) {
        const PaError error = Pa_SetStreamFinishedCallback(stream_, &Finished);
        if (error != paNoError) {
            // The destructor does not run when a constructor throws, so the stream is closed here
            // before Must throws.
            Pa_CloseStream(std::exchange(stream_, nullptr));
            Must(Call::SetStreamFinishedCallback, error);
        }
    }
}

Stream::~Stream() {
    if (stream_ != nullptr) {
        // Abort drops what is queued instead of playing it out. Its result is ignored, since the
        // stream may already be stopped and a destructor must not throw.
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
    }
}

double Stream::OutputLatency() const {
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    return info != nullptr ? info->outputLatency : 0.0;
}

double Stream::InputLatency() const {
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    return info != nullptr ? info->inputLatency : 0.0;
}

void Stream::Start() {
    Must(Call::StartStream, Pa_StartStream(stream_));
}

void Stream::Stop() {
    // A refused stop counts as a broken promise, while a refused start keeps Must's default of
    // untested.
    Must(Call::StopStream, Pa_StopStream(stream_), Verdict::Broken);
}

void Stream::Abort() {
    Must(Call::AbortStream, Pa_AbortStream(stream_), Verdict::Broken);
}

void Wait(int milliseconds) {
    platform::Sleep(milliseconds);
}

double WallSeconds() {
    // The clock counts in days, so half a day becomes 43200 seconds.
    return platform::Now() * 86400.0;
}

int OpenFileCount() {
    return CountEntries("/proc/self/fd");
}

int ThreadCount() {
    return CountEntries("/proc/self/task");
}

std::string Milliseconds(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000.0);
    return text;
}

} // namespace promises
