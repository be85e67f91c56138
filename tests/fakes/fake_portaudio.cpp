#include "tests/fakes/fake_portaudio.h"

#include "tests/fakes/blockingio.h"
#include "tests/fakes/error_texts.h"
#include "tests/fakes/faults.h"
#include "tests/fakes/streamcable.h"

#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The integer millisecond count is the source of truth so that every run sees the same days.
constinit std::atomic<long long> g_elapsedMs{0};
constinit std::atomic<double> g_startDays{fakeclock::kSimulatedStart};

// Runs stream callbacks on a thread of its own, one call at a time, while the thread that
// advances the clock waits: the thread split of the real library with a fixed order.
class CallbackThread {
public:
    CallbackThread() = default;
    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;
    ~CallbackThread() { Stop(); }

    void Run(const std::function<void()>& job) {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Loop(); });
            id_ = thread_.get_id();
        }
        job_ = &job;
        cv_.notify_all();
        cv_.wait(lock, [this] { return job_ == nullptr; });
    }

    void Stop() {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) {
                return;
            }
            quit_ = true;
            thread = std::move(thread_);
        }
        cv_.notify_all();
        thread.join();
        std::lock_guard lock(mutex_);
        quit_ = false;
        id_ = {};
    }

    bool IsCurrentThread() {
        std::lock_guard lock(mutex_);
        return id_ == std::this_thread::get_id();
    }

private:
    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return quit_ || job_ != nullptr; });
            if (job_ == nullptr) {
                return;
            }
            const std::function<void()>* job = job_;
            lock.unlock();
            (*job)();
            lock.lock();
            job_ = nullptr;
            cv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread thread_;
    std::thread::id id_;
    const std::function<void()>* job_ = nullptr;
    bool quit_ = false;
};

// Sample memory handed to the callback, laid out as the stream parameters ask: silence, zeros
// but for paUInt8's 128.
class SampleBuffer {
public:
    SampleBuffer(const PaStreamParameters* params, unsigned long frames) {
        if (params == nullptr || params->channelCount <= 0) {
            return;
        }
        const auto channels = static_cast<std::size_t>(params->channelCount);
        const std::size_t perChannel = frames * SampleSize(params->sampleFormat);
        // Nonsense parameters that the test let through get no memory rather than an abort.
        if (perChannel == 0 || channels > kMaxBytes / perChannel) {
            return;
        }
        silence_ = (params->sampleFormat & ~paNonInterleaved) == paUInt8 ? 128 : 0;
        bytes_.assign(channels * perChannel, silence_);
        if ((params->sampleFormat & paNonInterleaved) != 0) {
            for (std::size_t c = 0; c < channels; ++c) {
                channels_.push_back(bytes_.data() + c * perChannel);
            }
        }
    }

    void* Pointer() {
        if (!channels_.empty()) {
            return channels_.data();
        }
        return bytes_.empty() ? nullptr : bytes_.data();
    }

    unsigned char* Bytes() { return bytes_.data(); }
    bool Empty() const { return bytes_.empty(); }
    void Silence() { std::fill(bytes_.begin(), bytes_.end(), silence_); }

private:
    static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

    static std::size_t SampleSize(PaSampleFormat format) {
        switch (format & ~paNonInterleaved) {
        case paInt16:
            return 2;
        case paInt24:
            return 3;
        case paInt8:
        case paUInt8:
            return 1;
        default:
            return 4;
        }
    }

    std::vector<unsigned char> bytes_;
    std::vector<void*> channels_;
    unsigned char silence_ = 0;
};

enum class RunState { Stopped, Running, Completed };

fakepa::Layout LayoutOf(const PaStreamParameters* parameters) {
    return parameters != nullptr
               ? fakepa::Layout{parameters->sampleFormat, parameters->channelCount}
               : fakepa::Layout{};
}

// The host's side of a stream opened without a callback, under the double's lock.
struct Blocking {
    std::optional<fakepa::FrameQueue> toPlay;   // with an output
    std::optional<fakepa::FrameQueue> recorded; // with an input
    bool running = false;
    long run = 0; // counts the starts, so that a waiting call sees a stop and a new start
    // Since the start; until then the host plays silence without an underflow, as a real host
    // primes its buffer.
    bool written = false;
    bool underflowed = false;
    bool overflowed = false;
    // Threads waiting in a read or write for the host.
    std::set<std::thread::id> waiting;
    // Whether a read or write came since the start: a thread started to do them may not have
    // run yet.
    bool touched = false;
    bool untouchedPassed = false;

    bool Running(long since) const { return running && run == since; }
};

struct FakeStream {
    int id = 0;
    PaDeviceIndex device = paNoDevice;
    PaDeviceIndex outputDevice = paNoDevice;
    PaStreamCallback* callback = nullptr;
    void* userData = nullptr;
    unsigned long frames = 0;
    std::shared_ptr<SampleBuffer> input;
    std::shared_ptr<SampleBuffer> output;
    fakepa::Layout inputLayout;
    fakepa::Layout outputLayout;
    std::optional<fakepa::LoopPath> loop; // the input's cable
    bool fullDuplexLoop = false;          // the input hears this stream's own output
    bool keepsOutput = false;             // an input may hear the output
    // Each run's own, renewed at the start.
    std::shared_ptr<fakepa::Recorder> recorder;
    std::shared_ptr<fakepa::Played> played;
    std::shared_ptr<Blocking> blocking; // a blocking stream's
    PaStreamInfo info{1, 0.0, 0.0, 0.0};
    RunState state = RunState::Stopped;
    // Schedule fixed at start.
    bool callsLeft = false;
    long long startMs = 0;
    long long nextDueMs = 0;
    int periodMs = 0;
    int untilMs = -1;
    PaStreamFlags flags = paNoFlag;
    PaStreamFinishedCallback* finished = nullptr;
    // After a callback's paComplete (paAbort): active until then.
    long long activeUntilMs = 0;
    // Set by a late callback for the next.
    PaStreamCallbackFlags lateFlags = 0;
    double cpuLoad = 0.0;
};

struct HostApiRecord {
    PaHostApiInfo info{};
    std::optional<std::string> name;
};

struct DeviceRecord {
    PaDeviceInfo info{};
    std::optional<std::string> name;
};

bool SameRecord(const HostApiRecord& a, const HostApiRecord& b) {
    return a.name == b.name && a.info.structVersion == b.info.structVersion &&
           std::memcmp(&a.info.type, &b.info.type, sizeof a.info.type) == 0 &&
           a.info.deviceCount == b.info.deviceCount &&
           a.info.defaultInputDevice == b.info.defaultInputDevice &&
           a.info.defaultOutputDevice == b.info.defaultOutputDevice;
}

bool SameRecord(const DeviceRecord& a, const DeviceRecord& b) {
    return a.name == b.name && a.info.structVersion == b.info.structVersion &&
           a.info.hostApi == b.info.hostApi && a.info.maxInputChannels == b.info.maxInputChannels &&
           a.info.maxOutputChannels == b.info.maxOutputChannels &&
           a.info.defaultLowInputLatency == b.info.defaultLowInputLatency &&
           a.info.defaultLowOutputLatency == b.info.defaultLowOutputLatency &&
           a.info.defaultHighInputLatency == b.info.defaultHighInputLatency &&
           a.info.defaultHighOutputLatency == b.info.defaultHighOutputLatency &&
           a.info.defaultSampleRate == b.info.defaultSampleRate;
}

