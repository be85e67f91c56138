// The promises' checks: each runs its own stream through the harness and judges what it saw
// against the threshold its table row states.

#include "promises/harness.h"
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

constexpr unsigned long kFrames = 256;

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

Outcome Judged(bool kept, std::string figure, std::vector<Number> numbers) {
    return {kept ? Verdict::Kept : Verdict::Broken, std::move(figure), std::move(numbers), {}, {}};
}

Outcome NoInput() {
    return {Verdict::Untested, "needs an input device: give one after the output", {}, {}, {}};
}

std::string Times(int count) {
    return count == 1 ? "once" : std::to_string(count) + " times";
}

// A callback stream that runs for `milliseconds`, then stops.
void RunFor(Stream& stream, int milliseconds) {
    stream.Start();
    Wait(milliseconds);
    stream.Stop();
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    const auto middle = values.begin() + static_cast<long>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

Outcome StreamTime(const Target& target) {
    CallbackRecord record;
    Stream stream(target, Sides::Output, kFrames, paNoFlag, &record);
    stream.Start();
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
    const double wall = WallSeconds() - wallStart;
    stream.Stop();
    const double advanced = previous - timeStart;
    const bool kept =
        wentBack == 0 && wall > 0.0 && std::fabs(advanced - wall) <= 0.05 * wall + 0.02;
    return Judged(kept,
                  "advanced " + Fixed(advanced, 3) + " s in " + Fixed(wall, 3) +
                      " s of wall clock; went back " + Times(wentBack),
                  {{"advancedSeconds", advanced}, {"wallSeconds", wall}, {"wentBack", wentBack}});
}

Outcome CallbackTime(const Target& target) {
    CallbackRecord record;
    Stream stream(target, Sides::Output, kFrames, paNoFlag, &record);
    stream.Start();
    double furthest = 0.0;
    for (int i = 0; i < 10; ++i) {
        Wait(50);
        const double apart = std::fabs(Pa_GetStreamTime(stream.Get()) - record.latestCurrentTime);
        furthest = std::max(furthest, apart);
    }
    stream.Stop();
    int zero = 0;
    int back = 0;
    for (long i = 0; i < record.Calls(); ++i) {
        const double now = record.entries[static_cast<std::size_t>(i)].time.currentTime;
        zero += now == 0.0 ? 1 : 0;
        back += i > 0 && now < record.entries[static_cast<std::size_t>(i - 1)].time.currentTime;
    }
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
    if (!output && target.input == paNoDevice) {
        return NoInput();
    }
    CallbackRecord record;
    Stream stream(target, sides, kFrames, paNoFlag, &record);
    RunFor(stream, 500);
    std::vector<double> offsets;
    int zero = 0;
    for (long i = 0; i < record.Calls(); ++i) {
        const PaStreamCallbackTimeInfo& time = record.entries[static_cast<std::size_t>(i)].time;
        const double stamp = output ? time.outputBufferDacTime : time.inputBufferAdcTime;
        zero += stamp == 0.0 ? 1 : 0;
        offsets.push_back(output ? stamp - time.currentTime : time.currentTime - stamp);
    }
    const double offset = Median(offsets);
    const double latency = output ? stream.OutputLatency() : stream.InputLatency();
    const double buffer = static_cast<double>(kFrames) / stream.Rate();
    const bool kept = !offsets.empty() && zero == 0 && offset >= 0.5 * latency &&
                      offset <= 2.0 * latency + buffer;
    const std::string side = output ? "output" : "input";
    std::string figure = Milliseconds(offset) + (output ? " ahead of" : " behind") +
                         " currentTime; the stream reports " + Milliseconds(latency) + " of " +
                         side + " latency";
    if (zero > 0) {
        figure += "; the time stamp is 0 in " + std::to_string(zero) + " of " +
                  std::to_string(offsets.size()) + " callbacks";
    }
    return Judged(kept, figure,
                  {{output ? "aheadMs" : "behindMs", offset * 1000.0},
                   {"latencyMs", latency * 1000.0},
                   {"zero", zero}});
}

Outcome DacTime(const Target& target) {
    return TimeStamp(target, Sides::Output);
}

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
        seen = i == 0 || given == seen ? given : -1;
    }
    return seen;
}

