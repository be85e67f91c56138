// The promises' checks: each runs its own stream through the harness and judges what it saw
// against the threshold its table row states.

#include "loopback/devices.h"
#include "loopback/engine.h"
#include "loopback/lines.h"
#include "platform/realtime.h"
#include "promises/harness.h"
#include "promises/loop.h"
#include "promises/promises.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace promises {
namespace {

using Sides = Stream::Sides;

// Keeps trailing zeros, so Fixed(1.2, 3) gives 1.200. snprintf cuts whatever goes beyond 63
// characters.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// For checks that could measure something, which end as kept or broken. Untested outcomes are
// built directly, since they have nothing to judge and no number to give.
Outcome Judged(bool kept, std::string figure, std::vector<Number> numbers) {
    return {kept ? Verdict::Kept : Verdict::Broken, std::move(figure), std::move(numbers), {}, {}};
}

// Untested rather than broken: without an input device the promise was never put to the test.
Outcome NoInput() {
    return {Verdict::Untested, "needs an input device: give one after the output", {}, {}, {}};
}

// Worded to stand after a verb in the figures: 0 gives "0 times", 1 gives "once", 3 gives "3
// times".
std::string Times(int count) {
    return count == 1 ? "once" : std::to_string(count) + " times";
}

// A callback stream that runs for `milliseconds`, then stops; timed from when its callbacks
// come at its pace when `paced` is given.
void RunFor(Stream& stream, int milliseconds, const CallbackRecord* paced = nullptr) {
    // With a record, the time before the callbacks come at their pace is not part of
    // `milliseconds`; the callers pass the record their own stream fills. With a plain Start the
    // wait also covers the time the device takes to begin.
    if (paced != nullptr) {
        stream.StartFlowing(*paced);
    } else {
        stream.Start();
    }
    Wait(milliseconds);
    stream.Stop();
}

// Takes a copy because nth_element reorders it. For an even count it gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3. No values give 0, which looks like a real median, so a caller
// has to check for emptiness itself.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    const auto middle = values.begin() + static_cast<long>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Reads the stream time 24 times, 50 ms apart, and compares its total advance with the wall
// clock's over the same stretch. The steps in between serve only to catch the time going back,
// which the two end points alone could hide.
Outcome StreamTime(const Target& target) {
    CallbackRecord record;
    Stream stream(target, Sides::Output, kFrames, paNoFlag, &record);
    // The clocks are read only once callbacks come at their pace, so that the start of the device
    // does not count as drift.
    stream.StartFlowing(record);
    const double wallStart = WallSeconds();
    const double timeStart = Pa_GetStreamTime(stream.Get());
    double previous = timeStart;
    int wentBack = 0;
    for (int i = 0; i < 24; ++i) {
        Wait(50);
        const double now = Pa_GetStreamTime(stream.Get());
        wentBack += now < previous ? 1 : 0;
        previous = now;
    }
    // Measured rather than taken as 24 times 50 ms, because a wait may last longer than asked.
    const double wall = WallSeconds() - wallStart;
    stream.Stop();
    const double advanced = previous - timeStart;
    // Over a wall time of 1.2 s the two may differ by 0.05 * 1.2 + 0.02 = 0.08 s. The fixed part
    // covers the moments between reading one clock and the other.
    const bool kept =
        wentBack == 0 && wall > 0.0 && std::fabs(advanced - wall) <= 0.05 * wall + 0.02;
    return Judged(kept,
                  "advanced " + Fixed(advanced, 3) + " s in " + Fixed(wall, 3) +
                      " s of wall clock; went back " + Times(wentBack),
                  {{"advancedSeconds", advanced}, {"wallSeconds", wall}, {"wentBack", wentBack}});
}

// Judges the callbacks' currentTime in two ways: live, against Pa_GetStreamTime, and after the
// stop, entry by entry, for zeros and steps back.
Outcome CallbackTime(const Target& target) {
    CallbackRecord record;
    Stream stream(target, Sides::Output, kFrames, paNoFlag, &record);
    stream.StartFlowing(record);
    double furthest = 0.0;
    for (int i = 0; i < 10; ++i) {
        Wait(50);
        // The latest callback may lie a whole period or more in the past, so some distance is
        // normal. Only the largest of the ten readings is judged, against 0.25 s.
        const double apart = std::fabs(Pa_GetStreamTime(stream.Get()) - record.latestCurrentTime);
        furthest = std::max(furthest, apart);
    }
    // The entries are gone through only after the stop, when the callback no longer adds to them.
    stream.Stop();
    int zero = 0;
    int back = 0;
    for (long i = 0; i < record.Calls(); ++i) {
        const double now = record.entries[static_cast<std::size_t>(i)].time.currentTime;
        zero += now == 0.0 ? 1 : 0;
        // The test of `i` comes first because the first entry has none before it. Equal times do
        // not count as going back.
        back += i > 0 && now < record.entries[static_cast<std::size_t>(i - 1)].time.currentTime;
    }
    // A run without callbacks has no zeros and no steps back either, so the count must be asked
    // for separately or silence would pass.
    const bool kept = record.Calls() > 0 && zero == 0 && back == 0 && furthest <= 0.25;
    return Judged(kept,
                  std::to_string(record.Calls()) + " callbacks: currentTime 0 in " +
                      std::to_string(zero) + ", going back in " + std::to_string(back) +
                      "; at most " + Milliseconds(furthest) + " from Pa_GetStreamTime",
                  {{"callbacks", static_cast<double>(record.Calls())},
                   {"zero", zero},
                   {"wentBack", back},
                   {"apartMs", furthest * 1000.0}});
}

// How far a side's time stamp lies from currentTime (ahead for the output, behind for the
// input), against the side's reported latency: kept from half to twice it, plus a buffer.
Outcome TimeStamp(const Target& target, Sides sides) {
    const bool output = sides == Sides::Output;
    // Only the input side needs this test; the output side runs without an input device.
    if (!output && target.input == paNoDevice) {
        return NoInput();
    }
    CallbackRecord record;
    Stream stream(target, sides, kFrames, paNoFlag, &record);
    RunFor(stream, 500, &record);
    std::vector<double> offsets;
    int zero = 0;
    for (long i = 0; i < record.Calls(); ++i) {
        const PaStreamCallbackTimeInfo& time = record.entries[static_cast<std::size_t>(i)].time;
        const double stamp = output ? time.outputBufferDacTime : time.inputBufferAdcTime;
        zero += stamp == 0.0 ? 1 : 0;
        // The order of the subtraction differs by side so that a stamp on the promised side of
        // currentTime gives a positive offset: output stamps lie ahead, input stamps behind. A
        // stamp on the wrong side gives a negative one and falls below the lower bound.
        offsets.push_back(output ? stamp - time.currentTime : time.currentTime - stamp);
    }
    // The median keeps a few odd callbacks from deciding the result, as they could with a mean.
    const double offset = Median(offsets);
    const double latency = output ? stream.OutputLatency() : stream.InputLatency();
    const double buffer = static_cast<double>(kFrames) / stream.Rate();
    // With 20 ms reported and 256 frames at 48000 Hz (5.3 ms), offsets from 10 to 45.3 ms are
    // kept. A single zero stamp breaks the promise whatever the median says. The test for
    // emptiness is needed because Median gives 0 for no callbacks, which would pass for a reported
    // latency of 0.
    const bool kept = !offsets.empty() && zero == 0 && offset >= 0.5 * latency &&
                      offset <= 2.0 * latency + buffer;
    const std::string side = output ? "output" : "input";
    std::string figure = Milliseconds(offset) + (output ? " ahead of" : " behind") +
                         " currentTime; the stream reports " + Milliseconds(latency) + " of " +
                         side + " latency";
    // Zero stamps are named in the figure because the median alone would not explain the verdict.
    if (zero > 0) {
        figure += "; the time stamp is 0 in " + std::to_string(zero) + " of " +
                  std::to_string(offsets.size()) + " callbacks";
    }
    return Judged(kept, figure,
                  {{output ? "aheadMs" : "behindMs", offset * 1000.0},
                   {"latencyMs", latency * 1000.0},
                   {"zero", zero}});
}

// With a loop, also when the burst reached the input's callback against the output's time stamp
// that sent it: a digital loop takes no time between the converters, so it arrives after its
// outputBufferDacTime, within the input's reported latency, a buffer and 10 ms. Where it was
// captured by inputBufferAdcTime is the figure too.
Outcome DacTime(const Target& target) {
    // The stamp against the reported latency is judged first and needs no loop. The loop part
    // below adds to this outcome and can only turn it to broken; it never lifts a broken verdict.
    Outcome outcome = TimeStamp(target, Sides::Output);
    if (!target.loop) {
        return outcome;
    }
    const LoopRun run = RunLoop(target, LoopEnd::Stop);
    // A loop that heard nothing, or a burst without stamps, leaves the first verdict as it was and
    // is only told in the figure.
    if (!run.heard) {
        outcome.figure += "; the loop heard nothing";
    } else if (run.burstDacTime == 0.0 || run.burstDeliveredTime == 0.0) {
        outcome.figure += "; the loop's burst has no time stamps";
    } else {
        // The two times come from the input's and the output's clocks. Taking off how far the
        // input's is ahead puts both on the output's clock before they are compared.
        const double arrived = run.burstDeliveredTime - run.inputClockAhead - run.burstDacTime;
        // The slack applies at both ends. With a buffer of 256 frames at 48000 Hz it is 5.3 + 10 =
        // 15.3 ms, so for an input latency of 20 ms an arrival from 15.3 ms before to 35.3 ms
        // after the stamp is accepted.
        const double slack = run.Seconds(run.buffer) + 0.010;
        if (arrived < -slack || arrived > run.inputLatency + slack) {
            outcome.verdict = Verdict::Broken;
        }
        // Reported but not judged: this one rests on the input's own time stamp, which the
        // adc-time promise looks at.
        const double captured = run.burstAdcTime - run.inputClockAhead - run.burstDacTime;
        outcome.figure += "; with the loop, the burst reached the input's callback " +
                          Milliseconds(arrived) + " after its outputBufferDacTime (captured " +
                          Milliseconds(captured) + " after it, by inputBufferAdcTime)";
        outcome.numbers.push_back({"loopArrivedMs", arrived * 1000.0});
        outcome.numbers.push_back({"loopCapturedMs", captured * 1000.0});
    }
    return outcome;
}

// The shared check does the rest, including the untested outcome when there is no input device.
Outcome AdcTime(const Target& target) {
    return TimeStamp(target, Sides::Input);
}

// The frames of every callback of a short run with `frames` asked; 0 when none came, -1 when
// they differed.
long CallbackFrames(const Target& target, unsigned long frames) {
    CallbackRecord record;
    Stream stream(target, Sides::Output, frames, paNoFlag, &record);
    RunFor(stream, 300);
    long seen = 0;
    for (long i = 0; i < record.Calls(); ++i) {
        const auto given = static_cast<long>(record.entries[static_cast<std::size_t>(i)].frames);
        // Once -1, it stays -1, because no later count can equal it: 256, 128, 256 gives 256, -1,
        // -1. The first callback always sets the value, so the starting 0 is left only when there
        // was none.
        seen = i == 0 || given == seen ? given : -1;
    }
    return seen;
}

// Any negative count reads as varying, to match what CallbackFrames returns; 0 stays visible as "0
// frames" for a run without callbacks.
std::string FramesText(long frames) {
    return frames < 0 ? "varying frames" : std::to_string(frames) + " frames";
}

Outcome BufferSize(const Target& target) {
    const long asked = CallbackFrames(target, kFrames);
    // A second run of its own, for information: what the library picks when left free is shown and
    // recorded but has no part in the verdict.
    const long unspecified = CallbackFrames(target, paFramesPerBufferUnspecified);
    // Both 0 (no callback came) and -1 (the counts differed) fail this comparison, so neither
    // needs a case of its own.
    return Judged(asked == static_cast<long>(kFrames),
                  std::to_string(kFrames) + " asked: " + FramesText(asked) +
                      " in every callback; 0 asked: " + FramesText(unspecified),
                  {{"frames", static_cast<double>(asked)},
                   {"unspecifiedFrames", static_cast<double>(unspecified)}});
}

// Used where the whole promise is about what was heard, so that nothing is left to judge without a
// loop.
Outcome NeedsLoop() {
    return {Verdict::Untested, "needs a loop: give an input", {}, {}, {}};
}

// Silence may come from the wiring as well as from the library, so it counts as untested and not
// as a broken promise.
Outcome NotHeard() {
    return {Verdict::Untested,
            "the input did not hear the output's burst: is it a loop of the output?",
            {},
            {},
            {}};
}

// The target without its loop, for the parts of a promise that need none.
Target Unlooped(Target target) {
    // The parameter is a copy; the caller's target keeps its loop.
    target.loop = false;
    return target;
}

// A little of a run's end may be lost to where the tone's last period falls: a buffer and 2 ms.
long Tolerance(const LoopRun& run) {
    // In frames: a buffer of 256 at 48000 Hz gives 256 + 96 = 352.
    return run.buffer + std::lround(0.002 * run.rate);
}

// With a loop: how much of what was given was never heard, of what was still to be heard when
// the stream was ended.
std::string UnheardText(const LoopRun& run) {
    // Both amounts are frames turned into time. The second gives the scale: 5 ms unheard means
    // little of 100 ms queued and much of 6 ms.
    return Milliseconds(run.Seconds(run.Missing())) + " of the last " +
           Milliseconds(run.Seconds(run.QueuedAtEnd())) + " given never heard";
}

// Discarding can be told only where the stream queues more than a couple of buffers.
bool TooLittleQueued(const LoopRun& run) {
    // With 256 frames at 48000 Hz the line is at 10.7 ms of reported output latency. Below it, a
    // run that played out and one that discarded would differ by too little to tell.
    return run.outputLatency < run.Seconds(2 * run.buffer);
}

// With a loop, whether an abort kept the promise not to play out: at least a buffer unheard.
bool Discarded(const LoopRun& run) {
    // Too short a queue counts as kept, so that the promise is not called broken on something that
    // cannot be heard. The first test has to stand for that reason: such a run may well miss less
    // than one buffer.
    return TooLittleQueued(run) || run.Missing() >= run.buffer;
}

std::string InactiveText(const LoopRun& run, const char* result) {
    // A negative endSeconds is the mark for a stream that did not become inactive in time, not a
    // duration, and must not be printed as one.
    return run.endSeconds < 0.0 ? std::string("still active 2 s after ") + result
                                : "inactive " + Milliseconds(run.endSeconds) + " after " + result;
}

// Called only for a run the loop heard, so these two numbers are absent from the other outcomes.
void AddLoopNumbers(const LoopRun& run, std::vector<Number>& numbers) {
    numbers.push_back({"queuedMs", run.Seconds(run.QueuedAtEnd()) * 1000.0});
    numbers.push_back({"unheardMs", run.Seconds(run.Missing()) * 1000.0});
}

// A promise judged on its own run and, with a loop that heard it, on what was heard as well.
Outcome WithLoop(const Target& target, const LoopRun& run, bool kept, std::string figure,
                 std::vector<Number> numbers, bool (*heardKept)(const LoopRun&)) {
    if (target.loop) {
        // Without a heard burst the amount missing says nothing about the promise. The verdict
        // then rests on the stream's own behaviour, and the figure tells that the loop added
        // nothing.
        if (!run.heard) {
            figure += "; the loop heard nothing";
        } else {
            // What was heard can break a promise that the run itself kept, but cannot save one it
            // broke.
            kept = kept && heardKept(run);
            figure += "; with the loop, " + UnheardText(run);
            AddLoopNumbers(run, numbers);
        }
    }
    return Judged(kept, std::move(figure), std::move(numbers));
}

// The rule for stops and completion, the opposite of Discarded: here frames that went missing
// break the promise, there they are wanted.
bool HeardWhole(const LoopRun& run) {
    return run.Missing() <= Tolerance(run);
}

Outcome Complete(const Target& target) {
    const LoopRun run = RunLoop(target, LoopEnd::Complete);
    // The lower bound keeps out the negative mark for a stream still active, which would otherwise
    // pass as very quick. With 20 ms of reported latency the stream has 520 ms to become inactive,
    // since what is queued must play first. A finished callback that ran twice fails as surely as
    // one that did not run.
    const bool kept =
        run.endSeconds >= 0.0 && run.endSeconds <= run.outputLatency + 0.5 && run.finished == 1;
    return WithLoop(target, run, kept,
                    InactiveText(run, "paComplete") + " (the stream reports " +
                        Milliseconds(run.outputLatency) +
                        " of output latency); the finished callback ran " + Times(run.finished),
                    {{"inactiveMs", run.endSeconds * 1000.0},
                     {"latencyMs", run.outputLatency * 1000.0},
                     {"finished", run.finished}},
                    &HeardWhole);
}

Outcome AbortResult(const Target& target) {
    const LoopRun run = RunLoop(target, LoopEnd::CallbackAbort);
    // No latency is allowed for, unlike in Complete, because an abort must not wait for the queue.
    // The lower bound is needed here too: the negative mark for a stream still active lies below
    // 25 ms.
    const bool kept = run.endSeconds >= 0.0 && run.endSeconds <= 0.025;
    // Without a loop only the time is judged, so a stream that ended quickly and yet played
    // everything would still be kept.
    return WithLoop(
        target, run, kept,
        InactiveText(run, "paAbort") + " (the stream reports " + Milliseconds(run.outputLatency) +
            " of output latency)",
        {{"inactiveMs", run.endSeconds * 1000.0}, {"latencyMs", run.outputLatency * 1000.0}},
        &Discarded);
}

// Stop and abort called by the program: how long the call took, and with a loop what was heard.
Outcome Ended(const Target& target, LoopEnd end, const char* call, double promptWithin,
              bool (*heardKept)(const LoopRun&)) {
    const LoopRun run = RunLoop(target, end);
    // Stricter than WithLoop, which would go on with the time alone: when a loop was given but
    // heard nothing, the whole promise counts as untested.
    if (target.loop && !run.heard) {
        return NotHeard();
    }
    // A limit of 0 stands for none. Here endSeconds is how long the call itself took to return.
    const bool kept = promptWithin <= 0.0 || run.endSeconds <= promptWithin;
    return WithLoop(target, run, kept,
                    std::string(call) + " returned in " + Milliseconds(run.endSeconds),
                    {{"returnedMs", run.endSeconds * 1000.0}}, heardKept);
}

Outcome StopDrains(const Target& target) {
    // No time limit is given, because a stop that drains has to take as long as the queue does.
    // Without a loop nothing would remain to be judged, hence the test before the run.
    return target.loop ? Ended(target, LoopEnd::Stop, "Pa_StopStream", 0.0, &HeardWhole)
                       : NeedsLoop();
}

Outcome AbortDiscards(const Target& target) {
    // Runs without a loop as well, since returning within 25 ms can be judged by itself. With one,
    // Discarded looks at what was heard too.
    return Ended(target, LoopEnd::Abort, "Pa_AbortStream", 0.025, &Discarded);
}

Outcome BlockingStopDrains(const Target& target) {
    // Same rule as StopDrains, but the run ends a stream that was written to rather than one fed
    // by a callback.
    return target.loop ? Ended(target, LoopEnd::BlockingStop, "Pa_StopStream", 0.0, &HeardWhole)
                       : NeedsLoop();
}

// The loopback's own run: its measured round trip against the latencies its stream reported.
Outcome ReportedLatency(const Target& target) {
    if (!target.loop) {
        return NeedsLoop();
    }
    const auto output = loopback::EndpointOf(target.output);
    const auto input = loopback::EndpointOf(target.input);
    // Each step from here to the comparison can end the check as untested: no record of a device,
    // a run that failed, a burst not heard. Only a measured round trip is judged, so the optional
    // values must be tested in this order before they are read.
    if (!output || !input) {
        return {Verdict::Untested, "the library has no record of the devices", {}, {}, {}};
    }
    const loopback::Result result = loopback::Run(*output, *input);
    if (result.failure) {
        return {Verdict::Untested,
                "the loop did not run: " + loopback::FailureText(*result.failure),
                {},
                {},
                {}};
    }
    // The run itself went well here; an empty latency means the burst was not found in what was
    // recorded.
    if (!result.analysis.latencyFrames) {
        return NotHeard();
    }
    const double measured = static_cast<double>(*result.analysis.latencyFrames) / result.sampleRate;
    // The round trip crosses both sides, so it is held against the sum of the two reports.
    const double reported = result.reportedOutputLatency + result.reportedInputLatency;
    const double buffers = 2.0 * static_cast<double>(result.callbackFrames) / result.sampleRate;
    // For 30 ms reported and 256 frames at 48000 Hz the allowance is 7.5 + 10.7 + 5 = 23.2 ms, so
    // a measured 40 ms is kept. The difference counts both ways: reporting too much breaks the
    // promise like reporting too little. Without stream information there is nothing to hold the
    // measurement to, and the promise is broken.
    const bool kept =
        result.streamInfo && std::fabs(measured - reported) <= 0.25 * reported + buffers + 0.005;
    return Judged(kept,
                  "a round trip of " + Milliseconds(measured) + " measured; the streams report " +
                      (result.streamInfo
                           ? Milliseconds(reported) + " (" +
                                 Milliseconds(result.reportedOutputLatency) + " out, " +
                                 Milliseconds(result.reportedInputLatency) + " in)"
                           : std::string("none")),
                  {{"measuredMs", measured * 1000.0},
                   {"reportedMs", reported * 1000.0},
                   {"outputMs", result.reportedOutputLatency * 1000.0},
                   {"inputMs", result.reportedInputLatency * 1000.0}});
}

Outcome Restart(const Target& target) {
    // One record and one stream serve all five rounds; opening a new stream for each would not
    // test a restart.
    CallbackRecord record;
    Stream stream(target, Sides::Output, kFrames, paNoFlag, &record);
    int resumed = 0;
    int wentBack = 0;
    // Read before the first start, so that a stream time which falls at that start is noticed as
    // well.
    double previous = Pa_GetStreamTime(stream.Get());
    const double first = previous;
    for (int i = 0; i < 5; ++i) {
        // The record keeps counting over the restarts, so a round has resumed only if the count
        // grew during it.
        const long before = record.calls;
        RunFor(stream, 200);
        resumed += record.calls > before ? 1 : 0;
        // Read after the stop in each round. The comparison therefore spans a stopped stretch and
        // a start, the places where a clock may be reset.
        const double now = Pa_GetStreamTime(stream.Get());
        wentBack += now < previous ? 1 : 0;
        previous = now;
    }
    // All five rounds must bring callbacks. The first and last time are in the figure only to show
    // how far the clock went.
    return Judged(resumed == 5 && wentBack == 0,
                  "callbacks resumed " + std::to_string(resumed) +
                      " of 5 times; the stream time "
                      "went from " +
                      Fixed(first, 3) + " s to " + Fixed(previous, 3) + " s, back " +
                      Times(wentBack),
                  {{"resumed", resumed}, {"wentBack", wentBack}});
}

// One step of the state check: what the library answered against what it promises.
struct StateStep {
    const char* what;
    PaError answer;
    PaError promised;
};

// The order of the calls is the test: each answer depends on the state the calls before it left.
// It goes from opened to started to stopped, with the wrong call tried once in the second and
// third state. The stream must come in freshly opened, and it is left stopped.
std::vector<StateStep> StateSteps(PaStream* stream) {
    std::vector<StateStep> steps;
    // Asks both questions each time, since they are separate functions and could disagree. Each
    // adds a step of its own: three states with two answers and four calls make the ten steps. An
    // error code from either is negative and so matches neither 0 nor 1.
    const auto states = [&steps, stream](const char* when, bool running) {
        steps.push_back({when, Pa_IsStreamActive(stream), running ? 1 : 0});
        steps.push_back({when, Pa_IsStreamStopped(stream), running ? 0 : 1});
    };
    states("opened", false);
    steps.push_back({"Pa_StartStream", Pa_StartStream(stream), paNoError});
    states("started", true);
    steps.push_back({"Pa_StartStream again", Pa_StartStream(stream), paStreamIsNotStopped});
    steps.push_back({"Pa_StopStream", Pa_StopStream(stream), paNoError});
    states("stopped", false);
    steps.push_back({"Pa_StopStream again", Pa_StopStream(stream), paStreamIsStopped});
    return steps;
}

Outcome StateErrors(const Target& target) {
    CallbackRecord record;
    Stream stream(target, Sides::Output, kFrames, paNoFlag, &record);
    const std::vector<StateStep> steps = StateSteps(stream.Get());
    // Every mismatch is gathered, not only the first, because one wrong state often brings several
    // wrong answers after it.
    std::string wrong;
    int mismatches = 0;
    for (const StateStep& step : steps) {
        if (step.answer != step.promised) {
            ++mismatches;
            // The numbers are the raw answers, such as "Pa_StartStream again answered 0 for" and
            // then the code that was promised.
            wrong += (wrong.empty() ? "" : ", ") + std::string(step.what) + " answered " +
                     std::to_string(step.answer) + " for " + std::to_string(step.promised);
        }
    }
    const std::string figure = mismatches == 0
                                   ? std::to_string(steps.size()) + " answers as documented"
                                   : std::to_string(mismatches) + " of " +
                                         std::to_string(steps.size()) + " answers wrong: " + wrong;
    return Judged(mismatches == 0, figure,
                  {{"steps", static_cast<double>(steps.size())}, {"wrong", mismatches}});
}

// How often the finished callback ran after a run ended by `end`, and before any end.
int FinishedAfter(const Target& target, void (Stream::*end)(), int& early) {
    CallbackRecord record;
    Stream stream(target, Sides::Output, kFrames, paNoFlag, &record);
    stream.Start();
    Wait(200);
    // Added to rather than set, so that one counter can serve several runs. It has to be read
    // before the end is called, after which a finished callback is expected.
    early += record.finished;
    (stream.*end)();
    // Gives a callback that comes a little after the call returned time to be counted, and a
    // second one time to show itself.
    Wait(50);
    return record.finished;
}

Outcome FinishedCallback(const Target& target) {
    int early = 0;
    // Each way of ending gets a stream of its own, so that a callback too many in one cannot be
    // counted for another.
    const int stopped = FinishedAfter(target, &Stream::Stop, early);
    const int aborted = FinishedAfter(target, &Stream::Abort, early);
    // The completion comes from the callback's own result, which no call on the stream can bring
    // about, so it takes a RunLoop. Only its count matters here, and so the loop is left out.
    const int completed = RunLoop(Unlooped(target), LoopEnd::Complete).finished;
    // Each count must be exactly 1: a callback that is missing and one that repeats both break the
    // promise.
    const bool kept = early == 0 && stopped == 1 && aborted == 1 && completed == 1;
    return Judged(
        kept,
        "ran " + Times(stopped) + " for a stop, " + Times(aborted) + " for an abort, " +
            Times(completed) + " for paComplete, " + Times(early) + " while running",
        {{"stop", stopped}, {"abort", aborted}, {"complete", completed}, {"early", early}});
}

Outcome CpuLoad(const Target& target) {
    CallbackRecord record;
    Stream stream(target, Sides::Output, kFrames, paNoFlag, &record);
    stream.StartFlowing(record);
    std::string figure;
    std::vector<Number> numbers;
    bool kept = true;
    for (const int percent : {25, 50, 75}) {
        // Changes the load of the stream while it runs; one stream serves all three steps.
        record.busy = percent / 100.0;
        // Gives the reading time to move from the last step's share to the new one before it is
        // taken.
        Wait(400);
        const double load = Pa_GetStreamCpuLoad(stream.Get());
        // At 50 % the reading may lie from 0.35 to 0.65. The load is read before this line, so a
        // step that fails does not keep the later ones from being measured and shown.
        kept = kept && std::isfinite(load) && std::fabs(load - percent / 100.0) <= 0.15;
        figure += (figure.empty() ? "" : ", ") + Fixed(load, 2) + " at " + std::to_string(percent) +
                  " % busy";
        numbers.push_back({"loadAt" + std::to_string(percent), load});
    }
    stream.Stop();
    return Judged(kept, "read " + figure, numbers);
}

// A callback busy 160 % of its buffer's duration for a while, between calm stretches: how
// often each flag came.
struct Late {
    long expected = 0;
    long wrong = 0;
};

// The caller says which flags belong to its side and which do not; one callback can count under
// both. The counts cover the whole run, the calm stretches included.
Late LateCallbacks(const Target& target, Sides sides, PaStreamCallbackFlags expected,
                   PaStreamCallbackFlags wrong) {
    CallbackRecord record;
    Stream stream(target, sides, kFrames, paNoFlag, &record);
    stream.StartFlowing(record);
    Wait(200);
    // At 256 frames and 48000 Hz a buffer lasts 5.3 ms and the callback now takes 8.5 ms, so it
    // falls further behind with each one.
    record.busy = 1.6;
    Wait(300);
    record.busy = 0.0;
    // A flag tells of something that has already happened, so it can come with a callback after
    // the last late one. Stopping at once could lose it.
    Wait(200);
    stream.Stop();
    Late late;
    for (long i = 0; i < record.Calls(); ++i) {
        const PaStreamCallbackFlags flags = record.entries[static_cast<std::size_t>(i)].flags;
        late.expected += (flags & expected) != 0 ? 1 : 0;
        late.wrong += (flags & wrong) != 0 ? 1 : 0;
    }
    return late;
}

Outcome LateOutcome(const Late& late, const char* flag, const char* wrongFlags) {
    std::string figure =
        std::string(flag) + " in " + std::to_string(late.expected) + " callbacks after late ones";
    if (late.wrong > 0) {
        figure += "; " + std::string(wrongFlags) + " too, in " + std::to_string(late.wrong);
    }
    // One expected flag is enough, because how many come depends on how much the stream has
    // queued. A single wrong one breaks the promise.
    return Judged(late.expected > 0 && late.wrong == 0, figure,
                  {{"flagged", static_cast<double>(late.expected)},
                   {"wronglyFlagged", static_cast<double>(late.wrong)}});
}

Outcome OutputUnderflow(const Target& target) {
    // On an output-only stream no input exists that could run dry or over, so either input flag is
    // wrong. paOutputOverflow is not counted on either side.
    return LateOutcome(
        LateCallbacks(target, Sides::Output, paOutputUnderflow, paInputUnderflow | paInputOverflow),
        "paOutputUnderflow", "input flags on an output-only stream");
}

Outcome InputOverflow(const Target& target) {
    if (target.input == paNoDevice) {
        return NoInput();
    }
    // The mirror of OutputUnderflow: a late callback leaves captured samples waiting, which shows
    // as an overflow. The output flags are the wrong ones here.
    return LateOutcome(
        LateCallbacks(target, Sides::Input, paInputOverflow, paOutputUnderflow | paOutputOverflow),
        "paInputOverflow", "output flags on an input-only stream");
}

Outcome Priming(const Target& target) {
    CallbackRecord record;
    Stream stream(target, Sides::Output, kFrames, paPrimeOutputBuffersUsingStreamCallback, &record);
    // A plain Start, since the interest is in what happens before it returns; waiting for a steady
    // pace would blur that moment.
    stream.Start();
    // Taken before anything else, and kept as the bound of the loop below, so that callbacks which
    // come until the stop has ended are left out.
    const long before = record.Calls();
    stream.Stop();
    long primed = 0;
    for (long i = 0; i < before; ++i) {
        primed += (record.entries[static_cast<std::size_t>(i)].flags & paPrimingOutput) != 0;
    }
    return Judged(
        primed > 0,
        std::to_string(primed) + " paPrimingOutput callbacks of " + std::to_string(before) +
            " before Pa_StartStream returned",
        {{"priming", static_cast<double>(primed)}, {"beforeStart", static_cast<double>(before)}});
}

// A read or write before the pause: an underflow or overflow may be flagged already (the host
// started before it), any other error breaks the promise.
void Transferred(Call call, PaError error) {
    // paNoError goes on to Must as well; just the two flagged conditions are let by. They do not
    // mean that the transfer itself was refused.
    if (error != paOutputUnderflowed && error != paInputOverflowed) {
        Must(call, error, Verdict::Broken);
    }
}

// Frames available are sane: from none to ten seconds' worth.
bool Sane(long available, double rate) {
    // At 48000 Hz the upper bound is 480000 frames. The functions that give these counts answer
    // errors as negative numbers, so the lower bound catches those too.
    return available >= 0 && static_cast<double>(available) <= 10.0 * rate;
}

std::string AvailableText(const char* call, long available) {
    return std::string(call) + " answered " + std::to_string(available);
}

Outcome BlockingWrite(const Target& target) {
    // The null record in place of a callback's makes this a stream to be written to.
    Stream stream(target, Sides::Output, kFrames, paNoFlag, nullptr);
    stream.Start();
    // Asked before the first write, so the answer is about the stream as it was started.
    const long available = Pa_GetStreamWriteAvailable(stream.Get());
    const std::vector<float> silence(kFrames * static_cast<std::size_t>(stream.Channels()));
    for (int i = 0; i < 4; ++i) {
        // Four buffers are 1024 frames, 21.3 ms at 48000 Hz, so that the pause below is far longer
        // than what was written.
        Transferred(Call::WriteStream, Pa_WriteStream(stream.Get(), silence.data(), kFrames));
    }
    Wait(500);
    // This answer is the thing under test, so it does not pass through Transferred, which would
    // let an underflow by without noting it.
    const PaError after = Pa_WriteStream(stream.Get(), silence.data(), kFrames);
    stream.Stop();
    // A plain success fails here: it would mean that the gap in the sound went untold.
    const bool kept = Sane(available, stream.Rate()) && after == paOutputUnderflowed;
    return Judged(kept,
                  AvailableText("Pa_GetStreamWriteAvailable", available) +
                      "; a write after a pause answered " + std::to_string(after) +
                      (after == paOutputUnderflowed ? " (paOutputUnderflowed)" : ""),
                  {{"available", static_cast<double>(available)}, {"afterPause", after}});
}

Outcome BlockingRead(const Target& target) {
    // Tested before the stream is made, which would need the device.
    if (target.input == paNoDevice) {
        return NoInput();
    }
    Stream stream(target, Sides::Input, kFrames, paNoFlag, nullptr);
    stream.Start();
    std::vector<float> buffer(kFrames * static_cast<std::size_t>(stream.Channels()));
    // Frames to read without waiting long.
    Wait(100);
    Transferred(Call::ReadStream, Pa_ReadStream(stream.Get(), buffer.data(), kFrames));
    // Asked after a read that worked, when the stream is known to deliver.
    const long available = Pa_GetStreamReadAvailable(stream.Get());
    // Longer than the pause in BlockingWrite: here the input has to fill all the room it has
    // before anything is lost, while an output only has to run dry.
    Wait(1500);
    const PaError after = Pa_ReadStream(stream.Get(), buffer.data(), kFrames);
    stream.Stop();
    // As with the write, success is not enough; the read must tell that captured frames were lost.
    const bool kept = Sane(available, stream.Rate()) && after == paInputOverflowed;
    return Judged(kept,
                  AvailableText("Pa_GetStreamReadAvailable", available) +
                      "; a read after a pause answered " + std::to_string(after) +
                      (after == paInputOverflowed ? " (paInputOverflowed)" : ""),
                  {{"available", static_cast<double>(available)}, {"afterPause", after}});
}

// Resident memory of this process in KiB; 0 where it cannot be read.
long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    // The first field is the total size and is read only to get past it; the second is the
    // resident part.
    statm >> pages >> resident;
    return resident * 4;
}