// Returns a record that stays valid until the next Install or final terminate. A record is
// reused while its contents are unchanged, so the pointer is stable as in the real library,
// yet a test that edits Current() after the first look sees its edit.
template <class Record>
const auto* Keep(std::vector<std::unique_ptr<Record>>& kept, Record candidate) {
    if (kept.empty() || !SameRecord(*kept.back(), candidate)) {
        auto record = std::make_unique<Record>(std::move(candidate));
        record->info.name = record->name ? record->name->c_str() : nullptr;
        kept.push_back(std::move(record));
    }
    return &kept.back()->info;
}

struct State {
    std::mutex mutex;
    fakepa::Scenario scenario;
    std::vector<std::string> calls;
    std::size_t initializeCalls = 0;
    int initCount = 0;
    int nextStreamId = 1;
    std::map<int, std::unique_ptr<FakeStream>> streams;
    std::map<PaDeviceIndex, int> callbackCounts;
    std::map<std::string, int> callCounts;
    std::map<PaHostApiIndex, std::vector<std::unique_ptr<HostApiRecord>>> hostApiRecords;
    std::map<PaDeviceIndex, std::vector<std::unique_ptr<DeviceRecord>>> deviceRecords;
    // Texts handed out stay valid until Install, whatever the test does to the scenario.
    std::set<std::string> texts;
    // Woken when a blocking stream's queues change or it stops, or a thread that reads or
    // writes waits or ends.
    std::condition_variable blockingChanged;
    // Threads that have read or written and run on, not waiting in a read or write. Simulated
    // time waits for them before a blocking stream's period, as the real host's time does not
    // outrun a thread: the machine may not have scheduled it yet.
    std::set<std::thread::id> runningIo;
    // Files each final Pa_Terminate left open when the scenario asks so.
    std::vector<int> leakedFiles;
    // Declared last so that it is stopped before the streams it serves go away.
    CallbackThread callbackThread;

    const char* Intern(const std::string& text) { return texts.insert(text).first->c_str(); }

    FakeStream* Find(PaStream* stream) {
        for (auto& [id, s] : streams) {
            if (s.get() == stream) {
                return s.get();
            }
        }
        return nullptr;
    }

    bool ValidDevice(PaDeviceIndex device) const {
        return device >= 0 && static_cast<std::size_t>(device) < scenario.devices.size();
    }

    // Whether some device's cable comes from this device's output.
    bool Heard(PaDeviceIndex device) const {
        for (std::size_t d = 0; d < scenario.devices.size(); ++d) {
            const std::optional<fakepa::LoopPath>& loop = scenario.devices[d].stream.loop;
            if (loop && (loop->fromDevice == paNoDevice ? static_cast<PaDeviceIndex>(d)
                                                        : loop->fromDevice) == device) {
                return true;
            }
        }
        return false;
    }

    // The open stream that plays on the device and started last; null when none did.
    const FakeStream* Playing(PaDeviceIndex device) const {
        const FakeStream* last = nullptr;
        for (const auto& [id, stream] : streams) {
            if (stream->outputDevice == device && stream->played &&
                (last == nullptr || stream->startMs >= last->startMs)) {
                last = stream.get();
            }
        }
        return last;
    }

    const fakepa::StreamBehaviour& Behaviour(PaDeviceIndex device) const {
        static const fakepa::StreamBehaviour kDefault;
        return ValidDevice(device) ? scenario.devices[static_cast<std::size_t>(device)].stream
                                   : kDefault;
    }
};

State& S() {
    static State state;
    return state;
}

// Marks the calling thread as one that reads or writes, running on; it stops counting when it
// waits in a read or write, or ends. Under the double's lock.
void IoThreadRunsOn(State& s) {
    thread_local struct Ending {
        bool known = false;
        ~Ending() {
            if (known) {
                State& state = S();
                std::lock_guard lock(state.mutex);
                state.runningIo.erase(std::this_thread::get_id());
                state.blockingChanged.notify_all();
            }
        }
    } ending;
    ending.known = true;
    s.runningIo.insert(std::this_thread::get_id());
}

// Waits, bounded, until no thread but the caller reads or writes on: it waits in a read or write
// for the host, or has ended; and, for a shorter while, until the stream's first read or write,
// which a test may make on this very thread after the sleep.
void LetIoThreadsCatchUp(State& s, Blocking& blocking) {
    std::unique_lock lock(s.mutex);
    const auto self = std::this_thread::get_id();
    if (!blocking.touched && !blocking.untouchedPassed) {
        // Once per start: a stream nobody reads or writes yet must not slow every period.
        blocking.untouchedPassed =
            !s.blockingChanged.wait_for(lock, std::chrono::milliseconds(100),
                                        [&] { return blocking.touched || !blocking.running; });
    }
    s.blockingChanged.wait_for(lock, std::chrono::seconds(2), [&] {
        return std::all_of(s.runningIo.begin(), s.runningIo.end(),
                           [self](std::thread::id id) { return id == self; });
    });
}

// Ends a run: no more calls or transfers, and a read or write waiting on the stream returns.
void Quiet(State& s, FakeStream& stream) {
    stream.state = RunState::Stopped;
    stream.callsLeft = false;
    if (stream.blocking) {
        stream.blocking->running = false;
        // Whoever read or wrote is done with the run; a thread kept for later runs (the
        // window's library thread) must not count as running on until it transfers again.
        s.runningIo.clear();
        s.blockingChanged.notify_all();
    }
}

