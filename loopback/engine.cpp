/*
 * Plays a test signal on an output, records one or several inputs meanwhile, and turns the
 * recordings into Results. Prepared checks devices and setting and fills a StreamSetup; RunPair or
 * RunOutput then builds a Session, which owns the signal's bytes and the tracks, and opens Streams
 * on it. While the streams run, WaitForRecordings polls through Watch, which also asks for the
 * tones, so without the polling they would not be requested. The streams are closed before Gather
 * analyses what was recorded. Failed steps are written into the Result, and VerdictOf sums it up.
 */
#include "loopback/engine.h"

#include "loopback/samples.h"
#include "loopback/streams.h"
#include "platform/clock.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

namespace loopback {
namespace {

constexpr int kWaitStepMs = 20;

// Recorded past the signal's end, so that the analysis's margin there is signal too.
long TailFrames(double rate) {
    // A twenty-fifth of a second: 1920 frames at 48000 Hz.
    return std::lround(rate / 25.0);
}

// A finite, normal value of a magnitude below 2^20, or zero: told by its bits, since comparing
// or adding a NaN or a denormal from the library would trap on the GUI thread.
bool PlainNumber(double value) {
    // The biased exponent sits in bits 52 to 62. NaN and infinity have 2047 there and fail the
    // upper bound; a denormal has 0 with a mantissa that is not zero and fails both tests. The
    // shift drops the sign, so -0.0 passes as zero. 48000 lies between 2^15 and 2^16, so its
    // exponent is 1038, below the limit of 1043.
    const auto exponent = static_cast<int>((std::bit_cast<std::uint64_t>(value) >> 52) & 0x7FF);
    return (exponent == 0 && (std::bit_cast<std::uint64_t>(value) << 1) == 0) ||
           (exponent > 0 && exponent < 1023 + 20);
}

PaSampleFormat PaFormat(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int32:
        return paInt32;
    case SampleFormat::Int24:
        return paInt24;
    case SampleFormat::Int16:
        return paInt16;
    case SampleFormat::Int8:
        return paInt8;
    case SampleFormat::UInt8:
        return paUInt8;
    // Float32 leaves the switch for the return below. Without a default label, a compiler can warn
    // when a format is added and not handled here.
    case SampleFormat::Float32:
        break;
    }
    return paFloat32;
}

PaStreamFlags StreamFlags(const Setting& setting) {
    return (setting.ditherOff ? paDitherOff : paNoFlag) | (setting.clipOff ? paClipOff : paNoFlag);
}

// Seconds are passed on as they are; low and high come from the caller, which takes them from the
// device's own defaults for the direction in question.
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

// The setting made concrete for two devices; the check that failed when it cannot be.
std::optional<Failure> Resolve(const PaDeviceInfo& out, const PaDeviceInfo& in, Result& result,
                               StreamSetup& setup) {
    const Setting& setting = result.setting;
    // A rate of zero or less means the output device's default; the input's default rate is not
    // consulted.
    const double rate = setting.rate > 0.0 ? setting.rate : out.defaultSampleRate;
    // PlainNumber has to come first: the range comparisons after it would otherwise touch a NaN or
    // a denormal from the device record.
    if (!PlainNumber(rate) || !(rate >= 1000.0 && rate <= 1.0e6)) {
        return Failure{.step = Failure::Step::SampleRate,
                       .reason = Failure::Reason::RateOutOfRange,
                       .rate = rate};
    }
    // Stored before the channel check, so that a result failing for want of channels still tells
    // its rate.
    result.sampleRate = rate;
    result.channels = ChannelsFor(setting, out.maxOutputChannels, in.maxInputChannels);
    if (result.channels <= 0) {
        return Failure{.step = Failure::Step::Channels, .reason = Failure::Reason::NoChannels};
    }
    result.inputLatencyAsked =
        LatencyOf(setting.latency, in.defaultLowInputLatency, in.defaultHighInputLatency);
    result.outputLatencyAsked =
        LatencyOf(setting.latency, out.defaultLowOutputLatency, out.defaultHighOutputLatency);
    const PaSampleFormat format = PaFormat(setting.format);
    // Both directions get the same channel count and format, so one SignalPlan and one sample size
    // serve playing and recording alike. Only the device and the latency differ.
    setup.input = {result.input.device, result.channels, format, result.inputLatencyAsked, nullptr};
    setup.output = {result.output.device, result.channels, format, result.outputLatencyAsked,
                    nullptr};
    setup.rate = rate;
    setup.frames = setting.frames;
    setup.flags = StreamFlags(setting);
    // The mode is optional; one left unset compares unequal to Blocking, so blocking is then
    // false.
    setup.blocking = setting.mode == Mode::Blocking;
    return std::nullopt;
}

// Watches the recordings while the streams run: hears the burst on any of them, asks for the
// tones, and knows when every recording holds them whole.
class Watch {
public:
    // heard_ has one entry per track at the same position, and the index k relies on that
    // throughout. The tracks and the Shared are borrowed and must outlive the Watch.
    Watch(Shared& shared, SampleFormat format, const std::vector<Track*>& tracks)
        : shared_(shared), format_(format), tracks_(tracks), heard_(tracks.size()) {}