std::string FramesText(long frames) {
    return frames < 0 ? "varying frames" : std::to_string(frames) + " frames";
}

Outcome BufferSize(const Target& target) {
    const long asked = CallbackFrames(target, kFrames);
    const long unspecified = CallbackFrames(target, paFramesPerBufferUnspecified);
    return Judged(asked == static_cast<long>(kFrames),
                  std::to_string(kFrames) + " asked: " + FramesText(asked) +
                      " in every callback; 0 asked: " + FramesText(unspecified),
                  {{"frames", static_cast<double>(asked)},
                   {"unspecifiedFrames", static_cast<double>(unspecified)}});
}

// A run that the callback ends with `result` after ten calls: how long the stream stayed active
// after the callback answered it (negative: it did not end within two seconds and its latency).
struct Ending {
    double seconds = -1.0;
    int finished = 0;
    double latency = 0.0;
    long callsAfter = 0;
};

Ending EndedByCallback(const Target& target, int result) {
    CallbackRecord record;
    record.endAfter = 10;
    record.endResult = result;
    Stream stream(target, Sides::Output, kFrames, paNoFlag, &record);
    Ending ending;
    ending.latency = stream.OutputLatency();
    stream.Start();
    const int limitMs = 2000 + static_cast<int>(ending.latency * 1000.0);
    if (WaitFor([&record] { return record.ended.load(); }, limitMs) >= 0.0) {
        ending.seconds =
            WaitFor([&stream] { return Pa_IsStreamActive(stream.Get()) == 0; }, limitMs);
    }
    Wait(50);
    ending.finished = record.finished;
    ending.callsAfter = record.callsAfterEnd;
    return ending;
}

std::string InactiveText(const Ending& ending, const char* result) {
    return ending.seconds < 0.0 ? std::string("still active 2 s after ") + result
                                : "inactive " + Milliseconds(ending.seconds) + " after " + result;
}

Outcome Complete(const Target& target) {
    const Ending ending = EndedByCallback(target, paComplete);
    const bool kept =
        ending.seconds >= 0.0 && ending.seconds <= ending.latency + 0.5 && ending.finished == 1;
    return Judged(kept,
                  InactiveText(ending, "paComplete") + " (the stream reports " +
                      Milliseconds(ending.latency) +
                      " of output latency); the finished callback ran " + Times(ending.finished),
                  {{"inactiveMs", ending.seconds * 1000.0},
                   {"latencyMs", ending.latency * 1000.0},
                   {"finished", ending.finished},
                   {"callsAfter", static_cast<double>(ending.callsAfter)}});
}

Outcome AbortResult(const Target& target) {
    const Ending ending = EndedByCallback(target, paAbort);
    const bool kept = ending.seconds >= 0.0 && ending.seconds <= 0.025;
    return Judged(
        kept,
        InactiveText(ending, "paAbort") + " (the stream reports " + Milliseconds(ending.latency) +
            " of output latency)",
        {{"inactiveMs", ending.seconds * 1000.0}, {"latencyMs", ending.latency * 1000.0}});
}