std::string Text(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string Text(const void* pointer) {
    return pointer != nullptr ? "ptr" : "null";
}

std::string Text(const char* direction, const PaStreamParameters* params) {
    std::string text = std::string(direction) + ":";
    if (params == nullptr) {
        return text + "null";
    }
    return text + std::to_string(params->device) + "/" + std::to_string(params->channelCount) +
           "/" + std::to_string(params->sampleFormat);
}

void LogLocked(State& s, std::string call) {
    s.calls.push_back(std::move(call));
}

struct DueCall {
    int streamId = 0;
    PaDeviceIndex device = paNoDevice;
    long long dueMs = 0;
    PaStreamCallback* callback = nullptr;
    void* userData = nullptr;
    unsigned long frames = 0;
    std::shared_ptr<SampleBuffer> input;
    std::shared_ptr<SampleBuffer> output;
    std::shared_ptr<fakepa::Recorder> recorder;
    std::shared_ptr<fakepa::Played> played;
    // What the recorder hears: recording frame n hears its frame sentOffset + n - latency.
    std::shared_ptr<const fakepa::Played> heard;
    long sentOffset = 0;
    PaStreamCallbackFlags statusFlags = 0;
    std::shared_ptr<Blocking> blocking;
    PaStreamCallbackTimeInfo timeInfo{};
    // The buffer's duration: a callback that takes longer is late.
    double periodSeconds = 0.0;
};

// A normal number, by its bits: arithmetic or a comparison with a probe's odd latency or rate (a
// signalling NaN, a subnormal) would raise an exception that the probe's traps catch.
bool Normal(double value) {
    const std::uint64_t exponent = (std::bit_cast<std::uint64_t>(value) >> 52) & 0x7ff;
    return exponent != 0 && exponent != 0x7ff;
}

// The time stamps of a callback due at `dueMs`, as the scenario has the library make them.
// The stream's clock at `ms` of the library's time.
PaTime StreamClock(const FakeStream& stream, const fakepa::StreamBehaviour& behaviour,
                   long long ms) {
    return static_cast<double>(ms) / 1000.0 + (behaviour.clockPerStream ? stream.id : 0);
}

PaStreamCallbackTimeInfo TimeStampsOf(const FakeStream& stream,
                                      const fakepa::StreamBehaviour& behaviour, long long dueMs) {
    const fakepa::StreamBehaviour::TimeStamps kind = behaviour.timeStamps;
    const PaTime now = StreamClock(stream, behaviour, dueMs);
    using Kind = fakepa::StreamBehaviour::TimeStamps;
    switch (kind) {
    case Kind::Zero:
        return {0.0, 0.0, 0.0};
    case Kind::Now:
        return {now, now, now};
    case Kind::Ahead:
        break;
    }
    const auto usable = [](PaTime latency) { return Normal(latency) ? latency : 0.0; };
    return {now - usable(stream.info.inputLatency), now, now + usable(stream.info.outputLatency)};
}

// What a looped input hears now: its own output, or the output playing on the cable's far end.
void Hearing(const State& s, const FakeStream& stream, DueCall& call) {
    if (!stream.recorder) {
        return;
    }
    if (stream.fullDuplexLoop) {
        call.heard = stream.played;
        return;
    }
    const PaDeviceIndex from =
        stream.loop->fromDevice == paNoDevice ? stream.device : stream.loop->fromDevice;
    if (const FakeStream* playing = s.Playing(from)) {
        call.heard = playing->played;
        const double seconds = static_cast<double>(stream.startMs - playing->startMs) / 1000.0;
        call.sentOffset = std::lround(seconds * stream.info.sampleRate);
    }
}

// Where a new stream stands on the cable.
void Cable(const State& s, const fakepa::StreamBehaviour& behaviour,
           const PaStreamParameters* inputParameters, const PaStreamParameters* outputParameters,
           FakeStream& stream) {
    stream.inputLayout = LayoutOf(inputParameters);
    stream.outputLayout = LayoutOf(outputParameters);
    const bool records = stream.inputLayout.FrameBytes() > 0 && !stream.input->Empty();
    const bool plays = stream.outputLayout.FrameBytes() > 0 && !stream.output->Empty();
    if (outputParameters != nullptr) {
        stream.outputDevice = outputParameters->device;
    }
    stream.fullDuplexLoop = behaviour.loop && records && plays;
    if (behaviour.loop && records && (plays || outputParameters == nullptr)) {
        stream.loop = behaviour.loop;
    }
    stream.keepsOutput = plays && (stream.fullDuplexLoop || s.Heard(stream.outputDevice));
}

// Each queue holds up to a second of frames, and at least a period's.
std::shared_ptr<Blocking> BlockingFor(const FakeStream& stream, const PaStreamParameters* input,
                                      const PaStreamParameters* output, double sampleRate) {
    const double rate = std::isfinite(sampleRate) ? std::clamp(sampleRate, 0.0, 1e7) : 0.0;
    const long capacity = std::max(static_cast<long>(stream.frames), std::lround(rate));
    const auto queue = [capacity](const PaStreamParameters* side, const SampleBuffer& buffer) {
        // A buffer that got no memory moves frames without samples.
        return fakepa::FrameQueue(side->sampleFormat, buffer.Empty() ? 0 : side->channelCount,
                                  capacity);
    };
    auto blocking = std::make_shared<Blocking>();
    if (input != nullptr) {
        blocking->recorded = queue(input, *stream.input);
    }
    if (output != nullptr) {
        blocking->toPlay = queue(output, *stream.output);
    }
    return blocking;
}

void Begin(Blocking& blocking) {
    for (std::optional<fakepa::FrameQueue>* queue : {&blocking.toPlay, &blocking.recorded}) {
        if (*queue) {
            (*queue)->Clear();
        }
    }
    blocking.running = true;
    ++blocking.run;
    blocking.written = false;
    blocking.underflowed = false;
    blocking.overflowed = false;
    blocking.touched = false;
    blocking.untouchedPassed = false;
}

DueCall DueCallOf(State& s, FakeStream* next) {
    DueCall call;
    call.streamId = next->id;
    call.device = next->device;
    call.dueMs = next->nextDueMs;
    call.callback = next->callback;
    call.userData = next->userData;
    call.frames = next->frames;
    call.input = next->input;
    call.output = next->output;
    call.recorder = next->recorder;
    call.played = next->played;
    Hearing(s, *next, call);
    const fakepa::StreamBehaviour& behaviour = s.Behaviour(next->device);
    call.statusFlags = behaviour.statusFlags | std::exchange(next->lateFlags, 0);
    call.blocking = next->blocking;
    call.timeInfo = TimeStampsOf(*next, behaviour, next->nextDueMs);
    const double rate = next->info.sampleRate;
    call.periodSeconds =
        Normal(rate) && rate >= 1.0 ? static_cast<double>(next->frames) / rate : 0.0;
    return call;
}

std::optional<DueCall> NextDueCall(State& s, long long endMs) {
    FakeStream* next = nullptr;
    for (auto& [id, stream] : s.streams) {
        if (stream->state == RunState::Running && stream->callsLeft && stream->nextDueMs <= endMs &&
            (next == nullptr || stream->nextDueMs < next->nextDueMs)) {
            next = stream.get();
        }
    }
    if (next == nullptr) {
        return std::nullopt;
    }
    return DueCallOf(s, next);
}

void Record(const DueCall& call) {
    if (call.recorder) {
        call.recorder->Record(call.heard ? &call.heard->Signal() : nullptr, call.sentOffset,
                              call.input->Bytes(), call.frames);
    }
}

void Keep(const DueCall& call) {
    if (call.played) {
        call.played->Keep(call.output->Bytes(), call.frames);
    }
}

int CallBack(const DueCall& call) {
    Record(call);
    const int result = call.callback(call.input->Pointer(), call.output->Pointer(), call.frames,
                                     &call.timeInfo, call.statusFlags, call.userData);
    Keep(call);
    return result;
}

// Threads that wait on the stream run on from now, not from when the machine schedules them.
void WakeWaiting(State& s, const Blocking& blocking) {
    s.runningIo.insert(blocking.waiting.begin(), blocking.waiting.end());
}

// One period of a blocking stream's host: it plays what was written, silence where that falls
// short, and records as much for reading. It plays first, so a cable of no latency is heard in
// the same period.
void Transfer(const DueCall& call) {
    State& s = S();
    Blocking& blocking = *call.blocking;
    const auto frames = static_cast<long>(call.frames);
    if (blocking.toPlay) {
        call.output->Silence();
        std::lock_guard lock(s.mutex);
        const long taken = blocking.toPlay->Pop(call.output->Pointer(), 0, frames);
        WakeWaiting(s, blocking);
        blocking.underflowed = blocking.underflowed || (taken < frames && blocking.written);
        s.blockingChanged.notify_all();
    }
    Keep(call);
    Record(call);
    if (blocking.recorded) {
        std::lock_guard lock(s.mutex);
        blocking.recorded->Push(call.input->Pointer(), 0, frames);
        blocking.overflowed = blocking.recorded->Trim() || blocking.overflowed;
        WakeWaiting(s, blocking);
        s.blockingChanged.notify_all();
    }
}

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A callback's processor time against its buffer's: its share for Pa_GetStreamCpuLoad, and the
// next callback's flags when it was late.
void Timed(State& s, FakeStream& stream, double seconds, double periodSeconds) {
    if (periodSeconds <= 0.0 || stream.blocking) {
        return;
    }
    stream.cpuLoad = 0.5 * stream.cpuLoad + 0.5 * (seconds / periodSeconds);
    if (seconds > periodSeconds && s.Behaviour(stream.device).underflowFlags) {
        stream.lateFlags |= (stream.output->Empty() ? 0 : paOutputUnderflow) |
                            (stream.input->Empty() ? 0 : paInputOverflow);
    }
}

// Runs the finished callback as often as the scenario says, on the calling thread, unlocked.
void Finished(State& s, const FakeStream& stream, std::unique_lock<std::mutex>& lock) {
    PaStreamFinishedCallback* finished = stream.finished;
    void* userData = stream.userData;
    const int times = s.Behaviour(stream.device).finishedCallbacks;
    if (finished == nullptr) {
        return;
    }
    lock.unlock();
    for (int i = 0; i < times; ++i) {
        finished(userData);
    }
    lock.lock();
}

// The frames of a stream's output latency: what its host holds on the way to the converter.
long QueuedFrames(const FakeStream& stream) {
    const double latency = stream.info.outputLatency;
    const double rate = stream.info.sampleRate;
    const bool finite = Normal(latency) && latency > 0.0 && latency < 1e6 && Normal(rate) &&
                        rate > 0.0 && rate < 1e7;
    return finite ? std::lround(latency * rate) : 0;
}

// A run ends: what its host still holds is played out (heard by a looped input) or dropped.
void EndPlaying(FakeStream& stream, bool drains) {
    if (!stream.played) {
        return;
    }
    if (!stream.blocking) {
        if (!drains) {
            stream.played->Discard(QueuedFrames(stream));
        }
        return;
    }
    if (drains && stream.blocking->toPlay) {
        const auto frames = static_cast<long>(stream.frames);
        for (;;) {
            stream.output->Silence();
            const long taken = stream.blocking->toPlay->Pop(stream.output->Pointer(), 0, frames);
            if (taken <= 0) {
                break;
            }
            stream.played->Keep(stream.output->Bytes(), static_cast<unsigned long>(taken));
        }
    }
}

// A callback ended the run: paComplete plays out for the output latency, paAbort does not.
void Complete(State& s, FakeStream& stream, int result, std::unique_lock<std::mutex>& lock) {
    stream.state = RunState::Completed;
    stream.callsLeft = false;
    const bool drains = result == paComplete || s.Behaviour(stream.device).abortDrains;
    EndPlaying(stream, drains);
    const double latency = stream.info.outputLatency;
    const bool finite = Normal(latency) && latency > 0.0 && latency < 1e6;
    stream.activeUntilMs =
        g_elapsedMs.load() + (drains && finite ? std::llround(latency * 1000.0) : 0);
    Finished(s, stream, lock);
}

// Moves the simulated clock forward, stopping at every due callback to run it. Inside
// Pa_StartStream no other thread can have read or written yet: nothing to wait for.
void Advance(int milliseconds, bool waitForIo = true) {
    State& s = S();
    const long long endMs = g_elapsedMs.load() + std::max(milliseconds, 0);
    for (;;) {
        std::optional<DueCall> call;
        {
            std::lock_guard lock(s.mutex);
            call = NextDueCall(s, endMs);
        }
        if (!call) {
            break;
        }
        g_elapsedMs.store(std::max(call->dueMs, g_elapsedMs.load()));
        if (call->blocking && waitForIo) {
            LetIoThreadsCatchUp(s, *call->blocking);
        }
        int result = paContinue;
        const std::optional<fakepa::Fault> fault = s.Behaviour(call->device).callbackFault;
        // The callback's own processor time: not the hand-over's, nor the time the machine
        // gave to other processes meanwhile.
        double took = 0.0;
        const std::function<void()> job = [&call, &result, &took, fault] {
            if (fault) {
                fakepa::Raise(*fault);
            }
            const double began = ThreadSeconds();
            if (call->blocking) {
                Transfer(*call);
            } else {
                result = CallBack(*call);
            }
            took = ThreadSeconds() - began;
        };
        s.callbackThread.Run(job);
        std::unique_lock lock(s.mutex);
        ++s.callbackCounts[call->device];
        const auto it = s.streams.find(call->streamId);
        if (it == s.streams.end() || it->second->state != RunState::Running) {
            continue;
        }
        FakeStream& stream = *it->second;
        Timed(s, stream, took, call->periodSeconds);
        if (result != paContinue) {
            Complete(s, stream, result, lock);
            continue;
        }
        stream.nextDueMs += stream.periodMs;
        stream.callsLeft =
            stream.periodMs > 0 &&
            (stream.untilMs < 0 || stream.nextDueMs <= stream.startMs + stream.untilMs);
    }
    g_elapsedMs.store(endMs);
}

PaError Halt(const char* name, PaStream* stream, PaError fakepa::StreamBehaviour::*result) {
    State& s = S();
    std::unique_lock lock(s.mutex);
    LogLocked(s, std::string(name) + "(" + Text(stream) + ")");
    FakeStream* found = s.Find(stream);
    if (found == nullptr) {
        return paBadStreamPtr;
    }
    if (found->state == RunState::Stopped) {
        return paStreamIsStopped;
    }
    const fakepa::StreamBehaviour& behaviour = s.Behaviour(found->device);
    const PaError answer = behaviour.*result;
    if (answer == paNoError) {
        const bool wasRunning = found->state == RunState::Running;
        if (wasRunning) {
            const bool abort = result == &fakepa::StreamBehaviour::abortResult;
            EndPlaying(*found, abort ? behaviour.abortDrains : !behaviour.stopCuts);
        }
        Quiet(s, *found);
        if (wasRunning && !found->blocking) {
            Finished(s, *found, lock);
        }
    }
    return answer;
}

// One direction of blocking I/O: its queue and the real library's answers where it has none.
struct Direction {
    std::optional<fakepa::FrameQueue> Blocking::*queue;
    PaError onCallbackStream;
    PaError withoutSide;
};

constexpr Direction kReading{&Blocking::recorded, paCanNotReadFromACallbackStream,
                             paCanNotReadFromAnOutputOnlyStream};
constexpr Direction kWriting{&Blocking::toPlay, paCanNotWriteToACallbackStream,
                             paCanNotWriteToAnInputOnlyStream};

// The checks of a read or write, in the real library's order, before anything moves.
std::optional<PaError> Refusal(const FakeStream* found, const void* buffer, unsigned long frames,
                               const Direction& direction) {
    if (found == nullptr) {
        return paBadStreamPtr;
    }
    if (frames == 0) {
        return paNoError;
    }
    if (buffer == nullptr) {
        return paBadBufferPtr;
    }
    if (found->state == RunState::Stopped) {
        return paStreamIsStopped;
    }
    if (!found->blocking) {
        return direction.onCallbackStream;
    }
    if (!(found->blocking.get()->*direction.queue)) {
        return direction.withoutSide;
    }
    return std::nullopt;
}

// Moves `frames` frames a part at a time, as many as are `ready`, waiting while none are; false
// when the run ends first.
template <typename Ready, typename Part>
bool InParts(State& s, std::unique_lock<std::mutex>& lock, Blocking& blocking, long frames,
             const Ready& ready, const Part& part) {
    const long run = blocking.run;
    blocking.touched = true;
    s.blockingChanged.notify_all();
    for (long done = 0; done < frames;) {
        if (blocking.Running(run) && ready() <= 0) {
            blocking.waiting.insert(std::this_thread::get_id());
            s.runningIo.erase(std::this_thread::get_id());
            s.blockingChanged.notify_all();
        }
        s.blockingChanged.wait(lock, [&] { return !blocking.Running(run) || ready() > 0; });
        blocking.waiting.erase(std::this_thread::get_id());
        if (!blocking.Running(run)) {
            return false;
        }
        const long count = std::min(frames - done, ready());
        part(done, count);
        done += count;
    }
    return true;
}

signed long Available(const FakeStream* found, const Direction& direction,
                      long (fakepa::FrameQueue::*measure)() const) {
    // The real library's answer for a stream it does not know.
    if (found == nullptr) {
        return 0;
    }
    if (!found->blocking) {
        return direction.onCallbackStream;
    }
    const std::optional<fakepa::FrameQueue>& queue = found->blocking.get()->*direction.queue;
    return queue ? ((*queue).*measure)() : direction.withoutSide;
}

// Raises the fault the scenario plans for this call of `function`, outside the double's lock so
// that the double stays usable after the fault. A fault leaves the frames below it behind, as a
// broken C library would, so no object with a destructor may be alive at that point.
void Hazard(const char* function) {
    fakepa::Fault fault{};
    int hangMs = 0;
    {
        State& s = S();
        std::function<void()> beforeFault;
        bool due = false;
        {
            std::lock_guard lock(s.mutex);
            const int call = ++s.callCounts[function];
            for (const fakepa::PlannedFault& planned : s.scenario.faults) {
                if (planned.function == function &&
                    (planned.onCall == 0 || planned.onCall == call)) {
                    fault = planned.fault;
                    hangMs = planned.hangMs;
                    due = true;
                    beforeFault = s.scenario.beforeFault;
                }
            }
        }
        if (!due) {
            return;
        }
        if (beforeFault) {
            beforeFault();
        }
    }
    fakepa::Raise(fault, hangMs);
}

} // namespace

