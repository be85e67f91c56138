#pragma once

// The loopback test's engine: plays the test signal on an output device and records an input
// device at once, at one setting, in one of three modes (one full-duplex callback stream, an
// input and an output callback stream, blocking reads and writes), then analyses the recording
// on the calling thread. The result is one record; the lines are one view of it.

#include "loopback/devices.h"
#include "loopback/result.h"
#include "loopback/settings.h"

#include <portaudio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace loopback {

// What a run found, worst first.
enum class Verdict { Failed, NoSignal, Findings, SoundFlows };

// How far the recording has come, from 0 to 1.
using Progress = std::function<void(double)>;

// What the caller does while a run waits for its recording, from the caller's own world (the
// engine knows no event loop and no interrupt button).
struct Waiting {
    // Runs at each step of the wait, some 20 ms apart: the caller's event loop, say.
    std::function<void()> idle;
    // Asked after each step; true ends the recording early, and the run is interrupted. It
    // answers a request to stop once, as an interrupt flag that is read and cleared: the
    // runs that follow are not stopped by it.
    std::function<bool()> stopRequested;
};

// Runs the test between two devices of the initialised library at `setting`. Waits on
// platform::Sleep as `waiting` says, telling `progress`.
Result Run(const Endpoint& output, const Endpoint& input, const Setting& setting = {},
           const Waiting& waiting = {}, const Progress& progress = {});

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
    // Waits, running `idle` at each step, until the server delivers sound to it (or at most
    // `limitMs`), so that the first run does not meet the server's wake-up halfway.
    void WaitUntilAwake(int limitMs, const std::function<void()>& idle = {}) const;
    void Close();

private:
    PaStream* stream_ = nullptr;
    std::unique_ptr<std::atomic<long>> delivered_ = std::make_unique<std::atomic<long>>(0);
};

// One output heard by every input at once (the scan): an output-only stream and an input-only
// stream per input. An input that cannot be opened beside the others gets its refusal, for a
// run of its own; results in the inputs' order.
std::vector<Result> RunOutput(const Endpoint& output, const std::vector<Endpoint>& inputs,
                              const Setting& setting = {}, const Waiting& waiting = {},
                              const Progress& progress = {});

// Whether the library still takes `setting` for the two devices, each direction on its own
// (Pa_IsFormatSupported): after a failure that is no refusal, it tells a setting's own failure
// from a sound server that went away.
bool StillAccepted(const Endpoint& output, const Endpoint& input, const Setting& setting);

Verdict VerdictOf(const Result& result);

} // namespace loopback