void Cycle() {
    // PortAudio counts its initializations, so a cycle really sets up and tears down only while no
    // other one is open. Each call here has its matching Pa_Terminate, which keeps the count
    // level.
    Must(Call::Initialize, Pa_Initialize(), Verdict::Broken);
    Must(Call::Terminate, Pa_Terminate(), Verdict::Broken);
}

Outcome InitCycles(const Target& /*target*/) {
    // The first cycle loads what the library keeps for good (plug-ins, configuration).
    Cycle();
    // The starting values are taken after that first cycle; before it, what is loaded once would
    // look like a leak.
    const int files = OpenFileCount();
    const int threads = ThreadCount();
    const long resident = ResidentKiB();
    for (int i = 0; i < 100; ++i) {
        Cycle();
    }
    const int moreFiles = OpenFileCount() - files;
    const int moreThreads = ThreadCount() - threads;
    const long moreKiB = ResidentKiB() - resident;
    // Fewer files or threads than before are fine. Memory gets 4096 KiB of room because the
    // allocator may keep freed pages; over 100 cycles that is about 41 KiB each.
    const bool kept = moreFiles <= 0 && moreThreads <= 0 && moreKiB <= 4096;
    return Judged(kept,
                  "100 cycles: " + std::to_string(moreFiles) + " files, " +
                      std::to_string(moreThreads) + " threads, " + std::to_string(moreKiB) +
                      " KiB of resident memory more",
                  {{"files", moreFiles},
                   {"threads", moreThreads},
                   {"residentKiB", static_cast<double>(moreKiB)}});
}