namespace fakepa {

std::map<PaError, std::optional<std::string>> RealErrorTexts() {
    std::map<PaError, std::optional<std::string>> texts;
    for (const auto& [code, text] : kRealErrorTexts) {
        texts.emplace(code, text);
    }
    return texts;
}

Scenario TalkingGhost(PaError openResult, const std::string& line) {
    Device ghost;
    ghost.name = "ghost";
    ghost.stream.openResult = openResult;
    ghost.stream.onOpen = [text = line + "\n"] {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
            if (written <= 0) {
                return;
            }
            done += static_cast<std::size_t>(written);
        }
    };
    Scenario scenario = OneHostApi({ghost});
    scenario.hostError = {paALSA, -2, "No such file or directory"};
    return scenario;
}

Scenario OneHostApi(std::vector<Device> devices) {
    Scenario scenario;
    HostApi api;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto index = static_cast<PaDeviceIndex>(i);
        devices[i].hostApi = 0;
        api.devices.push_back(index);
        if (api.defaultInputDevice == paNoDevice && devices[i].maxInputChannels > 0) {
            api.defaultInputDevice = index;
        }
        if (api.defaultOutputDevice == paNoDevice && devices[i].maxOutputChannels > 0) {
            api.defaultOutputDevice = index;
        }
    }
    scenario.defaultInputDevice = api.defaultInputDevice;
    scenario.defaultOutputDevice = api.defaultOutputDevice;
    scenario.hostApis.push_back(std::move(api));
    scenario.devices = std::move(devices);
    return scenario;
}