    // One look at what came in; true once every recording is complete.
    bool Look() {
        const SignalPlan& plan = shared_.plan;
        // Read once for the whole look, so every recording is still searched in the look that
        // makes the request. After that no search runs: a recording that has not heard its burst
        // by then keeps an empty latency, and Target falls back on the tones' onset.
        const bool requested = shared_.toneRequested.load(std::memory_order_relaxed);
        long longest = 0;
        // What each look converted: the callbacks record on meanwhile, and what came after the
        // conversion has no samples to look at yet.
        std::vector<long> seen(tracks_.size());
        for (std::size_t k = 0; k < tracks_.size(); ++k) {
            // This count bounds what may be read from the track's bytes, so it is loaded, with
            // acquire, before Convert touches them.
            const long recorded = tracks_[k]->recorded.load(std::memory_order_acquire);
            seen[k] = recorded;
            longest = std::max(longest, recorded);
            Convert(k, recorded);
            if (!requested) {
                Search(heard_[k], *tracks_[k], recorded);
            }
        }
        const bool anyHeard = std::any_of(heard_.begin(), heard_.end(),
                                          [](const Heard& h) { return h.latency.has_value(); });
        // One recording that heard the burst is enough for all. If none does, the tones are
        // requested once the longest recording reaches waitFrames, so a path that loses the burst
        // can still be measured by its tones.
        if (!requested && (anyHeard || longest >= plan.waitFrames)) {
            shared_.toneRequested.store(true, std::memory_order_release);
        }
        bool complete = true;
        // The minimum over the recordings, so the progress is that of the one furthest behind.
        // With no recordings at all it stays 1 and the look is complete at once.
        done_ = 1.0;
        for (std::size_t k = 0; k < tracks_.size(); ++k) {
            const long recorded = seen[k];
            const long target = Target(k, recorded);
            complete = complete && recorded >= target;
            done_ = std::min(done_, static_cast<double>(recorded) / static_cast<double>(target));
        }
        return complete;
    }

    // Clamped because a recording may run past its target before the next look.
    double Done() const { return std::clamp(done_, 0.0, 1.0); }

private:
    struct Heard {
        std::vector<float> floats;
        long searched = 0;
        std::optional<long> latency;
    };

    // Converts only what is new since the last look and appends it. The sizes are in samples, not
    // frames: with 2 channels of Int16, going from 100 to 150 recorded frames gives have 200 and
    // want 300, so 100 samples are converted from byte 400 on.
    void Convert(std::size_t k, long recorded) {
        Heard& heard = heard_[k];
        const std::size_t have = heard.floats.size();
        const std::size_t want =
            static_cast<std::size_t>(recorded) * static_cast<std::size_t>(tracks_[k]->channels);
        if (want > have) {
            const std::vector<float> more = FromFormat(
                format_,
                tracks_[k]->bytes.data() + have * static_cast<std::size_t>(shared_.bytesPerSample),
                want - have);
            heard.floats.insert(heard.floats.end(), more.begin(), more.end());
        }
    }

