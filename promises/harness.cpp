#include "promises/harness.h"

#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <pthread.h>
#include <sched.h>
#include <system_error>
#include <utility>

namespace promises {
namespace {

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

// What the callback hands the output: the signal from frame `at` on, the same on every channel.
void Play(const CallbackRecord& record, float* output, unsigned long frames, long at) {
    const auto channels = static_cast<unsigned long>(record.outputChannels);
    const long start = record.signalStart;
    for (unsigned long n = 0; n < frames; ++n) {
        const long frame = at + static_cast<long>(n) - start;
        const float value = record.signal != nullptr && frame >= 0 && frame < record.signalFrames
                                ? record.signal[frame]
                                : 0.0f;
        std::fill_n(output + n * channels, channels, value);
    }
}

// The input's first channel into the recording, as far as it holds.
void Keep(CallbackRecord& record, const float* input, unsigned long frames, long at) {
    if (record.recording == nullptr || input == nullptr) {
        return;
    }
    const auto channels = static_cast<unsigned long>(record.inputChannels);
    for (unsigned long n = 0; n < frames && at + static_cast<long>(n) < record.recordingFrames;
         ++n) {
        const float sample = input[n * channels];
        record.recording[at + static_cast<long>(n)] = sample;
        if (std::fabs(sample) >= record.loudLevel) {
            record.lastLoud = at + static_cast<long>(n);
        }
    }
}

bool EndsNow(const CallbackRecord& record, long call, long framesAfter) {
    const long endAfter = record.endAfter;
    const long endAtFrame = record.endAtFrame;
    return (endAfter >= 0 && call + 1 >= endAfter) ||
           (endAtFrame >= 0 && framesAfter >= endAtFrame);
}

int Callback(const void* input, void* output, unsigned long frames,
             const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* data) {
    auto& record = *static_cast<CallbackRecord*>(data);
    if (record.inside.fetch_add(1) > 0) {
        ++record.overlaps;
    }
    NoteThread(record);
    if (record.ended) {
        ++record.callsAfterEnd;
    }
    const long call = record.calls.fetch_add(1);
    const long at = record.frames;
    if (call < static_cast<long>(CallbackRecord::kCalls)) {
        CallbackRecord::Entry& entry = record.entries[static_cast<std::size_t>(call)];
        entry.start = at;
        entry.frames = frames;
        entry.time = time != nullptr ? *time : PaStreamCallbackTimeInfo{};
        entry.flags = flags;
    }
    if (time != nullptr) {
        record.latestCurrentTime = time->currentTime;
    }
    // The stream's format is 32-bit float.
    if (output != nullptr) {
        Play(record, static_cast<float*>(output), frames, at);
    }
    Keep(record, static_cast<const float*>(input), frames, at);
    record.frames = at + static_cast<long>(frames);
    BusyFor(record.busy * record.secondsPerFrame * static_cast<double>(frames));
    int result = paContinue;
    if (EndsNow(record, call, at + static_cast<long>(frames))) {
        if (!record.ended) {
            record.framesAtEnd = at + static_cast<long>(frames);
            record.partnerAtEnd = record.partner != nullptr ? record.partner->load() : -1;
        }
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
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

} // namespace

long CallbackRecord::Calls() const {
    return std::min(calls.load(), static_cast<long>(kCalls));
}

void Must(Call call, PaError error, Verdict verdict) {
    if (error != paNoError) {
        throw CallFailed{Failure{call, error}, verdict};
    }
}

Stream::Stream(const Target& target, Sides sides, unsigned long frames, PaStreamFlags flags,
               CallbackRecord* record, double rate) {
    const bool output = sides == Sides::Output;
    const PaDeviceIndex device = output ? target.output : target.input;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr) {
        Must(Call::OpenStream, paInvalidDevice);
    }
    const int most = output ? info->maxOutputChannels : info->maxInputChannels;
    // Two channels where there are, so that the callback's silence fills the buffer it writes.
    channels_ = std::clamp(most, 1, 2);
    rate_ = rate > 0.0 ? rate : info->defaultSampleRate > 0.0 ? info->defaultSampleRate : 48000.0;
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = channels_;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency =
        output ? info->defaultHighOutputLatency : info->defaultHighInputLatency;
    if (record != nullptr) {
        record->secondsPerFrame = 1.0 / rate_;
        record->outputChannels = output ? channels_ : 0;
        record->inputChannels = output ? 0 : channels_;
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
            Pa_CloseStream(std::exchange(stream_, nullptr));
            Must(Call::SetStreamFinishedCallback, error);
        }
    }
}

Stream::~Stream() {
    if (stream_ != nullptr) {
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

void Stream::WaitForPace(const CallbackRecord& record) const {
    // 30 ms of frames within each of three windows of 40 ms: the first buffers, taken at once,
    // fill one window at most.
    const long pace = std::lround(0.03 * rate_);
    int paced = 0;
    WaitFor(
        [&record, pace, &paced] {
            const long before = record.frames;
            Wait(40);
            paced = record.frames - before >= pace ? paced + 1 : 0;
            return paced >= 3;
        },
        3000);
}

void Stream::Stop() {
    Must(Call::StopStream, Pa_StopStream(stream_), Verdict::Broken);
}

void Stream::Abort() {
    Must(Call::AbortStream, Pa_AbortStream(stream_), Verdict::Broken);
}

void Wait(int milliseconds) {
    platform::Sleep(milliseconds);
}

double WallSeconds() {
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