void Install(Scenario scenario) {
    portaudiolibrary::Provide(&Functions(), kName);
    State& s = S();
    s.callbackThread.Stop();
    {
        std::lock_guard lock(s.mutex);
        s.scenario = std::move(scenario);
        s.calls.clear();
        s.initializeCalls = 0;
        s.initCount = 0;
        s.nextStreamId = 1;
        for (auto& [id, stream] : s.streams) {
            Quiet(s, *stream);
        }
        s.streams.clear();
        s.callbackCounts.clear();
        s.callCounts.clear();
        s.hostApiRecords.clear();
        s.deviceRecords.clear();
        s.texts.clear();
        for (const int file : s.leakedFiles) {
            ::close(file);
        }
        s.leakedFiles.clear();
    }
    fakeclock::Reset();
}

Scenario& Current() {
    return S().scenario;
}

std::vector<std::string> Calls() {
    std::lock_guard lock(S().mutex);
    return S().calls;
}

std::vector<std::string> CallNames() {
    std::vector<std::string> names = Calls();
    for (std::string& name : names) {
        name.erase(std::min(name.find('('), name.size()));
    }
    return names;
}

void ClearCalls() {
    std::lock_guard lock(S().mutex);
    S().calls.clear();
}

int CallbackCount(PaDeviceIndex device) {
    std::lock_guard lock(S().mutex);
    const auto it = S().callbackCounts.find(device);
    return it == S().callbackCounts.end() ? 0 : it->second;
}

bool IsInitialized() {
    std::lock_guard lock(S().mutex);
    return S().initCount > 0;
}

int OpenStreamCount() {
    std::lock_guard lock(S().mutex);
    return static_cast<int>(S().streams.size());
}

} // namespace fakepa

namespace fakeclock {

void Reset(double startDays) {
    g_startDays.store(startDays);
    g_elapsedMs.store(0);
}

double NowDays() {
    return g_startDays.load() + static_cast<double>(g_elapsedMs.load()) / 86400000.0;
}

long long ElapsedMs() {
    return g_elapsedMs.load();
}

} // namespace fakeclock

namespace platform {

double Now() {
    return fakeclock::NowDays();
}

void Sleep(int milliseconds) {
    // A callback that sleeps would wait for itself; the real library forbids blocking there.
    if (S().callbackThread.IsCurrentThread()) {
        return;
    }
    Advance(milliseconds);
}

} // namespace platform

