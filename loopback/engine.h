#pragma once

// The loopback test's engine: plays the test signal on an output device and records an input
// device at once, at one setting, in one of three modes (one full-duplex callback stream, an
// input and an output callback stream, blocking reads and writes), then analyses the recording
// on the calling thread. The result is one record; the lines are one view of it.

#include "loopback/analysis.h"
#include "loopback/devices.h"
#include "loopback/settings.h"

#include <portaudio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace loopback {

// How often the callbacks were handed each status flag (or blocking calls answered an
// underflow or overflow).
struct CallbackFlags {
    long inputUnderflow = 0;
    long inputOverflow = 0;
    long outputUnderflow = 0;
    long outputOverflow = 0;
    long primingOutput = 0;
    long Total() const {
        return inputUnderflow + inputOverflow + outputUnderflow + outputOverflow + primingOutput;
    }
};

struct Result {
    Endpoint output;
    Endpoint input;
    Setting setting;                // as asked
    double sampleRate = 0.0;        // as run
    int channels = 0;               // on both sides
    Mode mode = Mode::Duplex;       // as run
    bool fullDuplexRefused = false; // the mode fell back to two streams
    PaTime inputLatencyAsked = 0.0;
    PaTime outputLatencyAsked = 0.0;
    // The call that failed and the library's text, e.g. "Pa_OpenStream:\tInvalid device";
    // empty when the streams ran.
    std::string failure;
    PaError error = paNoError; // the library's answer behind `failure`
    // The library refused the setting (its rate, format, channels, flags or buffer size) when
    // the streams were opened: not a failure in the matrix.
    bool refused = false;
    bool interrupted = false;
    bool streamInfo = false;            // whether the library reported the latencies below
    double reportedInputLatency = 0.0;  // seconds
    double reportedOutputLatency = 0.0; // seconds
    long callbackFrames = 0;            // frames of the first callback, the stream's buffer size
    SignalPlan plan;
    long toneStart = 0;           // played frame where the tones started
    std::vector<float> recording; // interleaved, as far as it was recorded
    Analysis analysis;
    CallbackFlags flags;
    double seconds = 0.0; // the run's time, streams included
};

// What a run found, worst first.
enum class Verdict { Failed, NoSignal, Findings, SoundFlows };

// How far the recording has come, from 0 to 1.
using Progress = std::function<void(double)>;

// Runs the test between two devices of the initialised library at `setting`. Waits on
// platform::Sleep and lets the event loop run meanwhile, telling `progress`;
// StreamTestInterrupted ends the recording early.
Result Run(const Endpoint& output, const Endpoint& input, const Setting& setting = {},
           const Progress& progress = {});

// An input-only stream that records and discards while a session of runs goes on: some sound
// servers wake an idle sink only every few seconds (PulseAudio's null sink: every 2 s), and a
// stream that stays connected spares every run that wait. Opening is best effort.
class KeepAwake {
public:
    explicit KeepAwake(const Endpoint& input);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;
    bool Running() const { return stream_ != nullptr; }
    // Waits, with the event loop running, until the server delivers sound to it (or at most
    // `limitMs`), so that the first run does not meet the server's wake-up halfway.
    void WaitUntilAwake(int limitMs) const;
    void Close();

private:
    PaStream* stream_ = nullptr;
    std::unique_ptr<std::atomic<long>> delivered_ = std::make_unique<std::atomic<long>>(0);
};

// One output heard by every input at once (the scan): an output-only stream and an input-only
// stream per input. An input that cannot be opened beside the others gets its refusal, for a
// run of its own; results in the inputs' order.
std::vector<Result> RunOutput(const Endpoint& output, const std::vector<Endpoint>& inputs,
                              const Setting& setting = {}, const Progress& progress = {});

// Whether the library still takes `setting` for the two devices, each direction on its own
// (Pa_IsFormatSupported): after a failure that is no refusal, it tells a setting's own failure
// from a sound server that went away.
bool StillAccepted(const Endpoint& output, const Endpoint& input, const Setting& setting);

Verdict VerdictOf(const Result& result);
// "Sound flows", "No signal received", "Channels crossed; Glitches found: 2", ...
std::string VerdictText(const Result& result);

// The result as lines, the heading first and the verdict last.
std::vector<std::string> Lines(const Result& result);

// The verdict with the measured latency and the loudest channel's level, for one line of a scan:
// "Sound flows, 35.1 ms, -6.0 dBFS".
std::string Summary(const Result& result);

} // namespace loopback
