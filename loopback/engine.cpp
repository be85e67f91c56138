#include "loopback/engine.h"

#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "outputlog/valuetext.h"
#include "platform/clock.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

namespace loopback {
namespace {

constexpr int kMaxChannels = 2;
constexpr double kToneSeconds = 0.7;
constexpr double kMaxLatencySeconds = 0.5;
constexpr int kWaitStepMs = 20;

// Recorded past the signal's end, so that the analysis's margin there is signal too.
long TailFrames(const Result& result) {
    return std::lround(result.sampleRate / 25.0);
}

// What the callbacks share with the thread that started them: allocated before the start, then
// only written by the callbacks through the positions.
struct Shared {
    const std::vector<float>* signal = nullptr;
    int outputChannels = 0;
    int inputChannels = 0;
    float* recording = nullptr;
    long capacity = 0; // frames
    std::atomic<long> played{0};
    std::atomic<long> recorded{0};
    std::atomic<long> callbackFrames{0};
    std::array<std::atomic<long>, 5> flags{};
};

constexpr std::array<PaStreamCallbackFlags, 5> kFlags = {
    paInputUnderflow, paInputOverflow, paOutputUnderflow, paOutputOverflow, paPrimingOutput};

void Play(Shared& shared, float* out, unsigned long frames) {
    const long start = shared.played.load(std::memory_order_relaxed);
    const auto& signal = *shared.signal;
    for (unsigned long i = 0; i < frames; ++i) {
        const long n = start + static_cast<long>(i);
        const float value =
            n < static_cast<long>(signal.size()) ? signal[static_cast<std::size_t>(n)] : 0.0f;
        for (int c = 0; c < shared.outputChannels; ++c) {
            *out++ = value;
        }
    }
    shared.played.store(start + static_cast<long>(frames), std::memory_order_relaxed);
}

void Record(Shared& shared, const float* in, unsigned long frames) {
    const long start = shared.recorded.load(std::memory_order_relaxed);
    const long count = std::min(static_cast<long>(frames), shared.capacity - start);
    if (count > 0) {
        std::copy(in, in + count * shared.inputChannels,
                  shared.recording + start * shared.inputChannels);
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
        Play(shared, static_cast<float*>(output), frames);
    }
    if (input != nullptr) {
        Record(shared, static_cast<const float*>(input), frames);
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

PaStreamParameters Parameters(PaDeviceIndex device, int channels, PaTime latency) {
    return PaStreamParameters{device, channels, paFloat32, latency, nullptr};
}

// The streams of one run: one full-duplex stream, or an input and an output stream.
class Streams {
public:
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;
    Streams() = default;
    ~Streams() { Close(); }

    PaError Open(const PaStreamParameters& in, const PaStreamParameters& out, double rate,
                 Shared& shared) {
        PaError error = Pa_OpenStream(&streams_[0], &in, &out, rate, paFramesPerBufferUnspecified,
                                      paNoFlag, Callback, &shared);
        if (error == paNoError && streams_[0] != nullptr) {
            return paNoError;
        }
        streams_[0] = nullptr;
        error = Pa_OpenStream(&streams_[0], &in, nullptr, rate, paFramesPerBufferUnspecified,
                              paNoFlag, Callback, &shared);
        if (error != paNoError || streams_[0] == nullptr) {
            streams_[0] = nullptr;
            return error != paNoError ? error : paInternalError;
        }
        error = Pa_OpenStream(&streams_[1], nullptr, &out, rate, paFramesPerBufferUnspecified,
                              paNoFlag, Callback, &shared);
        if (error != paNoError || streams_[1] == nullptr) {
            streams_[1] = nullptr;
            return error != paNoError ? error : paInternalError;
        }
        return paNoError;
    }

    PaError Start() {
        for (PaStream* stream : streams_) {
            if (stream != nullptr) {
                if (const PaError error = Pa_StartStream(stream); error != paNoError) {
                    return error;
                }
                started_ = true;
            }
        }
        return paNoError;
    }

    // The input's latency from the stream that records, the output's from the one that plays.
    bool Latencies(double& input, double& output) const {
        const PaStreamInfo* in = Pa_GetStreamInfo(streams_[0]);
        const PaStreamInfo* out = streams_[1] != nullptr ? Pa_GetStreamInfo(streams_[1]) : in;
        if (in == nullptr || out == nullptr) {
            return false;
        }
        input = in->inputLatency;
        output = out->outputLatency;
        return PlainNumber(input) && PlainNumber(output);
    }

    void Close() {
        for (PaStream*& stream : streams_) {
            if (stream != nullptr) {
                if (started_) {
                    Pa_AbortStream(stream);
                }
                Pa_CloseStream(stream);
                stream = nullptr;
            }
        }
        started_ = false;
    }

private:
    std::array<PaStream*, 2> streams_{};
    bool started_ = false;
};

std::string Failure(const char* call, PaError error) {
    patests::LastPaError = error;
    return std::string(call) + ":\t" + patests::LastErrorText();
}

// Waits until the recording holds the whole signal after the measured latency (the whole
// buffer when the burst is not heard), the callbacks stopped coming or the user interrupted.
void WaitForRecording(const Shared& shared, long maxLatency, Result& result,
                      const Progress& progress) {
    const long searched = std::min(shared.capacity, result.plan.burstFrames + maxLatency);
    long target = shared.capacity;
    bool located = false;
    const long limitMs =
        std::lround(static_cast<double>(shared.capacity) / result.sampleRate * 1000.0) + 3000;
    for (long waited = 0; waited < limitMs; waited += kWaitStepMs) {
        const long recorded = shared.recorded.load(std::memory_order_acquire);
        if (!located && recorded >= searched) {
            located = true;
            // The frames below `recorded` are the callback's no more.
            if (const auto latency =
                    FindLatency(shared.recording, static_cast<std::size_t>(searched),
                                shared.inputChannels, result.plan, maxLatency)) {
                target = std::min(shared.capacity,
                                  *latency + result.plan.SignalFrames() + TailFrames(result));
            }
        }
        if (progress) {
            progress(std::min(1.0, static_cast<double>(recorded) / static_cast<double>(target)));
        }
        if (recorded >= target) {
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

int ChannelsOf(int available) {
    return std::clamp(available, 0, kMaxChannels);
}

} // namespace

Result Run(const Endpoint& output, const Endpoint& input, const Progress& progress) {
    Result result;
    result.output = output;
    result.input = input;
    const PaDeviceInfo* outInfo = Pa_GetDeviceInfo(output.device);
    const PaDeviceInfo* inInfo = Pa_GetDeviceInfo(input.device);
    if (outInfo == nullptr || inInfo == nullptr) {
        result.failure = "Pa_GetDeviceInfo:\tno device record";
        return result;
    }
    const double rate = outInfo->defaultSampleRate;
    if (!PlainNumber(rate) || !(rate >= 1000.0 && rate <= 1.0e6)) {
        result.failure = "Sample rate:\t" + patests::FloatText(rate);
        return result;
    }
    result.sampleRate = rate;
    result.plan = PlanFor(rate, kToneSeconds);
    const std::vector<float> signal = TestSignal(result.plan);
    const long maxLatency = std::lround(rate * kMaxLatencySeconds);

    Shared shared;
    shared.signal = &signal;
    shared.outputChannels = ChannelsOf(outInfo->maxOutputChannels);
    shared.inputChannels = ChannelsOf(inInfo->maxInputChannels);
    shared.capacity = static_cast<long>(signal.size()) + maxLatency;
    result.inputChannels = shared.inputChannels;
    result.recording.assign(static_cast<std::size_t>(shared.capacity * shared.inputChannels), 0.0f);
    shared.recording = result.recording.data();

    const PaStreamParameters in =
        Parameters(input.device, shared.inputChannels, inInfo->defaultHighInputLatency);
    const PaStreamParameters out =
        Parameters(output.device, shared.outputChannels, outInfo->defaultHighOutputLatency);
    Streams streams;
    if (const PaError error = streams.Open(in, out, rate, shared); error != paNoError) {
        result.failure = Failure("Pa_OpenStream", error);
        return result;
    }
    result.streamInfo =
        streams.Latencies(result.reportedInputLatency, result.reportedOutputLatency);
    if (const PaError error = streams.Start(); error != paNoError) {
        result.failure = Failure("Pa_StartStream", error);
        return result;
    }
    WaitForRecording(shared, maxLatency, result, progress);
    streams.Close();

    const long recorded = shared.recorded.load(std::memory_order_acquire);
    result.callbackFrames = shared.callbackFrames.load(std::memory_order_relaxed);
    result.recording.resize(static_cast<std::size_t>(recorded * shared.inputChannels));
    // In kFlags' order, which is CallbackFlags' order.
    const auto counted = [&shared](std::size_t i) {
        return shared.flags[i].load(std::memory_order_relaxed);
    };
    result.flags = {counted(0), counted(1), counted(2), counted(3), counted(4)};
    result.analysis = Analyse(result.recording.data(), static_cast<std::size_t>(recorded),
                              shared.inputChannels, result.plan, maxLatency);
    return result;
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
    return MergedGlitches(result.analysis).empty() ? Verdict::SoundFlows : Verdict::Glitches;
}

} // namespace loopback
