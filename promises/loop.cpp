#include "promises/loop.h"

#include "loopback/analysis.h"
#include "loopback/signal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

namespace promises {
namespace {

using Sides = Stream::Sides;

// Silence (200 ms, for a loop that a patchbay connects once the ports exist), the burst, a short
// silence and a tone that goes on past any end: a loop needs the burst to tie the recording to
// the frames played. Without a loop, ten buffers of silence
// are enough to end a run by.
struct LoopSignal {
    loopback::SignalPlan plan;
    std::vector<float> samples;
    long burstAt = 0;
    long endAt = 0; // the frame by which the run is ended
};

LoopSignal SignalFor(double rate, bool looped) {
    LoopSignal signal;
    if (!looped) {
        signal.endAt = 10 * static_cast<long>(kFrames);
        return signal;
    }
    signal.plan = loopback::PlanFor(rate, 1);
    const std::vector<float> burst = loopback::Burst(signal.plan);
    signal.burstAt = std::lround(0.2 * rate);
    const long toneAt = signal.burstAt + static_cast<long>(burst.size()) + std::lround(0.05 * rate);
    signal.endAt = toneAt + std::lround(0.4 * rate);
    signal.samples.assign(static_cast<std::size_t>(signal.endAt + std::lround(2.0 * rate)), 0.0f);
    std::copy(burst.begin(), burst.end(), signal.samples.begin() + signal.burstAt);
    const double step = 2.0 * std::numbers::pi * signal.plan.ToneHz(0) / rate;
    for (auto n = static_cast<std::size_t>(toneAt); n < signal.samples.size(); ++n) {
        signal.samples[n] =
            static_cast<float>(signal.plan.amplitude * std::sin(step * static_cast<double>(n)));
    }
    return signal;
}

// A blocking output given the signal up to `until`, written only as far as there is room so
// that no write waits; stops trying after `limitMs`. The frames written.
long WriteSignal(const Stream& output, const LoopSignal& signal, long until, int limitMs) {
    const auto channels = static_cast<std::size_t>(output.Channels());
    std::vector<float> buffer(kFrames * channels);
    long written = 0;
    // The most room seen is the host's whole queue; keeping less than 150 ms in it, as a player
    // does, leaves a stop something to play out and the burst its place early in the run.
    long most = 0;
    const long ahead = std::lround(0.15 * output.Rate());
    const double start = WallSeconds();
    while (written < until && (WallSeconds() - start) * 1000.0 < limitMs) {
        const long room = Pa_GetStreamWriteAvailable(output.Get());
        Must(Call::WriteStream, room < 0 ? static_cast<PaError>(room) : paNoError, Verdict::Broken);
        most = std::max(most, room);
        const long count =
            std::min({room, ahead - (most - room), until - written, static_cast<long>(kFrames)});
        if (count <= 0) {
            Wait(5);
            continue;
        }
        for (long n = 0; n < count; ++n) {
            const auto frame = static_cast<std::size_t>(written + n);
            const float value = frame < signal.samples.size() ? signal.samples[frame] : 0.0f;
            std::fill_n(buffer.begin() + static_cast<long>(static_cast<std::size_t>(n) * channels),
                        channels, value);
        }
        const PaError error =
            Pa_WriteStream(output.Get(), buffer.data(), static_cast<unsigned long>(count));
        // A write may find the host ran dry meanwhile: flagged, not failed.
        Must(Call::WriteStream, error == paOutputUnderflowed ? paNoError : error, Verdict::Broken);
        written += count;
    }
    return written;
}

// A time stamp of the buffer that holds `frame`, moved from the buffer's first frame to it where
// `rate` is given; 0 when the library gave none.
double StampAt(const CallbackRecord& record, long frame, PaTime PaStreamCallbackTimeInfo::*stamp,
               double rate = 0.0) {
    for (long i = 0; i < record.Calls(); ++i) {
        const CallbackRecord::Entry& entry = record.entries[static_cast<std::size_t>(i)];
        if (frame >= entry.start && frame < entry.start + static_cast<long>(entry.frames)) {
            const PaTime given = entry.time.*stamp;
            const double into = rate > 0.0 ? static_cast<double>(frame - entry.start) / rate : 0.0;
            return given == 0.0 ? 0.0 : given + into;
        }
    }
    return 0.0;
}

// Where the burst and the tone's end were heard, and the burst's time stamps on both sides.
void Listen(LoopRun& run, const LoopSignal& signal, const std::vector<float>& recording,
            const CallbackRecord& played, const CallbackRecord& recorded) {
    const long frames = std::min(recorded.frames.load(), static_cast<long>(recording.size()));
    const std::optional<long> burst = loopback::FindBurst(
        recording.data(), 0, static_cast<std::size_t>(std::max(frames, 0L)), 1, signal.plan);
    if (!burst) {
        return;
    }
    run.heard = true;
    run.burstHeardAt = *burst;
    run.heardUntil = *burst;
    for (long n = frames - 1; n >= *burst + signal.plan.burstFrames; --n) {
        if (std::fabs(recording[static_cast<std::size_t>(n)]) >= recorded.loudLevel) {
            run.heardUntil = n + 1;
            break;
        }
    }
    run.burstDacTime =
        StampAt(played, run.burstAt, &PaStreamCallbackTimeInfo::outputBufferDacTime, run.rate);
    run.burstAdcTime =
        StampAt(recorded, *burst, &PaStreamCallbackTimeInfo::inputBufferAdcTime, run.rate);
    run.burstDeliveredTime = StampAt(recorded, *burst, &PaStreamCallbackTimeInfo::currentTime);
}

// Ends a run from this thread: the frames given and recorded then, and how long the call took.
void EndByCall(LoopRun& run, Stream& output, LoopEnd end, const std::atomic<long>& given,
               const CallbackRecord& recorded) {
    run.writtenAtEnd = given;
    run.recordedAtEnd = recorded.frames;
    const double start = WallSeconds();
    if (end == LoopEnd::Abort) {
        output.Abort();
    } else {
        output.Stop();
    }
    run.endSeconds = WallSeconds() - start;
}

// The callback ended the run: the frames then, and how long the stream stayed active after.
void EndedByCallback(LoopRun& run, const Stream& output, const CallbackRecord& played,
                     int limitMs) {
    if (WaitFor([&played] { return played.ended.load(); }, limitMs) < 0.0) {
        return;
    }
    run.writtenAtEnd = played.framesAtEnd;
    run.recordedAtEnd = played.partnerAtEnd;
    run.endSeconds = WaitFor([&output] { return Pa_IsStreamActive(output.Get()) == 0; }, limitMs);
}

// How far `of`'s clock is ahead of `than`'s, read between two readings of the latter.
double ClockAhead(const Stream& of, const Stream& than) {
    const double before = Pa_GetStreamTime(than.Get());
    const double time = Pa_GetStreamTime(of.Get());
    const double after = Pa_GetStreamTime(than.Get());
    const double ahead = time - (before + after) / 2.0;
    return std::isfinite(ahead) ? ahead : 0.0;
}

} // namespace

LoopRun RunLoop(const Target& target, LoopEnd end) {
    const bool looped = target.loop && target.input != paNoDevice;
    const bool blocking = end == LoopEnd::BlockingStop;
    CallbackRecord played;
    CallbackRecord recorded;
    Stream output(target, Sides::Output, kFrames, paNoFlag, blocking ? nullptr : &played);
    LoopRun run;
    run.rate = output.Rate();
    run.buffer = static_cast<long>(kFrames);
    run.outputLatency = output.OutputLatency();
    const LoopSignal signal = SignalFor(run.rate, looped);
    std::vector<float> recording;
    std::optional<Stream> input;
    if (looped) {
        // At the output's rate, so that a frame on one side is a frame on the other.
        input.emplace(target, Sides::Input, kFrames, paNoFlag, &recorded, run.rate);
        run.inputLatency = input->InputLatency();
        recording.assign(static_cast<std::size_t>(signal.samples.size()), 0.0f);
        recorded.recording = recording.data();
        recorded.recordingFrames = static_cast<long>(recording.size());
        input->Start();
    }
    played.signal = signal.samples.data();
    played.signalFrames = static_cast<long>(signal.samples.size());
    // Silence until the stream flows.
    played.signalStart = std::numeric_limits<long>::max();
    played.partner = &recorded.frames;
    const int limitMs =
        2000 + static_cast<int>(1000.0 * (run.Seconds(signal.endAt) + run.outputLatency));
    std::atomic<long> written{0};
    if (blocking) {
        // The writes need no pace, the recording does.
        if (input) {
            input->WaitForPace(recorded);
        }
        output.Start();
        run.burstAt = signal.burstAt;
        written = WriteSignal(output, signal, signal.endAt, limitMs);
        EndByCall(run, output, end, written, recorded);
    } else {
        // The signal from a little after the stream flows, so that its time stamps tell the
        // burst's time as they tell any other buffer's.
        output.Start();
        if (looped) {
            output.WaitForPace(played);
            input->WaitForPace(recorded);
            run.inputClockAhead = ClockAhead(*input, output);
        }
        played.signalStart = played.frames + static_cast<long>(kFrames);
        run.burstAt = played.signalStart + signal.burstAt;
        const long endAt = played.signalStart + signal.endAt;
        if (end == LoopEnd::Stop || end == LoopEnd::Abort) {
            WaitFor([&played, endAt] { return played.frames >= endAt; }, limitMs);
            EndByCall(run, output, end, played.frames, recorded);
        } else {
            played.endResult = end == LoopEnd::Complete ? paComplete : paAbort;
            played.endAtFrame = endAt;
            EndedByCallback(run, output, played, limitMs);
        }
    }
    run.written = blocking ? written.load() : played.frames.load();
    // The finished callback may come a little after the end, and the loop's input hears what
    // was played until it has been quiet for 150 ms (the loop may take longer than the streams
    // report), for 2 s at most.
    Wait(50 + static_cast<int>(1000.0 * (run.outputLatency + run.inputLatency)));
    if (input) {
        const long quiet = std::lround(0.15 * run.rate);
        WaitFor([&recorded, quiet] { return recorded.frames - recorded.lastLoud >= quiet; }, 2000);
    }
    run.finished = played.finished;
    if (input) {
        input->Stop();
        Listen(run, signal, recording, played, recorded);
    }
    return run;
}

} // namespace promises
