#include "loopback/streams.h"

#include "diagnostics/probesupport.h"
#include "loopback/settings.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace loopback {
namespace {

// Blocking reads and writes go in pieces of this many frames when the setting leaves it open.
constexpr unsigned long kBlockingFrames = 256;

using Counter = std::atomic<long> FlagCounters::*;

constexpr struct {
    PaStreamCallbackFlags flag;
    Counter counter;
} kCounted[] = {
    {paInputUnderflow, &FlagCounters::inputUnderflow},
    {paInputOverflow, &FlagCounters::inputOverflow},
    {paOutputUnderflow, &FlagCounters::outputUnderflow},
    {paOutputOverflow, &FlagCounters::outputOverflow},
    {paPrimingOutput, &FlagCounters::primingOutput},
};

void Play(Shared& shared, int channels, unsigned char* out, unsigned long frames) {
    const long start = shared.played.load(std::memory_order_relaxed);
    long toneStart = shared.toneStart.load(std::memory_order_relaxed);
    if (toneStart < 0 && shared.toneRequested.load(std::memory_order_acquire)) {
        toneStart = shared.plan.ToneStartAt(start);
        shared.toneStart.store(toneStart, std::memory_order_release);
    }
    const auto size = static_cast<std::size_t>(shared.bytesPerSample);
    const auto frameBytes = size * static_cast<std::size_t>(channels);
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
        for (int c = 0; c < channels; ++c) {
            std::memcpy(out + static_cast<std::size_t>(c) * size, sample, size);
        }
    }
    shared.played.store(start + static_cast<long>(frames), std::memory_order_relaxed);
}

void Record(Track& track, int bytesPerSample, const unsigned char* in, unsigned long frames) {
    const long start = track.recorded.load(std::memory_order_relaxed);
    const long count = std::min(static_cast<long>(frames), track.capacity - start);
    if (count > 0) {
        const auto frameBytes =
            static_cast<std::size_t>(bytesPerSample) * static_cast<std::size_t>(track.channels);
        std::memcpy(track.bytes.data() + static_cast<std::size_t>(start) * frameBytes, in,
                    static_cast<std::size_t>(count) * frameBytes);
        track.recorded.store(start + count, std::memory_order_release);
    }
}

void Count(FlagCounters& flags, std::atomic<long>& firstFrames, PaStreamCallbackFlags status,
           unsigned long frames) {
    long none = 0;
    firstFrames.compare_exchange_strong(none, static_cast<long>(frames), std::memory_order_relaxed);
    for (const auto& counted : kCounted) {
        if ((status & counted.flag) != 0) {
            (flags.*counted.counter).fetch_add(1, std::memory_order_relaxed);
        }
    }
}

// Only copies and counts: no allocation, no lock, no log.
int Callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags status, void* user) {
    const Link& link = *static_cast<const Link*>(user);
    if (link.track != nullptr) {
        Count(link.track->flags, link.track->callbackFrames, status, frames);
    } else {
        Count(link.shared->flags, link.shared->callbackFrames, status, frames);
    }
    if (output != nullptr) {
        Play(*link.shared, link.shared->plan.channels, static_cast<unsigned char*>(output), frames);
    }
    if (input != nullptr && link.track != nullptr) {
        Record(*link.track, link.shared->bytesPerSample, static_cast<const unsigned char*>(input),
               frames);
        return link.track->recorded.load(std::memory_order_acquire) >= link.track->capacity
                   ? paComplete
                   : paContinue;
    }
    return paContinue;
}

} // namespace

CallbackFlags FlagCounters::Counts() const {
    const auto count = [](const std::atomic<long>& counter) {
        return counter.load(std::memory_order_relaxed);
    };
    return {.inputUnderflow = count(inputUnderflow),
            .inputOverflow = count(inputOverflow),
            .outputUnderflow = count(outputUnderflow),
            .outputOverflow = count(outputOverflow),
            .primingOutput = count(primingOutput)};
}

Failure LibraryFailure(Failure::Step step, PaError error) {
    return {
        .step = step, .error = error, .libraryText = patests::LibraryText(Pa_GetErrorText(error))};
}

PaError Streams::Open(const PaStreamParameters* in, const PaStreamParameters* out, Link link) {
    Opened opened;
    opened.link = std::make_unique<Link>(link);
    const PaError error = Pa_OpenStream(&opened.stream, in, out, setup_.rate, setup_.frames,
                                        setup_.flags, setup_.blocking ? nullptr : Callback,
                                        setup_.blocking ? nullptr : opened.link.get());
    if (error != paNoError || opened.stream == nullptr) {
        return error != paNoError ? error : paInternalError;
    }
    opened_.push_back(std::move(opened));
    return paNoError;
}

PaError Streams::OpenPair(const StreamSetup& setup, Track& track, std::optional<Mode> mode,
                          Mode& opened, bool& duplexRefused) {
    setup_ = setup;
    if (mode == Mode::Separate) {
        opened = Mode::Separate;
        const PaError error = OpenOutput(setup);
        return error != paNoError ? error : OpenInput(setup, track);
    }
    opened = mode.value_or(Mode::Duplex);
    const PaError duplex = Open(&setup.input, &setup.output, {&shared_, &track});
    if (duplex == paNoError || mode.has_value()) {
        return duplex;
    }
    // Two streams where full duplex is what the host API refuses; a setting that neither takes
    // stays the duplex stream's refusal.
    if (OpenOutput(setup) == paNoError && OpenInput(setup, track) == paNoError) {
        opened = Mode::Separate;
        duplexRefused = true;
        return paNoError;
    }
    Close();
    shared_.stop.store(false, std::memory_order_relaxed);
    return duplex;
}