// The library's functions, handed to the library boundary by Install.
namespace fakepa::api {

const char* Pa_GetErrorText(PaError errorCode) {
    Hazard("Pa_GetErrorText");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetErrorText(" + std::to_string(errorCode) + ")");
    if (!s.scenario.errorTexts) {
        for (const auto& [code, text] : fakepa::kRealErrorTexts) {
            if (code == errorCode) {
                return text;
            }
        }
        return s.Intern(s.scenario.unknownErrorText);
    }
    const auto it = s.scenario.errorTexts->find(errorCode);
    if (it == s.scenario.errorTexts->end()) {
        return s.Intern(s.scenario.unknownErrorText);
    }
    return it->second ? s.Intern(*it->second) : nullptr;
}

int Pa_GetVersion(void) {
    Hazard("Pa_GetVersion");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetVersion()");
    return s.scenario.version;
}

const char* Pa_GetVersionText(void) {
    Hazard("Pa_GetVersionText");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetVersionText()");
    return s.scenario.versionText ? s.Intern(*s.scenario.versionText) : nullptr;
}

const PaHostErrorInfo* Pa_GetLastHostErrorInfo(void) {
    Hazard("Pa_GetLastHostErrorInfo");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetLastHostErrorInfo()");
    static PaHostErrorInfo info;
    const HostErrorRecord& error = s.scenario.hostError;
    info = {static_cast<PaHostApiTypeId>(error.hostApiType), error.code, s.Intern(error.text)};
    return &info;
}

PaError Pa_Initialize(void) {
    Hazard("Pa_Initialize");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_Initialize()");
    const std::size_t call = s.initializeCalls++;
    const PaError result = call < s.scenario.initializeResults.size()
                               ? s.scenario.initializeResults[call]
                               : s.scenario.initializeResult;
    if (result == paNoError) {
        ++s.initCount;
    }
    return result;
}

PaError Pa_Terminate(void) {
    Hazard("Pa_Terminate");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_Terminate()");
    if (s.initCount == 0) {
        return paNotInitialized;
    }
    if (--s.initCount == 0) {
        s.hostApiRecords.clear();
        s.deviceRecords.clear();
        // Streams left open stay counted so that tests see the missing close, but go quiet.
        for (auto& [id, stream] : s.streams) {
            Quiet(s, *stream);
        }
        if (s.scenario.terminateLeaksFile) {
            s.leakedFiles.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
    }
    return s.scenario.terminateResult;
}

PaHostApiIndex Pa_GetHostApiCount(void) {
    Hazard("Pa_GetHostApiCount");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetHostApiCount()");
    if (s.initCount == 0) {
        return paNotInitialized;
    }
    return static_cast<PaHostApiIndex>(s.scenario.hostApis.size());
}

PaHostApiIndex Pa_GetDefaultHostApi(void) {
    Hazard("Pa_GetDefaultHostApi");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetDefaultHostApi()");
    if (s.initCount == 0) {
        return paNotInitialized;
    }
    return s.scenario.defaultHostApi;
}

PaHostApiIndex Pa_HostApiTypeIdToHostApiIndex(PaHostApiTypeId type) {
    Hazard("Pa_HostApiTypeIdToHostApiIndex");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_HostApiTypeIdToHostApiIndex(" + std::to_string(type) + ")");
    if (s.initCount == 0) {
        return paNotInitialized;
    }
    for (std::size_t i = 0; i < s.scenario.hostApis.size(); ++i) {
        if (s.scenario.hostApis[i].type == type) {
            return static_cast<PaHostApiIndex>(i);
        }
    }
    return paHostApiNotFound;
}

const PaHostApiInfo* Pa_GetHostApiInfo(PaHostApiIndex hostApi) {
    Hazard("Pa_GetHostApiInfo");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetHostApiInfo(" + std::to_string(hostApi) + ")");
    if (s.initCount == 0 || hostApi < 0 ||
        static_cast<std::size_t>(hostApi) >= s.scenario.hostApis.size()) {
        return nullptr;
    }
    const fakepa::HostApi& api = s.scenario.hostApis[static_cast<std::size_t>(hostApi)];
    if (api.recordIsNull) {
        return nullptr;
    }
    HostApiRecord record;
    record.info.structVersion = api.structVersion;
    // Bytes, not an enumeration's value: the type may be a newer library's.
    static_assert(sizeof(record.info.type) == sizeof(api.type));
    std::memcpy(&record.info.type, &api.type, sizeof api.type);
    record.info.deviceCount =
        api.deviceCountOverride.value_or(static_cast<int>(api.devices.size()));
    record.info.defaultInputDevice = api.defaultInputDevice;
    record.info.defaultOutputDevice = api.defaultOutputDevice;
    if (!api.nameIsNull) {
        record.name = api.name;
    }
    return Keep(s.hostApiRecords[hostApi], std::move(record));
}

PaDeviceIndex Pa_HostApiDeviceIndexToDeviceIndex(PaHostApiIndex hostApi, int hostApiDeviceIndex) {
    Hazard("Pa_HostApiDeviceIndexToDeviceIndex");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_HostApiDeviceIndexToDeviceIndex(" + std::to_string(hostApi) + "," +
                     std::to_string(hostApiDeviceIndex) + ")");
    if (s.initCount == 0) {
        return paNotInitialized;
    }
    if (hostApi < 0 || static_cast<std::size_t>(hostApi) >= s.scenario.hostApis.size()) {
        return paInvalidHostApi;
    }
    const auto& devices = s.scenario.hostApis[static_cast<std::size_t>(hostApi)].devices;
    if (hostApiDeviceIndex < 0 || static_cast<std::size_t>(hostApiDeviceIndex) >= devices.size()) {
        return paInvalidDevice;
    }
    return devices[static_cast<std::size_t>(hostApiDeviceIndex)];
}

PaDeviceIndex Pa_GetDeviceCount(void) {
    Hazard("Pa_GetDeviceCount");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetDeviceCount()");
    if (s.initCount == 0) {
        return paNotInitialized;
    }
    return s.scenario.deviceCountOverride.value_or(
        static_cast<PaDeviceIndex>(s.scenario.devices.size()));
}

PaDeviceIndex Pa_GetDefaultInputDevice(void) {
    Hazard("Pa_GetDefaultInputDevice");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetDefaultInputDevice()");
    return s.initCount == 0 ? paNoDevice : s.scenario.defaultInputDevice;
}

PaDeviceIndex Pa_GetDefaultOutputDevice(void) {
    Hazard("Pa_GetDefaultOutputDevice");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetDefaultOutputDevice()");
    return s.initCount == 0 ? paNoDevice : s.scenario.defaultOutputDevice;
}

const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceIndex device) {
    Hazard("Pa_GetDeviceInfo");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetDeviceInfo(" + std::to_string(device) + ")");
    if (s.initCount == 0 || !s.ValidDevice(device)) {
        return nullptr;
    }
    const fakepa::Device& d = s.scenario.devices[static_cast<std::size_t>(device)];
    if (d.recordIsNull) {
        return nullptr;
    }
    DeviceRecord record;
    record.info.structVersion = d.structVersion;
    record.info.hostApi = d.hostApi;
    record.info.maxInputChannels = d.maxInputChannels;
    record.info.maxOutputChannels = d.maxOutputChannels;
    record.info.defaultLowInputLatency = d.defaultLowInputLatency;
    record.info.defaultLowOutputLatency = d.defaultLowOutputLatency;
    record.info.defaultHighInputLatency = d.defaultHighInputLatency;
    record.info.defaultHighOutputLatency = d.defaultHighOutputLatency;
    record.info.defaultSampleRate = d.defaultSampleRate;
    if (!d.nameIsNull) {
        record.name = d.name;
    }
    return Keep(s.deviceRecords[device], std::move(record));
}

PaError Pa_IsFormatSupported(const PaStreamParameters* inputParameters,
                             const PaStreamParameters* outputParameters, double sampleRate) {
    Hazard("Pa_IsFormatSupported");
    State& s = S();
    fakepa::FormatAnswer answer;
    {
        std::lock_guard lock(s.mutex);
        LogLocked(s, "Pa_IsFormatSupported(" + Text("in", inputParameters) + "," +
                         Text("out", outputParameters) + "," + Text(sampleRate) + ")");
        if (s.initCount == 0) {
            return paNotInitialized;
        }
        if ((inputParameters == nullptr && outputParameters == nullptr) ||
            (inputParameters != nullptr && !s.ValidDevice(inputParameters->device)) ||
            (outputParameters != nullptr && !s.ValidDevice(outputParameters->device))) {
            return paInvalidDevice;
        }
        const PaDeviceIndex device =
            inputParameters != nullptr ? inputParameters->device : outputParameters->device;
        answer = s.scenario.devices[static_cast<std::size_t>(device)].formatAnswer;
    }
    // Unlocked: the answer may well call back into the library.
    return answer ? answer(inputParameters, outputParameters, sampleRate) : paFormatIsSupported;
}

PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* inputParameters,
                      const PaStreamParameters* outputParameters, double sampleRate,
                      unsigned long framesPerBuffer, PaStreamFlags streamFlags,
                      PaStreamCallback* streamCallback, void* userData) {
    Hazard("Pa_OpenStream");
    State& s = S();
    PaDeviceIndex device = paNoDevice;
    std::function<void()> onOpen;
    {
        std::lock_guard lock(s.mutex);
        LogLocked(s, "Pa_OpenStream(" + Text(stream) + "," + Text("in", inputParameters) + "," +
                         Text("out", outputParameters) + "," + Text(sampleRate) + "," +
                         std::to_string(framesPerBuffer) + "," + std::to_string(streamFlags) + "," +
                         (streamCallback != nullptr ? "ptr" : "null") + "," + Text(userData) + ")");
        if (stream == nullptr) {
            return paBadStreamPtr;
        }
        *stream = nullptr;
        if (s.initCount == 0) {
            return paNotInitialized;
        }
        if ((inputParameters == nullptr && outputParameters == nullptr) ||
            (inputParameters != nullptr && !s.ValidDevice(inputParameters->device)) ||
            (outputParameters != nullptr && !s.ValidDevice(outputParameters->device))) {
            return paInvalidDevice;
        }
        device = inputParameters != nullptr ? inputParameters->device : outputParameters->device;
        onOpen = s.Behaviour(device).onOpen;
    }
    if (onOpen) {
        onOpen();
    }
    std::lock_guard lock(s.mutex);
    const fakepa::StreamBehaviour& behaviour = s.Behaviour(device);
    if (behaviour.openResult != paNoError) {
        return behaviour.openResult;
    }
    if (behaviour.openAnswer) {
        if (const PaError refused =
                behaviour.openAnswer(inputParameters, outputParameters, sampleRate);
            refused != paNoError) {
            return refused;
        }
    }
    if (inputParameters != nullptr && outputParameters != nullptr) {
        for (const PaDeviceIndex side : {inputParameters->device, outputParameters->device}) {
            if (const PaError refused = s.Behaviour(side).fullDuplexResult; refused != paNoError) {
                return refused;
            }
        }
    }
    if (behaviour.openLeavesStreamNull) {
        return paNoError;
    }
    auto created = std::make_unique<FakeStream>();
    created->id = s.nextStreamId++;
    created->device = device;
    created->callback = streamCallback;
    created->userData = userData;
    // Unspecified frames per buffer: the host's choice, some fixed size here.
    created->frames = framesPerBuffer != paFramesPerBufferUnspecified ? framesPerBuffer : 256;
    created->flags = streamFlags;
    created->input = std::make_shared<SampleBuffer>(inputParameters, created->frames);
    created->output = std::make_shared<SampleBuffer>(outputParameters, created->frames);
    created->info.sampleRate = sampleRate;
    created->info.inputLatency =
        inputParameters != nullptr ? inputParameters->suggestedLatency : 0.0;
    created->info.outputLatency =
        outputParameters != nullptr ? outputParameters->suggestedLatency : 0.0;
    Cable(s, behaviour, inputParameters, outputParameters, *created);
    if (streamCallback == nullptr) {
        created->blocking = BlockingFor(*created, inputParameters, outputParameters, sampleRate);
    }
    *stream = created.get();
    s.streams.emplace(created->id, std::move(created));
    return paNoError;
}