    // Looks for a burst in what came since the last look (and a burst's length before it).
    void Search(Heard& heard, const Track& track, long recorded) const {
        const SignalPlan& plan = shared_.plan;
        // The first burst found settles the latency; later bursts do not revise it.
        if (heard.latency) {
            return;
        }
        // Stepping back a burst's length lets a burst that straddled the end of the last look be
        // heard whole now. With 10000 frames searched and a burst of 4800, the search starts again
        // at 5200.
        const long begin = std::max(0L, heard.searched - plan.burstFrames);
        if (const auto at =
                FindBurst(heard.floats.data() + static_cast<std::size_t>(begin) *
                                                    static_cast<std::size_t>(track.channels),
                          0, static_cast<std::size_t>(recorded - begin), track.channels, plan)) {
            // FindBurst was handed a pointer already moved to begin, so its answer counts from
            // there; adding begin makes it a frame of the recording before the plan reduces it to
            // a latency.
            heard.latency = plan.LatencyOf(begin + *at);
        }
        heard.searched = recorded;
    }

    // Where recording k is complete, as far as it is known yet.
    long Target(std::size_t k, long recorded) const {
        const SignalPlan& plan = shared_.plan;
        const Track& track = *tracks_[k];
        const long tail = TailFrames(plan.sampleRate);
        const long toneStart = shared_.toneStart.load(std::memory_order_acquire);
        // Until the tones have a start, this target moves ahead with the recorded count and cannot
        // be reached, so a recording is not taken for complete before the tones play, unless its
        // track is full. With 50000 frames recorded, the target is 50000 plus silence, tones and
        // tail.
        if (toneStart < 0) {
            // A guess, for the progress bar.
            return std::min(track.capacity,
                            std::max(recorded, static_cast<long>(plan.burstFrames)) +
                                plan.silenceFrames + plan.toneFrames + tail);
        }
        // The arrival is taken from the best source there is: the measured latency, else the onset
        // found in the samples, else the longest latency the plan allows. Without a latency the
        // onset is looked for again in each look, so the target can drop once it is found. With
        // tones from frame 96000 and a latency of 2400, they arrive at 98400.
        long arrival = toneStart + plan.maxLatencyFrames;
        if (heard_[k].latency) {
            arrival = toneStart + *heard_[k].latency;
        } else if (const auto onset =
                       FindOnset(heard_[k].floats.data(), static_cast<std::size_t>(recorded),
                                 track.channels, toneStart)) {
            arrival = *onset;
        }
        // The cap makes a full track count as complete; a target beyond the capacity could not be
        // reached.
        return std::min(track.capacity, arrival + plan.toneFrames + tail);
    }

    Shared& shared_;
    SampleFormat format_;
    std::vector<Track*> tracks_;
    std::vector<Heard> heard_;
    double done_ = 0.0;
};

// Waits until the recordings are complete, the callbacks stopped coming or the caller asked to
// stop. Tells whether the caller asked.
bool WaitForRecordings(Shared& shared, SampleFormat format, const std::vector<Track*>& tracks,
                       const Waiting& waiting, const Progress& progress) {
    Watch watch(shared, format, tracks);
    // The first track stands for all, since a Session gives its tracks one capacity.
    const long capacity = tracks.empty() ? 0 : tracks.front()->capacity;
    // The time a full track takes to record, plus three seconds. For 480000 frames at 48000 Hz
    // that is 13000 ms, or 650 steps. Only the sleeps are counted, not the time spent looking or
    // in the callers' functions, so the real wait can be longer.
    const long limitMs =
        std::lround(static_cast<double>(capacity) / shared.plan.sampleRate * 1000.0) + 3000;
    for (long waited = 0; waited < limitMs; waited += kWaitStepMs) {
        const bool complete = watch.Look();
        if (progress) {
            progress(watch.Done());
        }
        if (complete) {
            return false;
        }
        platform::Sleep(kWaitStepMs);
        // Idle runs before the question whether to stop, so a stop requested during it takes
        // effect in this step.
        if (waiting.idle) {
            waiting.idle();
        }
        if (waiting.stopRequested && waiting.stopRequested()) {
            return true;
        }
    }
    // Running out of time is not an interruption: the caller goes on to analyse whatever was
    // recorded.
    return false;
}

// The signal in the stream's format, ready for the callbacks to copy, and the recordings.
struct Session {
    // The Shared keeps bare pointers into the burst, tone and zero vectors, so these must not be
    // resized or replaced after construction. The signal is converted here, before a stream
    // exists, which leaves no conversion of it for later.
    Session(const SignalPlan& plan, SampleFormat format, std::size_t inputs)
        : burst(ToFormat(format, Burst(plan))), tones(ToFormat(format, Tones(plan))),
          zero(ToFormat(format, {0.0f})) {
        shared.plan = plan;
        shared.bytesPerSample = BytesPerSample(format);
        shared.burst = burst.data();
        shared.tones = tones.data();
        shared.zero = zero.data();
        // Room for a late course of events: the full wait for a burst, a cycle more, the longest
        // latency, the tones and the tail. With 96000, 48000, 24000, 240000 and 1920 frames that
        // makes 409920.
        const long capacity = plan.waitFrames + plan.cycleFrames + plan.maxLatencyFrames +
                              plan.toneFrames + TailFrames(plan.sampleRate);
        for (std::size_t i = 0; i < inputs; ++i) {
            tracks.push_back(
                std::make_unique<Track>(capacity, plan.channels, shared.bytesPerSample));
        }
    }

