#pragma once

// The loopback test: plays the test signal on an output device and records an input device at
// the same time (one full-duplex stream where the host API allows it, else two), then analyses
// the recording on the calling thread. The result is one record; the lines are one view of it.

#include "loopback/analysis.h"
#include "loopback/devices.h"

#include <portaudio.h>

#include <functional>
#include <string>
#include <vector>

namespace loopback {

// How often the callbacks were handed each status flag.
struct CallbackFlags {
    long inputUnderflow = 0;
    long inputOverflow = 0;
    long outputUnderflow = 0;
    long outputOverflow = 0;
    long primingOutput = 0;
};

struct Result {
    Endpoint output;
    Endpoint input;
    double sampleRate = 0.0;
    // The call that failed and the library's text, e.g. "Pa_OpenStream:\tInvalid device";
    // empty when the streams ran.
    std::string failure;
    bool interrupted = false;
    bool streamInfo = false;            // whether the library reported the latencies below
    double reportedInputLatency = 0.0;  // seconds
    double reportedOutputLatency = 0.0; // seconds
    int inputChannels = 0;
    long callbackFrames = 0; // frames of the first callback, the stream's buffer size
    SignalPlan plan;
    std::vector<float> recording; // interleaved, as far as it was recorded
    Analysis analysis;
    CallbackFlags flags;
};

enum class Verdict { SoundFlows, NoSignal, Glitches, Failed };

// How far the recording has come, from 0 to 1.
using Progress = std::function<void(double)>;

// Runs the test between two devices of the initialised library. Waits on platform::Sleep and
// lets the event loop run meanwhile, telling `progress`; StreamTestInterrupted ends the
// recording early.
Result Run(const Endpoint& output, const Endpoint& input, const Progress& progress = {});

Verdict VerdictOf(const Result& result);

// The result as the probes' lines, the heading first and the verdict last.
std::vector<std::string> Lines(const Result& result);

// The verdict with the measured latency and the loudest channel's level, for one line of a scan:
// "Sound flows, 35.1 ms, -6.0 dBFS".
std::string Summary(const Result& result);

} // namespace loopback