PaError Pa_StartStream(PaStream* stream) {
    Hazard("Pa_StartStream");
    State& s = S();
    std::function<void()> onStart;
    {
        std::lock_guard lock(s.mutex);
        LogLocked(s, "Pa_StartStream(" + Text(stream) + ")");
        const FakeStream* found = s.Find(stream);
        if (found == nullptr) {
            return paBadStreamPtr;
        }
        if (found->state != RunState::Stopped) {
            return paStreamIsNotStopped;
        }
        onStart = s.Behaviour(found->device).onStart;
    }
    if (onStart) {
        onStart();
    }
    int takesMs = 0;
    std::optional<DueCall> priming;
    {
        std::lock_guard lock(s.mutex);
        FakeStream* found = s.Find(stream);
        if (found == nullptr) {
            return paBadStreamPtr;
        }
        const fakepa::StreamBehaviour& behaviour = s.Behaviour(found->device);
        if (behaviour.startResult != paNoError) {
            return behaviour.startResult;
        }
        found->state = RunState::Running;
        found->startMs = g_elapsedMs.load();
        found->recorder = found->loop
                              ? std::make_shared<fakepa::Recorder>(*found->loop, found->inputLayout)
                              : nullptr;
        found->played =
            found->keepsOutput ? std::make_shared<fakepa::Played>(found->outputLayout) : nullptr;
        if (found->blocking) {
            Begin(*found->blocking);
        }
        found->nextDueMs = found->startMs + behaviour.firstCallbackMs;
        found->periodMs = behaviour.callbackPeriodMs;
        found->untilMs = behaviour.callbackUntilMs;
        found->callsLeft = behaviour.callbackRuns &&
                           (found->untilMs < 0 || behaviour.firstCallbackMs <= found->untilMs);
        takesMs = behaviour.startTakesMs;
        if ((found->flags & paPrimeOutputBuffersUsingStreamCallback) != 0 &&
            behaviour.primingHonoured && !found->blocking && !found->output->Empty()) {
            priming = DueCallOf(s, found);
            priming->statusFlags |= paPrimingOutput;
        }
    }
    for (int i = 0; priming && i < 2; ++i) {
        s.callbackThread.Run([&priming] { CallBack(*priming); });
    }
    Advance(takesMs, false);
    return paNoError;
}