Outcome CallbackThread(const Target& target) {
    CallbackRecord record;
    Stream stream(target, Sides::Output, kFrames, paNoFlag, &record);
    RunFor(stream, 500, &record);
    // The record counts threads other than the first, so 0 means that a single one made all the
    // callbacks. The count of callbacks is asked for because a silent run would show no overlap
    // either.
    const bool kept = record.Calls() > 0 && record.overlaps == 0 && record.threads == 0;
    return Judged(kept,
                  std::to_string(record.Calls()) + " callbacks on " +
                      std::to_string(1 + record.threads) + " thread(s), entered twice at once " +
                      Times(record.overlaps) + "; " +
                      platform::realtime::PolicyText(record.policy) + ", priority " +
                      std::to_string(record.priority),
                  {{"callbacks", record.Calls()},
                   {"otherThreads", record.threads.load()},
                   {"overlaps", record.overlaps.load()},
                   {"policy", record.policy.load()},
                   {"priority", record.priority.load()}});
}

// The thresholds in these texts are words only; the values that decide stand in the functions
// above. Change both together: "within 25 ms" under abort-discards, for one, is the 0.025 that
// AbortDiscards passes to Ended. The same goes for counts such as the 10 answers of state-errors,
// which follow from the calls in StateSteps, and for the 256 frames of buffer-size, which must
// agree with kFrames.
constexpr Promise kTable[] = {
    {"stream-time", "Pa_GetStreamTime advances with the stream's clock and never goes back",
     "over 1.2 s it advances as the wall clock does, within 5 % + 20 ms, and never goes back",
     &StreamTime, true},
    {"callback-time", "timeInfo->currentTime is set, monotonic, on Pa_GetStreamTime's clock",
     "never 0, never going back, within 250 ms of Pa_GetStreamTime", &CallbackTime, true},
    {"dac-time",
     "outputBufferDacTime is when the buffer's first sample reaches the converter: ahead of "
     "currentTime by about the output latency",
     "never 0; ahead by half to twice the stream's output latency, plus a buffer; with a loop, "
     "the burst reaches the input's callback after its outputBufferDacTime, within the input's "
     "reported latency, a buffer and 10 ms",
     &DacTime, true},
    {"adc-time",
     "inputBufferAdcTime is when the first input sample was captured: behind "
     "currentTime",
     "never 0; behind by half to twice the stream's input latency, plus a buffer", &AdcTime, true},
    {"reported-latency", "Pa_GetStreamInfo's latencies describe the stream",
     "with a loop: the loopback's measured round trip within 25 % of the reported output + input "
     "latency, plus two buffers and 5 ms",
     &ReportedLatency, true},
    {"buffer-size", "a stream opened with N frames per buffer calls back with exactly N frames",
     "256 frames asked: every callback has 256 (what 0 gives is the figure)", &BufferSize, true},
    {"complete",
     "paComplete plays out the buffers already given, then the stream is no longer active and "
     "the finished callback runs once",
     "inactive within the output latency + 500 ms of paComplete; the finished callback once; with "
     "a loop, every frame heard but for a buffer and 2 ms",
     &Complete, true},
    {"abort-result", "paAbort ends the stream promptly, without playing out",
     "inactive within 25 ms of paAbort; with a loop, at least a buffer of what was queued never "
     "heard (where the stream reports two buffers of output latency or more)",
     &AbortResult, true},
    {"stop-drains", "Pa_StopStream returns after the queued buffers have played",
     "with a loop: every frame given before Pa_StopStream heard but for a buffer and 2 ms",
     &StopDrains, true},
    {"abort-discards", "Pa_AbortStream returns promptly and stops the sound",
     "returns within 25 ms; with a loop, at least a buffer of what was queued never heard (where "
     "the stream reports two buffers of output latency or more)",
     &AbortDiscards, true},
    {"restart", "a stopped stream starts again, five times, and its time goes on",
     "callbacks resume after each of 5 starts; the stream time never goes back", &Restart, true},
    {"state-errors",
     "start on a running stream answers paStreamIsNotStopped, stop on a stopped one "
     "paStreamIsStopped; Pa_IsStreamActive/Pa_IsStreamStopped agree with the state",
     "every one of the 10 answers as documented", &StateErrors, true},
    {"finished-callback",
     "the finished callback runs exactly once for each stop, abort and completion, and never "
     "else",
     "once for a stop, an abort and paComplete each; never while running", &FinishedCallback, true},
    {"cpu-load", "Pa_GetStreamCpuLoad reads the callback's share of its time",
     "a callback busy 25, 50 and 75 % of its buffer reads within 0.15 of each", &CpuLoad, true},
    {"output-underflow", "a callback later than its period brings paOutputUnderflow",
     "a callback busy 160 % of its buffer for 300 ms brings paOutputUnderflow, and no input flag",
     &OutputUnderflow, true},
    {"input-overflow", "an input callback later than its period brings paInputOverflow",
     "the same on an input stream: paInputOverflow, and no output flag", &InputOverflow, true},
    {"priming",
     "paPrimeOutputBuffersUsingStreamCallback brings paPrimingOutput callbacks before the start "
     "returns",
     "at least one paPrimingOutput callback before Pa_StartStream returns", &Priming, true},
    {"blocking-write",
     "Pa_GetStreamWriteAvailable is sane, and a write after a pause answers paOutputUnderflowed",
     "0 to 10 s of frames available; the write after a 500 ms pause answers paOutputUnderflowed",
     &BlockingWrite, true},
    {"blocking-read",
     "Pa_GetStreamReadAvailable is sane, and a read after a pause answers paInputOverflowed",
     "0 to 10 s of frames available; the read after a 1.5 s pause answers paInputOverflowed",
     &BlockingRead, true},
    {"blocking-stop-drains", "Pa_StopStream on a write stream plays out what was written",
     "with a loop: every frame written before Pa_StopStream heard but for a buffer and 2 ms",
     &BlockingStopDrains, true},
    {"init-cycles",
     "100 Pa_Initialize/Pa_Terminate cycles succeed and leave no file, thread or memory behind",
     "every call succeeds; no more open files or threads after, at most 4 MiB more resident "
     "memory",
     &InitCycles, false},
    {"callback-thread",
     "the callback is never entered twice at once and runs on one thread per stream",
     "one thread, never entered twice at once (its scheduling is the figure)", &CallbackThread,
     true},
};

} // namespace

// The span refers to an array that lives as long as the program, so a caller may keep it.
std::span<const Promise> Table() {
    return kTable;
}

} // namespace promises
