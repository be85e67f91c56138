#include "loopback/engine.h"

#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "loopback/samples.h"
#include "outputlog/valuetext.h"
#include "platform/clock.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

namespace loopback {
namespace {

constexpr int kWaitStepMs = 20;
// Blocking reads and writes go in pieces of this many frames when the setting leaves it open.
constexpr unsigned long kBlockingFrames = 256;

// Recorded past the signal's end, so that the analysis's margin there is signal too.
long TailFrames(double rate) {
    return std::lround(rate / 25.0);
}

// What the callbacks (or the blocking worker) share with the thread that started them: allocated
// before the start, then only written by them through the positions.
struct Shared {
    SignalPlan plan;
    int bytesPerSample = 4;
    int outputChannels = 0;
    int inputChannels = 0;
    const unsigned char* burst = nullptr; // mono, in the stream's format
    const unsigned char* tones = nullptr; // interleaved, in the stream's format
    const unsigned char* zero = nullptr;  // one sample of silence
    unsigned char* recording = nullptr;
    long capacity = 0; // frames
    std::atomic<bool> toneRequested{false};
    std::atomic<long> toneStart{-1};
    std::atomic<long> played{0};
    std::atomic<long> recorded{0};
    std::atomic<long> callbackFrames{0};
    std::array<std::atomic<long>, 5> flags{};
    std::atomic<bool> stop{false}; // for the blocking worker
};

constexpr std::array<PaStreamCallbackFlags, 5> kFlags = {
    paInputUnderflow, paInputOverflow, paOutputUnderflow, paOutputOverflow, paPrimingOutput};

void Play(Shared& shared, unsigned char* out, unsigned long frames) {
    const long start = shared.played.load(std::memory_order_relaxed);
    long toneStart = shared.toneStart.load(std::memory_order_relaxed);
    if (toneStart < 0 && shared.toneRequested.load(std::memory_order_acquire)) {
        toneStart = shared.plan.ToneStartAt(start);
        shared.toneStart.store(toneStart, std::memory_order_release);
    }
    const auto size = static_cast<std::size_t>(shared.bytesPerSample);
    const auto frameBytes = size * static_cast<std::size_t>(shared.outputChannels);
    for (unsigned long i = 0; i < frames; ++i, out += frameBytes) {
        const long n = start + static_cast<long>(i);
        if (toneStart >= 0 && n >= toneStart) {
            const long k = n - toneStart;
            if (k < shared.plan.toneFrames) {
                std::memcpy(out, shared.tones + static_cast<std::size_t>(k) * frameBytes,
                            frameBytes);
                continue;
            }
        }
        const long inCycle = n % shared.plan.cycleFrames;
        const unsigned char* sample =
            (toneStart < 0 || n < toneStart) && inCycle < shared.plan.burstFrames
                ? shared.burst + static_cast<std::size_t>(inCycle) * size
                : shared.zero;
        for (int c = 0; c < shared.outputChannels; ++c) {
            std::memcpy(out + static_cast<std::size_t>(c) * size, sample, size);
        }
    }
    shared.played.store(start + static_cast<long>(frames), std::memory_order_relaxed);
}

void Record(Shared& shared, const unsigned char* in, unsigned long frames) {
    const long start = shared.recorded.load(std::memory_order_relaxed);
    const long count = std::min(static_cast<long>(frames), shared.capacity - start);
    if (count > 0) {
        const auto frameBytes = static_cast<std::size_t>(shared.bytesPerSample) *
                                static_cast<std::size_t>(shared.inputChannels);
        std::memcpy(shared.recording + static_cast<std::size_t>(start) * frameBytes, in,
                    static_cast<std::size_t>(count) * frameBytes);
        shared.recorded.store(start + count, std::memory_order_release);
    }
}

// Only copies and counts: no allocation, no lock, no log.
int Callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags status, void* user) {
    auto& shared = *static_cast<Shared*>(user);
    long none = 0;
    shared.callbackFrames.compare_exchange_strong(none, static_cast<long>(frames),
                                                  std::memory_order_relaxed);
    for (std::size_t i = 0; i < kFlags.size(); ++i) {
        if ((status & kFlags[i]) != 0) {
            shared.flags[i].fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (output != nullptr) {
        Play(shared, static_cast<unsigned char*>(output), frames);
    }
    if (input != nullptr) {
        Record(shared, static_cast<const unsigned char*>(input), frames);
    }
    return shared.recorded.load(std::memory_order_acquire) >= shared.capacity ? paComplete
                                                                              : paContinue;
}

// A finite, normal value of a magnitude below 2^20, or zero: told by its bits, since comparing
// or adding a NaN or a denormal from the library would trap on the GUI thread.
bool PlainNumber(double value) {
    const auto exponent = static_cast<int>((std::bit_cast<std::uint64_t>(value) >> 52) & 0x7FF);
    return (exponent == 0 && (std::bit_cast<std::uint64_t>(value) << 1) == 0) ||
           (exponent > 0 && exponent < 1023 + 20);
}

std::string Failure(const char* call, PaError error) {
    patests::LastPaError = error;
    return std::string(call) + ":\t" + patests::LastErrorText();
}

// What one run's streams are opened with.
struct StreamSetup {
    PaStreamParameters input{};
    PaStreamParameters output{};
    double rate = 0.0;
    unsigned long frames = paFramesPerBufferUnspecified;
    PaStreamFlags flags = paNoFlag;
    bool blocking = false;
};

// The streams of one run: one full-duplex stream, or an input and an output stream; with
// blocking I/O, the worker thread that writes and reads them.
class Streams {
public:
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;
    explicit Streams(Shared& shared) : shared_(shared) {}
    ~Streams() { Close(); }

    // `mode` none: full duplex, else two streams. Tells which mode runs.
    PaError Open(const StreamSetup& setup, std::optional<Mode> mode, Mode& opened,
                 bool& duplexRefused) {
        setup_ = setup;
        if (mode != Mode::Separate) {
            const PaError error = OpenOne(input_, &setup.input, &setup.output);
            output_ = input_;
            if (error == paNoError || mode.has_value()) {
                opened = mode.value_or(Mode::Duplex);
                return error;
            }
            duplexRefused = true;
        }
        opened = Mode::Separate;
        if (const PaError error = OpenOne(input_, &setup.input, nullptr); error != paNoError) {
            return error;
        }
        return OpenOne(output_, nullptr, &setup.output);
    }

    PaError Start() {
        // The input first, so that nothing played is missed by a recording not yet running.
        for (PaStream* stream : Distinct()) {
            if (const PaError error = Pa_StartStream(stream); error != paNoError) {
                return error;
            }
            started_.push_back(stream);
        }
        if (setup_.blocking) {
            worker_ = std::thread([this] { WriteAndRead(); });
        }
        return paNoError;
    }

    // The input's latency from the stream that records, the output's from the one that plays.
    bool Latencies(double& input, double& output) const {
        const PaStreamInfo* in = Pa_GetStreamInfo(input_);
        const PaStreamInfo* out = output_ != input_ ? Pa_GetStreamInfo(output_) : in;
        if (in == nullptr || out == nullptr) {
            return false;
        }
        input = in->inputLatency;
        output = out->outputLatency;
        return PlainNumber(input) && PlainNumber(output);
    }

    // The blocking worker's failure, once it has ended: "Pa_ReadStream:\t...".
    const std::string& WorkerFailure() const { return workerFailure_; }

    void Close() {
        shared_.stop.store(true, std::memory_order_relaxed);
        if (worker_.joinable()) {
            worker_.join();
            if (workerError_ != paNoError) {
                workerFailure_ = Failure(workerCall_, workerError_);
            }
        }
        for (PaStream* stream : started_) {
            Pa_AbortStream(stream);
        }
        started_.clear();
        for (PaStream* stream : Distinct()) {
            Pa_CloseStream(stream);
        }
        input_ = output_ = nullptr;
    }

private:
    PaError OpenOne(PaStream*& stream, const PaStreamParameters* in,
                    const PaStreamParameters* out) {
        stream = nullptr;
        const PaError error = Pa_OpenStream(&stream, in, out, setup_.rate, setup_.frames,
                                            setup_.flags, setup_.blocking ? nullptr : Callback,
                                            setup_.blocking ? nullptr : &shared_);
        if (error != paNoError || stream == nullptr) {
            stream = nullptr;
            return error != paNoError ? error : paInternalError;
        }
        return paNoError;
    }

    std::vector<PaStream*> Distinct() const {
        std::vector<PaStream*> streams;
        for (PaStream* stream : {input_, output_}) {
            if (stream != nullptr &&
                std::find(streams.begin(), streams.end(), stream) == streams.end()) {
                streams.push_back(stream);
            }
        }
        return streams;
    }

    // The blocking mode's stand-in for the callback, as PortAudio's own loopback QA does it: read
    // a piece, then write what the output has room for, up to two pieces, so that the output
    // stays full at the pace of the input; until told to stop, the recording is full, or the
    // library answers an error.
    void WriteAndRead() {
        const unsigned long frames = setup_.frames != 0 ? setup_.frames : kBlockingFrames;
        const auto sample = static_cast<std::size_t>(shared_.bytesPerSample);
        std::vector<unsigned char> out(2 * frames * sample *
                                       static_cast<std::size_t>(shared_.outputChannels));
        std::vector<unsigned char> in(frames * sample *
                                      static_cast<std::size_t>(shared_.inputChannels));
        shared_.callbackFrames.store(static_cast<long>(frames), std::memory_order_relaxed);
        while (!shared_.stop.load(std::memory_order_relaxed) &&
               shared_.recorded.load(std::memory_order_relaxed) < shared_.capacity) {
            if (!Blocking("Pa_ReadStream", Pa_ReadStream(input_, in.data(), frames),
                          paInputOverflowed, 1)) {
                return;
            }
            Record(shared_, in.data(), frames);
            const signed long room = Pa_GetStreamWriteAvailable(output_);
            if (room < 0) {
                Blocking("Pa_GetStreamWriteAvailable", static_cast<PaError>(room), paNoError, 0);
                return;
            }
            const auto writing = std::min(static_cast<unsigned long>(room), 2 * frames);
            if (writing == 0) {
                continue;
            }
            Play(shared_, out.data(), writing);
            if (!Blocking("Pa_WriteStream", Pa_WriteStream(output_, out.data(), writing),
                          paOutputUnderflowed, 2)) {
                return;
            }
        }
    }

    // Counts an underflow or overflow as a callback's flag would be; false on another error.
    bool Blocking(const char* call, PaError error, PaError counted, std::size_t flag) {
        if (error == counted) {
            shared_.flags[flag].fetch_add(1, std::memory_order_relaxed);
        } else if (error != paNoError) {
            workerCall_ = call;
            workerError_ = error;
            return false;
        }
        return true;
    }

    Shared& shared_;
    StreamSetup setup_;
    PaStream* input_ = nullptr;
    PaStream* output_ = nullptr;
    std::vector<PaStream*> started_;
    std::thread worker_;
    const char* workerCall_ = "";
    PaError workerError_ = paNoError;
    std::string workerFailure_;
};

// Watches the recording while the streams run: hears the burst, asks for the tones, and knows
// when the recording holds them whole.
class Watch {
public:
    Watch(Shared& shared, SampleFormat format) : shared_(shared), format_(format) {}

    // One look at what came in; true once the recording is complete.
    bool Look() {
        const long recorded = shared_.recorded.load(std::memory_order_acquire);
        Convert(recorded);
        const SignalPlan& plan = shared_.plan;
        if (!shared_.toneRequested.load(std::memory_order_relaxed)) {
            const long begin = std::max(0L, searched_ - plan.burstFrames);
            if (const auto at = FindBurst(heard_.data() + Offset(begin), 0,
                                          static_cast<std::size_t>(recorded - begin),
                                          shared_.inputChannels, plan)) {
                latency_ = (begin + *at) % plan.cycleFrames;
            }
            searched_ = recorded;
            if (latency_ || recorded >= plan.waitFrames) {
                shared_.toneRequested.store(true, std::memory_order_release);
            }
        }
        target_ = Target(recorded);
        return recorded >= target_;
    }

    double Done() const {
        const long recorded = shared_.recorded.load(std::memory_order_relaxed);
        return std::min(1.0, static_cast<double>(recorded) / static_cast<double>(target_));
    }

private:
    std::size_t Offset(long frame) const {
        return static_cast<std::size_t>(frame) * static_cast<std::size_t>(shared_.inputChannels);
    }

    void Convert(long recorded) {
        const std::size_t have = heard_.size();
        const std::size_t want = Offset(recorded);
        if (want > have) {
            const std::vector<float> more = FromFormat(
                format_,
                shared_.recording + have * static_cast<std::size_t>(shared_.bytesPerSample),
                want - have);
            heard_.insert(heard_.end(), more.begin(), more.end());
        }
    }

    // Where the recording is complete, as far as it is known yet.
    long Target(long recorded) const {
        const SignalPlan& plan = shared_.plan;
        const long tail = TailFrames(plan.sampleRate);
        const long toneStart = shared_.toneStart.load(std::memory_order_acquire);
        if (toneStart < 0) {
            // A guess, for the progress bar.
            return std::min(shared_.capacity,
                            std::max(recorded, static_cast<long>(plan.burstFrames)) +
                                plan.silenceFrames + plan.toneFrames + tail);
        }
        long arrival = toneStart + plan.maxLatencyFrames;
        if (latency_) {
            arrival = toneStart + *latency_;
        } else if (const auto onset = FindOnset(heard_.data(), static_cast<std::size_t>(recorded),
                                                shared_.inputChannels, toneStart)) {
            arrival = *onset;
        }
        return std::min(shared_.capacity, arrival + plan.toneFrames + tail);
    }

    Shared& shared_;
    SampleFormat format_;
    std::vector<float> heard_;
    long searched_ = 0;
    std::optional<long> latency_;
    long target_ = 1;
};

// Waits until the recording is complete, the callbacks stopped coming or the user interrupted.
void WaitForRecording(Shared& shared, Result& result, const Progress& progress) {
    Watch watch(shared, result.setting.format);
    const long limitMs =
        std::lround(static_cast<double>(shared.capacity) / result.sampleRate * 1000.0) + 3000;
    for (long waited = 0; waited < limitMs; waited += kWaitStepMs) {
        const bool complete = watch.Look();
        if (progress) {
            progress(watch.Done());
        }
        if (complete) {
            return;
        }
        platform::Sleep(kWaitStepMs);
        QCoreApplication::processEvents();
        if (patests::StreamTestInterrupted) {
            patests::StreamTestInterrupted = false;
            result.interrupted = true;
            return;
        }
    }
}

PaSampleFormat PaFormat(SampleFormat format) {
    constexpr PaSampleFormat kPaFormats[] = {paFloat32, paInt32, paInt24, paInt16, paInt8, paUInt8};
    return kPaFormats[static_cast<int>(format)];
}

PaStreamFlags StreamFlags(const Setting& setting) {
    return (setting.ditherOff ? paDitherOff : paNoFlag) | (setting.clipOff ? paClipOff : paNoFlag);
}

PaTime LatencyOf(const Latency& latency, PaTime low, PaTime high) {
    switch (latency.kind) {
    case Latency::Kind::Low:
        return low;
    case Latency::Kind::Seconds:
        return latency.seconds;
    case Latency::Kind::High:
        break;
    }
    return high;
}

// The setting made concrete for two devices; a failure line when it cannot be.
std::string Resolve(const PaDeviceInfo& out, const PaDeviceInfo& in, Result& result,
                    StreamSetup& setup) {
    const Setting& setting = result.setting;
    const double rate = setting.rate > 0.0 ? setting.rate : out.defaultSampleRate;
    if (!PlainNumber(rate) || !(rate >= 1000.0 && rate <= 1.0e6)) {
        return "Sample rate:\t" + patests::FloatText(rate);
    }
    result.sampleRate = rate;
    result.channels = ChannelsFor(setting, out.maxOutputChannels, in.maxInputChannels);
    if (result.channels <= 0) {
        return "Channels:\tthe devices have no channels to test";
    }
    result.inputLatencyAsked =
        LatencyOf(setting.latency, in.defaultLowInputLatency, in.defaultHighInputLatency);
    result.outputLatencyAsked =
        LatencyOf(setting.latency, out.defaultLowOutputLatency, out.defaultHighOutputLatency);
    const PaSampleFormat format = PaFormat(setting.format);
    setup.input = {result.input.device, result.channels, format, result.inputLatencyAsked, nullptr};
    setup.output = {result.output.device, result.channels, format, result.outputLatencyAsked,
                    nullptr};
    setup.rate = rate;
    setup.frames = setting.frames;
    setup.flags = StreamFlags(setting);
    setup.blocking = setting.mode == Mode::Blocking;
    return {};
}

// The signal in the stream's format, ready for the callback to copy.
struct FormattedSignal {
    std::vector<unsigned char> burst;
    std::vector<unsigned char> tones;
    std::vector<unsigned char> zero;
};

FormattedSignal Formatted(const SignalPlan& plan, SampleFormat format) {
    return {ToFormat(format, Burst(plan)), ToFormat(format, Tones(plan)), ToFormat(format, {0.0f})};
}

void Gather(const Shared& shared, Result& result) {
    const long recorded = shared.recorded.load(std::memory_order_acquire);
    result.callbackFrames = shared.callbackFrames.load(std::memory_order_relaxed);
    const long toneStart = shared.toneStart.load(std::memory_order_acquire);
    result.toneStart = toneStart >= 0 ? toneStart : recorded;
    result.recording =
        FromFormat(result.setting.format, shared.recording,
                   static_cast<std::size_t>(recorded) * static_cast<std::size_t>(result.channels));
    // In kFlags' order, which is CallbackFlags' order.
    const auto counted = [&shared](std::size_t i) {
        return shared.flags[i].load(std::memory_order_relaxed);
    };
    result.flags = {counted(0), counted(1), counted(2), counted(3), counted(4)};
}

void RunStreams(const StreamSetup& setup, Result& result, const Progress& progress) {
    result.plan = PlanFor(result.sampleRate, result.channels);
    const FormattedSignal signal = Formatted(result.plan, result.setting.format);
    Shared shared;
    shared.plan = result.plan;
    shared.bytesPerSample = BytesPerSample(result.setting.format);
    shared.outputChannels = result.channels;
    shared.inputChannels = result.channels;
    shared.burst = signal.burst.data();
    shared.tones = signal.tones.data();
    shared.zero = signal.zero.data();
    const SignalPlan& plan = result.plan;
    shared.capacity = plan.waitFrames + plan.cycleFrames + plan.maxLatencyFrames + plan.toneFrames +
                      TailFrames(result.sampleRate);
    std::vector<unsigned char> recording(static_cast<std::size_t>(shared.capacity) *
                                         static_cast<std::size_t>(result.channels) *
                                         static_cast<std::size_t>(shared.bytesPerSample));
    shared.recording = recording.data();

    Streams streams(shared);
    if (const PaError error =
            streams.Open(setup, result.setting.mode, result.mode, result.fullDuplexRefused);
        error != paNoError) {
        result.failure = Failure("Pa_OpenStream", error);
        result.error = error;
        result.refused = true;
        return;
    }
    result.streamInfo =
        streams.Latencies(result.reportedInputLatency, result.reportedOutputLatency);
    if (const PaError error = streams.Start(); error != paNoError) {
        result.failure = Failure("Pa_StartStream", error);
        result.error = error;
        return;
    }
    WaitForRecording(shared, result, progress);
    streams.Close();
    result.failure = streams.WorkerFailure();
    Gather(shared, result);
}

} // namespace

Result Run(const Endpoint& output, const Endpoint& input, const Setting& setting,
           const Progress& progress) {
    const double started = platform::Now();
    Result result;
    result.output = output;
    result.input = input;
    result.setting = setting;
    result.mode = setting.mode.value_or(Mode::Duplex);
    const PaDeviceInfo* outInfo = Pa_GetDeviceInfo(output.device);
    const PaDeviceInfo* inInfo = Pa_GetDeviceInfo(input.device);
    StreamSetup setup;
    if (outInfo == nullptr || inInfo == nullptr) {
        result.failure = "Pa_GetDeviceInfo:\tno device record";
    } else {
        result.failure = Resolve(*outInfo, *inInfo, result, setup);
    }
    if (result.failure.empty()) {
        RunStreams(setup, result, progress);
    }
    if (result.failure.empty()) {
        result.analysis =
            Analyse(result.recording.data(),
                    result.recording.size() / static_cast<std::size_t>(result.channels),
                    result.channels, result.plan, result.toneStart);
    }
    result.seconds = (platform::Now() - started) * 86400.0;
    return result;
}

KeepAwake::KeepAwake(const Endpoint& input) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(input.device);
    if (info == nullptr || !PlainNumber(info->defaultSampleRate) ||
        !(info->defaultSampleRate >= 1000.0)) {
        return;
    }
    const PaStreamParameters parameters{input.device, 1, paFloat32, info->defaultHighInputLatency,
                                        nullptr};
    // Counts the callbacks that carry sound rather than the fill of an input underflow.
    const auto discard = [](const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*,
                            PaStreamCallbackFlags status, void* delivered) {
        if ((status & paInputUnderflow) == 0) {
            static_cast<std::atomic<long>*>(delivered)->fetch_add(1, std::memory_order_relaxed);
        }
        return static_cast<int>(paContinue);
    };
    if (Pa_OpenStream(&stream_, &parameters, nullptr, info->defaultSampleRate,
                      paFramesPerBufferUnspecified, paNoFlag, discard,
                      delivered_.get()) != paNoError) {
        stream_ = nullptr;
    } else if (Pa_StartStream(stream_) != paNoError) {
        Close();
    }
}

void KeepAwake::WaitUntilAwake(int limitMs) const {
    // A few callbacks in a row: the first ones of a stream come at once, before the server.
    const long start = delivered_->load(std::memory_order_relaxed);
    for (int waited = 0; Running() && waited < limitMs; waited += kWaitStepMs) {
        if (delivered_->load(std::memory_order_relaxed) - start >= 8) {
            return;
        }
        platform::Sleep(kWaitStepMs);
        QCoreApplication::processEvents();
    }
}

KeepAwake::~KeepAwake() {
    Close();
}

void KeepAwake::Close() {
    if (stream_ != nullptr) {
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
        stream_ = nullptr;
    }
}

Verdict VerdictOf(const Result& result) {
    if (!result.failure.empty()) {
        return Verdict::Failed;
    }
    const bool heard = std::any_of(result.analysis.channels.begin(), result.analysis.channels.end(),
                                   [](const ChannelResult& channel) { return channel.received; });
    if (!heard) {
        return Verdict::NoSignal;
    }
    const Routing routing = RoutingOf(result.analysis, result.channels);
    const bool clean = routing.crossed.empty() && routing.silent.empty() && routing.mixed.empty() &&
                       routing.distorted.empty() && MergedGlitches(result.analysis).empty();
    return clean ? Verdict::SoundFlows : Verdict::Findings;
}

} // namespace loopback