    // The pointers are borrowed and hold as long as the session does.
    std::vector<Track*> Tracks() const {
        std::vector<Track*> all;
        for (const auto& track : tracks) {
            all.push_back(track.get());
        }
        return all;
    }

    std::vector<unsigned char> burst;
    std::vector<unsigned char> tones;
    std::vector<unsigned char> zero;
    Shared shared;
    std::vector<std::unique_ptr<Track>> tracks;
};

// A track's recording and counts into its result, analysed.
void Gather(const Session& session, const Track& track, Result& result) {
    // Called once the streams are closed, so that count, bytes and flags belong to the same
    // finished recording.
    const long recorded = track.recorded.load(std::memory_order_acquire);
    result.callbackFrames = track.callbackFrames.load(std::memory_order_relaxed);
    // A track that noted no callback size of its own takes the one noted in the Shared.
    if (result.callbackFrames == 0) {
        result.callbackFrames = session.shared.callbackFrames.load(std::memory_order_relaxed);
    }
    const long toneStart = session.shared.toneStart.load(std::memory_order_acquire);
    // If the tones did not start, their start is put at the recording's end, leaving no recorded
    // frame that could count as tone.
    result.toneStart = toneStart >= 0 ? toneStart : recorded;
    // Converted anew from the bytes, since the Watch's samples end at its last look and recording
    // may have gone on after that.
    result.recording =
        FromFormat(result.setting.format, track.bytes.data(),
                   static_cast<std::size_t>(recorded) * static_cast<std::size_t>(track.channels));
    // An output-only stream's flags count for every pair.
    result.flags = track.flags.Counts() + session.shared.flags.Counts();
    result.analysis = Analyse(result.recording.data(), static_cast<std::size_t>(recorded),
                              track.channels, result.plan, result.toneStart);
}

void NoteLatencies(const Streams& streams, const Track& track, Result& result) {
    double input = 0.0;
    double output = 0.0;
    // Both latencies must be plain numbers. If one is not, neither is stored and streamInfo tells
    // the reader to disregard them.
    result.streamInfo =
        streams.Latencies(track, input, output) && PlainNumber(input) && PlainNumber(output);
    if (result.streamInfo) {
        result.reportedInputLatency = input;
        result.reportedOutputLatency = output;
    }
}

// What the library answers to a setting it does not take; any other error (a device that is
// gone or busy, a server that died) is a failure, not a refusal.
bool RefusesTheSetting(PaError error) {
    switch (error) {
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
    case paInvalidChannelCount:
    case paInvalidFlag:
    case paBufferTooBig:
    case paBufferTooSmall:
        return true;
    default:
        return false;
    }
}

// An error counts as a refusal only when it comes from opening: paInvalidSampleRate from
// OpenStream sets refused, while the same code from StartStream is a plain failure.
void Refused(Result& result, Failure::Step step, PaError error) {
    result.failure = LibraryFailure(step, error);
    result.refused = step == Failure::Step::OpenStream && RefusesTheSetting(error);
}

void RunPair(const StreamSetup& setup, Result& result, const Waiting& waiting,
             const Progress& progress) {
    result.plan = PlanFor(result.sampleRate, result.channels);
    Session session(result.plan, result.setting.format, 1);
    Track& track = *session.tracks.front();
    // Declared after the session, so it is destroyed first on every return: the streams work on
    // the session's buffers and tracks and must go before them.
    Streams streams(session.shared);
    if (const PaError error = streams.OpenPair(setup, track, result.setting.mode, result.mode,
                                               result.fullDuplexRefused);
        error != paNoError) {
        Refused(result, Failure::Step::OpenStream, error);
        return;
    }
    // Asked while the streams are open; after Close there would be no stream to ask.
    NoteLatencies(streams, track, result);
    if (const PaError error = streams.Start(); error != paNoError) {
        Refused(result, Failure::Step::StartStream, error);
        return;
    }
    result.interrupted = WaitForRecordings(session.shared, result.setting.format, session.Tracks(),
                                           waiting, progress);
    // Closing comes before the worker's failure and the recording are read. Gather runs even after
    // a failure or an interruption, so such a result still holds the part recorded and its
    // analysis.
    streams.Close();
    result.failure = streams.WorkerFailure();
    Gather(session, track, result);
}

// Devices, setting and mode are filled in before the checks, so that a failed result still says
// what was tried. The setup is complete only when the result has no failure, which callers must
// check before using it.
Result Prepared(const Endpoint& output, const Endpoint& input, const Setting& setting,
                StreamSetup& setup) {
    Result result;
    result.output = output;
    result.input = input;
    result.setting = setting;
    result.mode = setting.mode.value_or(Mode::Duplex);
    const PaDeviceInfo* outInfo = Pa_GetDeviceInfo(output.device);
    const PaDeviceInfo* inInfo = Pa_GetDeviceInfo(input.device);
    if (outInfo == nullptr || inInfo == nullptr) {
        result.failure = Failure{.step = Failure::Step::GetDeviceInfo,
                                 .reason = Failure::Reason::NoDeviceRecord};
    } else {
        result.failure = Resolve(*outInfo, *inInfo, result, setup);
    }
    return result;
}

// The clock counts in days, hence 86400: a difference of 0.0001 is 8.64 seconds.
double SecondsSince(double days) {
    return (platform::Now() - days) * 86400.0;
}

} // namespace