PaError Streams::OpenOutput(const StreamSetup& setup) {
    setup_ = setup;
    return Open(nullptr, &setup.output, {&shared_, nullptr});
}

PaError Streams::OpenInput(const StreamSetup& setup, Track& track) {
    setup_ = setup;
    return Open(&setup.input, nullptr, {&shared_, &track});
}

PaError Streams::Start() {
    std::vector<PaStream*> order;
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
        order.push_back(it->stream);
    }
    // Ready before the streams start, so that its first read does not wait for a new thread
    // while the input fills and the output plays silence.
    if (setup_.blocking) {
        worker_ = std::thread([this] { WriteAndRead(); });
    }
    PaError error = paNoError;
    for (PaStream* stream : order) {
        if (error = Pa_StartStream(stream); error != paNoError) {
            shared_.stop.store(true, std::memory_order_relaxed);
            break;
        }
        started_.push_back(stream);
    }
    go_.store(true, std::memory_order_release);
    go_.notify_all();
    return error;
}

bool Streams::Latencies(const Track& track, double& input, double& output) const {
    const PaStreamInfo* in = nullptr;
    const PaStreamInfo* out = nullptr;
    for (const Opened& opened : opened_) {
        if (opened.link->track == &track) {
            in = Pa_GetStreamInfo(opened.stream);
        }
        if (opened.link->track == nullptr || opened.link->track == &track) {
            out = out != nullptr ? out : Pa_GetStreamInfo(opened.stream);
        }
    }
    if (in == nullptr || out == nullptr) {
        return false;
    }
    input = in->inputLatency;
    output = out->outputLatency;
    return true;
}

void Streams::Close() {
    // Set while the library is called below: a call that faults leaves by an exception, and the
    // destructor that then runs only waits for the worker, calling the library no more.
    const bool faulted = std::exchange(closing_, true);
    shared_.stop.store(true, std::memory_order_relaxed);
    if (worker_.joinable()) {
        // The worker ends after its current read, a piece's time; the wait sleeps, so that a
        // clock that moves only by sleeping (the tests') moves too. A stream that no longer
        // delivers is aborted under it, which ends the read.
        constexpr int kStepMs = 5;
        for (int waited = 0; !workerDone_.load(std::memory_order_acquire) && waited < 2000;
             waited += kStepMs) {
            platform::Sleep(kStepMs);
        }
        if (!workerDone_.load(std::memory_order_acquire) && !faulted) {
            for (PaStream* stream : started_) {
                Pa_AbortStream(stream);
            }
        }
        worker_.join();
        if (workerError_ != paNoError) {
            workerFailure_ = LibraryFailure(workerStep_, workerError_);
        }
    }
    if (!faulted) {
        for (PaStream* stream : started_) {
            Pa_AbortStream(stream);
        }
        for (const Opened& opened : opened_) {
            Pa_CloseStream(opened.stream);
        }
    }
    started_.clear();
    opened_.clear();
    closing_ = false;
}

// The blocking mode's stand-in for the callback, as PortAudio's own loopback QA does it: read a
// piece, then write what the output has room for, up to two pieces, so that the output stays
// full at the pace of the input; until told to stop, the recording is full, or the library
// answers an error.
void Streams::WriteAndRead() {
    struct Done {
        std::atomic<bool>& done;
        ~Done() { done.store(true, std::memory_order_release); }
    } done{workerDone_};
    PaStream* output = opened_.front().stream;
    PaStream* input = opened_.back().stream;
    Track& track = *opened_.back().link->track;
    const unsigned long frames = setup_.frames != 0 ? setup_.frames : kBlockingFrames;
    const auto sample = static_cast<std::size_t>(shared_.bytesPerSample);
    std::vector<unsigned char> out(2 * frames * sample *
                                   static_cast<std::size_t>(shared_.plan.channels));
    std::vector<unsigned char> in(frames * sample * static_cast<std::size_t>(track.channels));
    track.callbackFrames.store(static_cast<long>(frames), std::memory_order_relaxed);
    go_.wait(false, std::memory_order_acquire);
    while (!shared_.stop.load(std::memory_order_relaxed) &&
           track.recorded.load(std::memory_order_relaxed) < track.capacity) {
        if (!Blocking(Failure::Step::ReadStream, Pa_ReadStream(input, in.data(), frames),
                      paInputOverflowed, &FlagCounters::inputOverflow)) {
            return;
        }
        Record(track, shared_.bytesPerSample, in.data(), frames);
        const signed long room = Pa_GetStreamWriteAvailable(output);
        if (room < 0) {
            Blocking(Failure::Step::GetStreamWriteAvailable, static_cast<PaError>(room), paNoError,
                     nullptr);
            return;
        }
        const auto writing = std::min(static_cast<unsigned long>(room), 2 * frames);
        if (writing == 0) {
            continue;
        }
        Play(shared_, shared_.plan.channels, out.data(), writing);
        if (!Blocking(Failure::Step::WriteStream, Pa_WriteStream(output, out.data(), writing),
                      paOutputUnderflowed, &FlagCounters::outputUnderflow)) {
            return;
        }
    }
}

// Counts an underflow or overflow as a callback's flag would be; false on another error.
bool Streams::Blocking(Failure::Step step, PaError error, PaError counted, Counter flag) {
    Track& track = *opened_.back().link->track;
    if (error == counted && counted != paNoError) {
        (track.flags.*flag).fetch_add(1, std::memory_order_relaxed);
    } else if (error != paNoError && shared_.stop.load(std::memory_order_relaxed)) {
        // The stream was aborted under a read that took too long to end: the run was over.
        return false;
    } else if (error != paNoError) {
        workerStep_ = step;
        workerError_ = error;
        return false;
    }
    return true;
}

} // namespace loopback
