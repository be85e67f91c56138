#pragma once

// What one run of the loopback test found, as a record: its setting as run, the streams'
// figures, the recording and its analysis, or the step that failed. The lines, the window's
// table and the JSON are views of it (loopback/lines.h makes every text).

#include "loopback/analysis.h"
#include "loopback/devices.h"
#include "loopback/settings.h"
#include "loopback/signal.h"

#include <portaudio.h>

#include <optional>
#include <string>
#include <vector>

namespace loopback {

// A step of a run that failed.
struct Failure {
    // The library call that failed, or the check of ours before the streams.
    enum class Step {
        SampleRate, // the rate to run is no plain number from 1000 to 1000000 Hz
        Channels,   // the devices have no channel in common
        GetDeviceInfo,
        OpenStream,
        StartStream,
        ReadStream,
        WriteStream,
        GetStreamWriteAvailable,
    };
    // Why it failed: the library's error, or a reason of ours where no error code says it.
    enum class Reason {
        LibraryError,       // `error`, in the library's words `libraryText`
        RateOutOfRange,     // `rate`
        NoChannels,         // the devices have no channels to test
        NoDeviceRecord,     // Pa_GetDeviceInfo answered null
        NotBesideTheOthers, // a scan's input whose channels or rate differ from the signal's
    };
    Step step = Step::OpenStream;
    Reason reason = Reason::LibraryError;
    PaError error = paNoError;
    // Pa_GetErrorText's answer for `error`, asked when the call failed: an answer of the
    // library, kept as its device names are.
    std::string libraryText{};
    double rate = 0.0; // for RateOutOfRange

    bool operator==(const Failure&) const = default;
};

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
    friend CallbackFlags operator+(const CallbackFlags& a, const CallbackFlags& b) {
        return {.inputUnderflow = a.inputUnderflow + b.inputUnderflow,
                .inputOverflow = a.inputOverflow + b.inputOverflow,
                .outputUnderflow = a.outputUnderflow + b.outputUnderflow,
                .outputOverflow = a.outputOverflow + b.outputOverflow,
                .primingOutput = a.primingOutput + b.primingOutput};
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
    // The step that failed; none when the streams ran.
    std::optional<Failure> failure;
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

} // namespace loopback
