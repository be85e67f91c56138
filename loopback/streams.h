#pragma once

// The loopback engine's streams: what the callbacks share with the thread that started them,
// the callbacks themselves, and the streams of one run in its mode (one full-duplex stream, an
// output and input streams, blocking I/O with a worker thread). Internal to the engine.

#include "loopback/result.h"
#include "loopback/signal.h"

#include <portaudio.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace loopback {

// A stream's count of each status flag its callbacks were handed (or of the underflows and
// overflows its blocking calls answered): written by the callbacks, read once they have ended.
struct FlagCounters {
    std::atomic<long> inputUnderflow{0};
    std::atomic<long> inputOverflow{0};
    std::atomic<long> outputUnderflow{0};
    std::atomic<long> outputOverflow{0};
    std::atomic<long> primingOutput{0};
    CallbackFlags Counts() const;
};

// One input's recording: allocated before the start, then written only by its callback.
struct Track {
    Track(long capacityFrames, int channelCount, int bytesPerSample)
        : bytes(static_cast<std::size_t>(capacityFrames) * static_cast<std::size_t>(channelCount) *
                static_cast<std::size_t>(bytesPerSample)),
          capacity(capacityFrames), channels(channelCount) {}
    std::vector<unsigned char> bytes;
    long capacity; // frames
    int channels;
    std::atomic<long> recorded{0};
    std::atomic<long> callbackFrames{0};
    FlagCounters flags;
};

// The output's side, which every callback of a run shares.
struct Shared {
    SignalPlan plan;
    int bytesPerSample = 4;
    const unsigned char* burst = nullptr; // mono, in the stream's format
    const unsigned char* tones = nullptr; // interleaved, in the stream's format
    const unsigned char* zero = nullptr;  // one sample of silence
    std::atomic<bool> toneRequested{false};
    std::atomic<long> toneStart{-1};
    std::atomic<long> played{0};
    std::atomic<long> callbackFrames{0};
    FlagCounters flags;            // of an output-only stream
    std::atomic<bool> stop{false}; // for the blocking worker
};

// A stream's view: the run's shared side (it plays when it has an output) and the recording it
// makes when it has an input.
struct Link {
    Shared* shared = nullptr;
    Track* track = nullptr; // null for an output-only stream
};

// What one run's streams are opened with.
struct StreamSetup {
    PaStreamParameters input{};
    PaStreamParameters output{};
    double rate = 0.0;
    unsigned long frames = paFramesPerBufferUnspecified;
    PaStreamFlags flags = paNoFlag;
    bool blocking = false;
};

// The streams of one run; closed (aborted first, the worker joined) when it goes.
class Streams {
public:
    explicit Streams(Shared& shared) : shared_(shared) {}
    ~Streams() { Close(); }
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;

    // One output and one input; `mode` none: full duplex, two streams where it is refused.
    // Tells which mode runs.
    PaError OpenPair(const StreamSetup& setup, Track& track, std::optional<Mode> mode, Mode& opened,
                     bool& duplexRefused);
    // Callback streams one by one: an output-only stream, and input-only streams that record
    // into their tracks; each open answers for itself.
    PaError OpenOutput(const StreamSetup& setup);
    PaError OpenInput(const StreamSetup& setup, Track& track);

    // Inputs first, so that nothing played is missed by a recording not yet running.
    PaError Start();
    // The input's latency from the stream that records `track`, the output's from the one that
    // plays.
    bool Latencies(const Track& track, double& input, double& output) const;
    // The blocking worker's failed call once it has ended (after Close); none when it ended
    // without one.
    const std::optional<Failure>& WorkerFailure() const { return workerFailure_; }
    void Close();

private:
    struct Opened {
        PaStream* stream = nullptr;
        std::unique_ptr<Link> link;
    };
    PaError Open(const PaStreamParameters* in, const PaStreamParameters* out, Link link);
    void WriteAndRead();
    bool Blocking(Failure::Step step, PaError error, PaError counted,
                  std::atomic<long> FlagCounters::*flag);

    Shared& shared_;
    StreamSetup setup_;
    std::vector<Opened> opened_; // the output's (or the duplex) stream first when there is one
    std::vector<PaStream*> started_;
    std::thread worker_;
    std::atomic<bool> workerDone_{false};
    bool closing_ = false;        // a Close that a fault left
    std::atomic<bool> go_{false}; // the streams have started, or failed to
    Failure::Step workerStep_ = Failure::Step::ReadStream;
    PaError workerError_ = paNoError;
    std::optional<Failure> workerFailure_;
};

// A library call's failure, with the library's text for its error asked now.
Failure LibraryFailure(Failure::Step step, PaError error);

} // namespace loopback