Outcome Restart(const Target& target) {
    CallbackRecord record;
    Stream stream(target, Sides::Output, kFrames, paNoFlag, &record);
    int resumed = 0;
    int wentBack = 0;
    double previous = Pa_GetStreamTime(stream.Get());
    const double first = previous;
    for (int i = 0; i < 5; ++i) {
        const long before = record.calls;
        RunFor(stream, 200);
        resumed += record.calls > before ? 1 : 0;
        const double now = Pa_GetStreamTime(stream.Get());
        wentBack += now < previous ? 1 : 0;
        previous = now;
    }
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

std::vector<StateStep> StateSteps(PaStream* stream) {
    std::vector<StateStep> steps;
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
    std::string wrong;
    int mismatches = 0;
    for (const StateStep& step : steps) {
        if (step.answer != step.promised) {
            ++mismatches;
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
    early += record.finished;
    (stream.*end)();
    Wait(50);
    return record.finished;
}

Outcome FinishedCallback(const Target& target) {
    int early = 0;
    const int stopped = FinishedAfter(target, &Stream::Stop, early);
    const int aborted = FinishedAfter(target, &Stream::Abort, early);
    const int completed = EndedByCallback(target, paComplete).finished;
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
    stream.Start();
    std::string figure;
    std::vector<Number> numbers;
    bool kept = true;
    for (const int percent : {25, 50, 75}) {
        record.busy = percent / 100.0;
        Wait(400);
        const double load = Pa_GetStreamCpuLoad(stream.Get());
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

Late LateCallbacks(const Target& target, Sides sides, PaStreamCallbackFlags expected,
                   PaStreamCallbackFlags wrong) {
    CallbackRecord record;
    Stream stream(target, sides, kFrames, paNoFlag, &record);
    stream.Start();
    Wait(200);
    record.busy = 1.6;
    Wait(300);
    record.busy = 0.0;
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
    return Judged(late.expected > 0 && late.wrong == 0, figure,
                  {{"flagged", static_cast<double>(late.expected)},
                   {"wronglyFlagged", static_cast<double>(late.wrong)}});
}

Outcome OutputUnderflow(const Target& target) {
    return LateOutcome(
        LateCallbacks(target, Sides::Output, paOutputUnderflow, paInputUnderflow | paInputOverflow),
        "paOutputUnderflow", "input flags on an output-only stream");
}

Outcome InputOverflow(const Target& target) {
    if (target.input == paNoDevice) {
        return NoInput();
    }
    return LateOutcome(
        LateCallbacks(target, Sides::Input, paInputOverflow, paOutputUnderflow | paOutputOverflow),
        "paInputOverflow", "output flags on an input-only stream");
}

Outcome Priming(const Target& target) {
    CallbackRecord record;
    Stream stream(target, Sides::Output, kFrames, paPrimeOutputBuffersUsingStreamCallback, &record);
    stream.Start();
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
    if (error != paOutputUnderflowed && error != paInputOverflowed) {
        Must(call, error, Verdict::Broken);
    }
}

// Frames available are sane: from none to ten seconds' worth.
bool Sane(long available, double rate) {
    return available >= 0 && static_cast<double>(available) <= 10.0 * rate;
}

std::string AvailableText(const char* call, long available) {
    return std::string(call) + " answered " + std::to_string(available);
}

Outcome BlockingWrite(const Target& target) {
    Stream stream(target, Sides::Output, kFrames, paNoFlag, nullptr);
    stream.Start();
    const long available = Pa_GetStreamWriteAvailable(stream.Get());
    const std::vector<float> silence(kFrames * static_cast<std::size_t>(stream.Channels()));
    for (int i = 0; i < 4; ++i) {
        Transferred(Call::WriteStream, Pa_WriteStream(stream.Get(), silence.data(), kFrames));
    }
    Wait(500);
    const PaError after = Pa_WriteStream(stream.Get(), silence.data(), kFrames);
    stream.Stop();
    const bool kept = Sane(available, stream.Rate()) && after == paOutputUnderflowed;
    return Judged(kept,
                  AvailableText("Pa_GetStreamWriteAvailable", available) +
                      "; a write after a pause answered " + std::to_string(after) +
                      (after == paOutputUnderflowed ? " (paOutputUnderflowed)" : ""),
                  {{"available", static_cast<double>(available)}, {"afterPause", after}});
}

Outcome BlockingRead(const Target& target) {
    if (target.input == paNoDevice) {
        return NoInput();
    }
    Stream stream(target, Sides::Input, kFrames, paNoFlag, nullptr);
    stream.Start();
    std::vector<float> buffer(kFrames * static_cast<std::size_t>(stream.Channels()));
    // Frames to read without waiting long.
    Wait(100);
    Transferred(Call::ReadStream, Pa_ReadStream(stream.Get(), buffer.data(), kFrames));
    const long available = Pa_GetStreamReadAvailable(stream.Get());
    Wait(1500);
    const PaError after = Pa_ReadStream(stream.Get(), buffer.data(), kFrames);
    stream.Stop();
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
    statm >> pages >> resident;
    return resident * 4;
}

void Cycle() {
    Must(Call::Initialize, Pa_Initialize(), Verdict::Broken);
    Must(Call::Terminate, Pa_Terminate(), Verdict::Broken);
}

Outcome InitCycles(const Target& /*target*/) {
    // The first cycle loads what the library keeps for good (plug-ins, configuration).
    Cycle();
    const int files = OpenFileCount();
    const int threads = ThreadCount();
    const long resident = ResidentKiB();
    for (int i = 0; i < 100; ++i) {
        Cycle();
    }
    const int moreFiles = OpenFileCount() - files;
    const int moreThreads = ThreadCount() - threads;
    const long moreKiB = ResidentKiB() - resident;
    const bool kept = moreFiles <= 0 && moreThreads <= 0 && moreKiB <= 4096;
    return Judged(kept,
                  "100 cycles: " + std::to_string(moreFiles) + " files, " +
                      std::to_string(moreThreads) + " threads, " + std::to_string(moreKiB) +
                      " KiB of resident memory more",
                  {{"files", moreFiles},
                   {"threads", moreThreads},
                   {"residentKiB", static_cast<double>(moreKiB)}});
}

std::string PolicyText(int policy) {
    switch (policy) {
    case SCHED_OTHER:
        return "SCHED_OTHER";
    case SCHED_FIFO:
        return "SCHED_FIFO";
    case SCHED_RR:
        return "SCHED_RR";
    default:
        return "policy " + std::to_string(policy);
    }
}

Outcome CallbackThread(const Target& target) {
    CallbackRecord record;
    Stream stream(target, Sides::Output, kFrames, paNoFlag, &record);
    RunFor(stream, 500);
    const bool kept = record.Calls() > 0 && record.overlaps == 0 && record.threads == 0;
    return Judged(kept,
                  std::to_string(record.Calls()) + " callbacks on " +
                      std::to_string(1 + record.threads) + " thread(s), entered twice at once " +
                      Times(record.overlaps) + "; " + PolicyText(record.policy) + ", priority " +
                      std::to_string(record.priority),
                  {{"callbacks", record.Calls()},
                   {"otherThreads", record.threads.load()},
                   {"overlaps", record.overlaps.load()},
                   {"policy", record.policy.load()},
                   {"priority", record.priority.load()}});
}

constexpr Promise kTable[] = {
    {"stream-time", "Pa_GetStreamTime advances with the stream's clock and never goes back",
     "over 1.2 s it advances as the wall clock does, within 5 % + 20 ms, and never goes back",
     &StreamTime, true},
    {"callback-time", "timeInfo->currentTime is set, monotonic, on Pa_GetStreamTime's clock",
     "never 0, never going back, within 250 ms of Pa_GetStreamTime", &CallbackTime, true},
    {"dac-time",
     "outputBufferDacTime is when the buffer's first sample reaches the converter: ahead of "
     "currentTime by about the output latency",
     "never 0; ahead by half to twice the stream's output latency, plus a buffer", &DacTime, true},
    {"adc-time",
     "inputBufferAdcTime is when the first input sample was captured: behind "
     "currentTime",
     "never 0; behind by half to twice the stream's input latency, plus a buffer", &AdcTime, true},
    {"buffer-size", "a stream opened with N frames per buffer calls back with exactly N frames",
     "256 frames asked: every callback has 256 (what 0 gives is the figure)", &BufferSize, true},
    {"complete",
     "paComplete plays out the buffers already given, then the stream is no longer active and "
     "the finished callback runs once",
     "inactive within the output latency + 500 ms of paComplete; the finished callback once",
     &Complete, true},
    {"abort-result", "paAbort ends the stream promptly, without playing out",
     "inactive within 25 ms of paAbort", &AbortResult, true},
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

std::span<const Promise> Table() {
    return kTable;
}

} // namespace promises