const PaStreamInfo* Pa_GetStreamInfo(PaStream* stream) {
    Hazard("Pa_GetStreamInfo");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetStreamInfo(" + Text(stream) + ")");
    const FakeStream* found = s.Find(stream);
    return found != nullptr ? &found->info : nullptr;
}

PaError Pa_StopStream(PaStream* stream) {
    Hazard("Pa_StopStream");
    return Halt("Pa_StopStream", stream, &fakepa::StreamBehaviour::stopResult);
}

PaError Pa_AbortStream(PaStream* stream) {
    Hazard("Pa_AbortStream");
    return Halt("Pa_AbortStream", stream, &fakepa::StreamBehaviour::abortResult);
}

PaError Pa_CloseStream(PaStream* stream) {
    Hazard("Pa_CloseStream");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_CloseStream(" + Text(stream) + ")");
    FakeStream* found = s.Find(stream);
    if (found == nullptr) {
        return paBadStreamPtr;
    }
    const PaError answer = s.Behaviour(found->device).closeResult;
    if (answer == paNoError) {
        Quiet(s, *found);
        s.streams.erase(found->id);
    }
    return answer;
}

PaError Pa_IsStreamStopped(PaStream* stream) {
    Hazard("Pa_IsStreamStopped");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_IsStreamStopped(" + Text(stream) + ")");
    const FakeStream* found = s.Find(stream);
    if (found == nullptr) {
        return paBadStreamPtr;
    }
    if (const auto& answer = s.Behaviour(found->device).isStoppedAnswer) {
        return *answer;
    }
    return found->state == RunState::Stopped ? 1 : 0;
}

PaError Pa_ReadStream(PaStream* stream, void* buffer, unsigned long frames) {
    Hazard("Pa_ReadStream");
    State& s = S();
    std::unique_lock lock(s.mutex);
    LogLocked(s, "Pa_ReadStream(" + Text(stream) + "," + Text(buffer) + "," +
                     std::to_string(frames) + ")");
    const FakeStream* found = s.Find(stream);
    if (const std::optional<PaError> refused = Refusal(found, buffer, frames, kReading)) {
        return *refused;
    }
    // Held: the stream may close while the call waits.
    const std::shared_ptr<Blocking> blocking = found->blocking;
    fakepa::FrameQueue& queue = *blocking->recorded;
    const bool read = InParts(
        s, lock, *blocking, static_cast<long>(frames), [&queue] { return queue.Frames(); },
        [&queue, buffer](long done, long count) { queue.Pop(buffer, done, count); });
    IoThreadRunsOn(s);
    if (!read) {
        return paStreamIsStopped;
    }
    const bool flagged = s.Behaviour(found->device).underflowFlags;
    return std::exchange(blocking->overflowed, false) && flagged ? paInputOverflowed : paNoError;
}

PaError Pa_WriteStream(PaStream* stream, const void* buffer, unsigned long frames) {
    Hazard("Pa_WriteStream");
    State& s = S();
    std::unique_lock lock(s.mutex);
    LogLocked(s, "Pa_WriteStream(" + Text(stream) + "," + Text(buffer) + "," +
                     std::to_string(frames) + ")");
    const FakeStream* found = s.Find(stream);
    if (const std::optional<PaError> refused = Refusal(found, buffer, frames, kWriting)) {
        return *refused;
    }
    const std::shared_ptr<Blocking> blocking = found->blocking;
    fakepa::FrameQueue& queue = *blocking->toPlay;
    const bool written = InParts(
        s, lock, *blocking, static_cast<long>(frames), [&queue] { return queue.Space(); },
        [&blocking, &queue, buffer](long done, long count) {
            queue.Push(buffer, done, count);
            blocking->written = true;
        });
    IoThreadRunsOn(s);
    if (!written) {
        return paStreamIsStopped;
    }
    const bool flagged = s.Behaviour(found->device).underflowFlags;
    return std::exchange(blocking->underflowed, false) && flagged ? paOutputUnderflowed : paNoError;
}

signed long Pa_GetStreamReadAvailable(PaStream* stream) {
    Hazard("Pa_GetStreamReadAvailable");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetStreamReadAvailable(" + Text(stream) + ")");
    return Available(s.Find(stream), kReading, &fakepa::FrameQueue::Frames);
}

signed long Pa_GetStreamWriteAvailable(PaStream* stream) {
    Hazard("Pa_GetStreamWriteAvailable");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetStreamWriteAvailable(" + Text(stream) + ")");
    return Available(s.Find(stream), kWriting, &fakepa::FrameQueue::Space);
}

PaError Pa_IsStreamActive(PaStream* stream) {
    Hazard("Pa_IsStreamActive");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_IsStreamActive(" + Text(stream) + ")");
    const FakeStream* found = s.Find(stream);
    if (found == nullptr) {
        return paBadStreamPtr;
    }
    return found->state == RunState::Running || (found->state == RunState::Completed &&
                                                 g_elapsedMs.load() < found->activeUntilMs)
               ? 1
               : 0;
}

PaTime Pa_GetStreamTime(PaStream* stream) {
    Hazard("Pa_GetStreamTime");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetStreamTime(" + Text(stream) + ")");
    const FakeStream* found = s.Find(stream);
    if (found == nullptr || s.Behaviour(found->device).streamTimeStuck) {
        return 0.0;
    }
    return StreamClock(*found, s.Behaviour(found->device), g_elapsedMs.load());
}

double Pa_GetStreamCpuLoad(PaStream* stream) {
    Hazard("Pa_GetStreamCpuLoad");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_GetStreamCpuLoad(" + Text(stream) + ")");
    const FakeStream* found = s.Find(stream);
    return found != nullptr ? found->cpuLoad : 0.0;
}

PaError Pa_SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* callback) {
    Hazard("Pa_SetStreamFinishedCallback");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "Pa_SetStreamFinishedCallback(" + Text(stream) + "," +
                     std::string(callback != nullptr ? "ptr" : "null") + ")");
    FakeStream* found = s.Find(stream);
    if (found == nullptr) {
        return paBadStreamPtr;
    }
    if (found->state == RunState::Running) {
        return paStreamIsNotStopped;
    }
    found->finished = callback;
    return paNoError;
}

// Only logged: the double's callbacks run on a thread of its own, whatever was asked.
void PaAlsa_EnableRealtimeScheduling(PaStream* stream, int enable) {
    Hazard("PaAlsa_EnableRealtimeScheduling");
    State& s = S();
    std::lock_guard lock(s.mutex);
    LogLocked(s, "PaAlsa_EnableRealtimeScheduling(" + Text(stream) + "," + std::to_string(enable) +
                     ")");
}

} // namespace fakepa::api

namespace fakepa {

const portaudiolibrary::Functions& Functions() {
    static const portaudiolibrary::Functions functions = [] {
        portaudiolibrary::Functions all;
#define FAKE_FUNCTION(Result, Name, Parameters, Arguments) all.Name = &api::Name;
        PORTAUDIO_FUNCTIONS(FAKE_FUNCTION)
#undef FAKE_FUNCTION
        return all;
    }();
    return functions;
}

} // namespace fakepa