Result Run(const Endpoint& output, const Endpoint& input, const Setting& setting,
           const Waiting& waiting, const Progress& progress) {
    // Taken before the preparation, so the seconds cover checking, opening, recording and
    // analysis, and are set for a failed run too.
    const double started = platform::Now();
    StreamSetup setup;
    Result result = Prepared(output, input, setting, setup);
    if (!result.failure) {
        RunPair(setup, result, waiting, progress);
    }
    result.seconds = SecondsSince(started);
    return result;
}

bool StillAccepted(const Endpoint& output, const Endpoint& input, const Setting& setting) {
    StreamSetup setup;
    if (Prepared(output, input, setting, setup).failure) {
        return false;
    }
    // Each direction is asked on its own and no stream is opened. A yes therefore does not cover
    // running both in one stream, nor the buffer size and flags, which are not passed.
    return Pa_IsFormatSupported(&setup.input, nullptr, setup.rate) == paFormatIsSupported &&
           Pa_IsFormatSupported(nullptr, &setup.output, setup.rate) == paFormatIsSupported;
}

std::vector<Result> RunOutput(const Endpoint& output, const std::vector<Endpoint>& inputs,
                              const Setting& setting, const Waiting& waiting,
                              const Progress& progress) {
    const double started = platform::Now();
    std::vector<Result> results;
    // Results, setups and the session's tracks all follow the order of inputs, failed ones
    // included, so one index i fits all of them.
    std::vector<StreamSetup> setups(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Setting separate = setting;
        // Each input gets a stream of its own beside the single output stream, so the caller's
        // mode is overridden.
        separate.mode = Mode::Separate;
        results.push_back(Prepared(output, inputs[i], separate, setups[i]));
    }
    // One signal for all: the channels and the rate of the first input that can be run.
    const auto first =
        std::find_if(results.begin(), results.end(), [](const Result& r) { return !r.failure; });
    if (first == results.end()) {
        return results;
    }
    const SignalPlan plan = PlanFor(first->sampleRate, first->channels);
    Session session(plan, setting.format, inputs.size());
    Streams streams(session.shared);
    StreamSetup outputSetup = setups[static_cast<std::size_t>(first - results.begin())];
    if (const PaError error = streams.OpenOutput(outputSetup); error != paNoError) {
        for (Result& result : results) {
            Refused(result, Failure::Step::OpenStream, error);
        }
        return results;
    }
    std::vector<Track*> recording;
    for (std::size_t i = 0; i < results.size(); ++i) {
        Result& result = results[i];
        result.plan = plan;
        if (result.failure) {
            continue;
        }
        // The session's signal and tracks are laid out for one channel count and rate. If the
        // first usable input settled on 2 channels and this one on 1, it is refused here while the
        // others go on.
        if (result.channels != plan.channels || result.sampleRate != plan.sampleRate) {
            result.refused = true;
            result.failure = Failure{.step = Failure::Step::OpenStream,
                                     .reason = Failure::Reason::NotBesideTheOthers,
                                     .error = paInvalidChannelCount};
            continue;
        }
        if (const PaError error = streams.OpenInput(setups[i], *session.tracks[i]);
            error != paNoError) {
            Refused(result, Failure::Step::OpenStream, error);
            continue;
        }
        // Only inputs that opened are watched. A track without a stream would stay empty, never
        // reach its target, and hold up the rest until the time limit.
        recording.push_back(session.tracks[i].get());
        NoteLatencies(streams, *session.tracks[i], result);
    }
    if (const PaError error = streams.Start(); error != paNoError) {
        for (Result& result : results) {
            // An input that failed earlier keeps its own reason.
            if (!result.failure) {
                Refused(result, Failure::Step::StartStream, error);
            }
        }
        return results;
    }
    const bool interrupted =
        WaitForRecordings(session.shared, setting.format, recording, waiting, progress);
    streams.Close();
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i].failure) {
            results[i].interrupted = interrupted;
            Gather(session, *session.tracks[i], results[i]);
        }
        // Measured after this input's analysis, so a later result's time includes the analysis of
        // those before it.
        results[i].seconds = SecondsSince(started);
    }
    return results;
}

