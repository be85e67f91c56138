#pragma once

// The loop's run for the promises that listen to what was played: the output plays a burst,
// then a steady tone, until the run is ended one way or another; the input, when it is a loop of
// the output, records it all and a while after. The burst ties the output's frames to the
// recording's, so that the end of the tone heard says how much of what was written was played.
// Internal to the room.

#include "promises/harness.h"
#include "promises/promises.h"

namespace promises {

// How a run ends: the program stops or aborts the stream, its callback answers paComplete or
// paAbort, or a blocking stream's writer stops it.
enum class LoopEnd { Stop, Abort, Complete, CallbackAbort, BlockingStop };

struct LoopRun {
    double rate = 0.0;
    long buffer = 0;            // frames of a buffer
    double outputLatency = 0.0; // as the stream reports it, seconds
    double inputLatency = 0.0;
    double endSeconds = -1.0; // the stop's or abort's call, or until inactive after the
                              // callback's answer; negative: not inactive within its limit
    int finished = 0;         // finished callbacks
    long written = 0;         // frames the output was given in the whole run
    long writtenAtEnd = 0;    // ... when the run was ended
    // With a loop: whether the burst was heard, where, and the frames heard of the tone.
    bool heard = false;
    long burstAt = 0;       // output frame
    long burstHeardAt = 0;  // recording frame
    long recordedAtEnd = 0; // recording frames when the run was ended
    long heardUntil = 0;    // recording frame after the last one the tone was heard in
    // The burst's first sample by the output's outputBufferDacTime and the input's
    // inputBufferAdcTime (0 when the library gave none), seconds.
    double burstDacTime = 0.0;
    double burstAdcTime = 0.0;
    // The currentTime of the input callback that was handed the burst: when it reached the
    // program, which no time stamp can be earlier than.
    double burstDeliveredTime = 0.0;
    // How far the input's clock is ahead of the output's: each stream's time stamps are on its
    // own stream's clock, and JACK's host API counts each from the stream's open.
    double inputClockAhead = 0.0;

    // Frames written that were never heard.
    long Missing() const { return written - (burstAt + heardUntil - burstHeardAt); }
    // Frames written that had not been heard yet when the run was ended.
    long QueuedAtEnd() const { return writtenAtEnd - (burstAt + recordedAtEnd - burstHeardAt); }
    double Seconds(long frames) const {
        return rate > 0.0 ? static_cast<double>(frames) / rate : 0.0;
    }
};

// One run on the target; listens when the target is a loop. Throws CallFailed as the harness
// does.
LoopRun RunLoop(const Target& target, LoopEnd end);

} // namespace promises