KeepAwake::KeepAwake(const Endpoint& input) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(input.device);
    // A device without a usable record or rate leaves stream_ null. No error is reported, and
    // WaitUntilAwake then returns at once.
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
    // The callback captures nothing, as the library takes a plain function pointer, so the counter
    // reaches it as user data. delivered_ must therefore stay in place until the stream is closed.
    if (Pa_OpenStream(&stream_, &parameters, nullptr, info->defaultSampleRate,
                      paFramesPerBufferUnspecified, paNoFlag, discard,
                      delivered_.get()) != paNoError) {
        // After a failed open there is no stream to close, whereas one that opened and did not
        // start still has to be closed.
        stream_ = nullptr;
    } else if (Pa_StartStream(stream_) != paNoError) {
        Close();
    }
}

void KeepAwake::WaitUntilAwake(int limitMs, const std::function<void()>& idle) const {
    // A few callbacks in a row: the first ones of a stream come at once, before the server.
    const long start = delivered_->load(std::memory_order_relaxed);
    // Waiting ends after eight callbacks with sound since the call, at the limit, or when the
    // stream is not running. A limit of 1000 ms allows 50 sleeps, and reaching it is not reported.
    for (int waited = 0; Running() && waited < limitMs; waited += kWaitStepMs) {
        if (delivered_->load(std::memory_order_relaxed) - start >= 8) {
            return;
        }
        platform::Sleep(kWaitStepMs);
        if (idle) {
            idle();
        }
    }
}

KeepAwake::~KeepAwake() {
    Close();
}

void KeepAwake::Close() {
    // Forgotten first: after a call that faults, the destructor must not call again.
    if (PaStream* const stream = std::exchange(stream_, nullptr)) {
        // Abort rather than stop, since what is still in the buffers is not wanted. As stream_ is
        // null by now, a second Close does nothing.
        Pa_AbortStream(stream);
        Pa_CloseStream(stream);
    }
}

Verdict VerdictOf(const Result& result) {
    if (result.failure) {
        return Verdict::Failed;
    }
    const bool heard = std::any_of(result.analysis.channels.begin(), result.analysis.channels.end(),
                                   [](const ChannelResult& channel) { return channel.received; });
    // Told apart before the routing is looked at: with no channel receiving, the outputs would be
    // listed as silent and the answer would be Findings.
    if (!heard) {
        return Verdict::NoSignal;
    }
    const Routing routing = RoutingOf(result.analysis, result.channels);
    // One entry in any of these lists is enough for Findings, so a single dropout on otherwise
    // perfect channels is reported too.
    const bool clean = routing.crossed.empty() && routing.silent.empty() && routing.mixed.empty() &&
                       routing.distorted.empty() && MergedGlitches(result.analysis).empty();
    return clean ? Verdict::SoundFlows : Verdict::Findings;
}

} // namespace loopback
