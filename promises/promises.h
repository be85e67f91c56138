#pragma once

// The stream's promises: what PortAudio documents a running stream does, each checked on the
// devices given and judged kept, broken or untested. The checks are a table of named functions
// over one small stream harness; each answers a record, whose line is made in lines.cpp.

#include <portaudio.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace promises {

enum class Verdict { Kept, Broken, Untested };

// The library calls a promise makes; a failure names one of them.
enum class Call {
    OpenStream,
    StartStream,
    StopStream,
    AbortStream,
    CloseStream,
    IsStreamActive,
    IsStreamStopped,
    SetStreamFinishedCallback,
    ReadStream,
    WriteStream,
    Initialize,
    Terminate,
};

// A call that answered an error where the promise needed it to work.
struct Failure {
    Call call = Call::OpenStream;
    PaError error = paNoError;
};

// One figure a verdict rests on, by name, e.g. {"aheadMs", 34.7}.
struct Number {
    template <typename Value>
    Number(std::string numberName, Value numberValue)
        : name(std::move(numberName)), value(static_cast<double>(numberValue)) {}
    std::string name;
    double value;
};

struct Outcome {
    Verdict verdict = Verdict::Untested;
    // What was measured, against what was promised; empty when `failure` or `fault` says it.
    std::string figure;
    std::vector<Number> numbers;
    // Untested: the library refused a setting the promise needs; broken: a call the promise
    // is about failed.
    std::optional<Failure> failure;
    // Broken: a call crashed or aborted inside the library, as the fault report names it.
    std::string fault;
};

// The devices the promises run on; the input-side promises need an input, and the promises
// that listen to what was played need a loop: an input that hears the output.
struct Target {
    PaDeviceIndex output = paNoDevice;
    PaDeviceIndex input = paNoDevice;
    bool loop = false;
};

struct Promise {
    const char* id;
    const char* promise;   // what the library promises, for a tooltip or a table
    const char* threshold; // what "kept" means here
    Outcome (*check)(const Target& target);
    // Check initialises the library around the check; init-cycles cycles it itself.
    bool initialises;
};

// Every promise checked, in the order the lines show them.
std::span<const Promise> Table();

// Runs one promise; a crash or abort inside the library makes it broken with the fault named.
Outcome Check(const Promise& promise, const Target& target);

// Runs every promise on `target` in the table's order, handing each outcome to `done` as it
// ends; before each, `stop` may end the run there. The outcomes of those that ran.
std::vector<Outcome> CheckAll(const Target& target, const std::function<bool()>& stop,
                              const std::function<void(const Promise&, const Outcome&)>& done);

// "dac-time:\tbroken\t0.0 ms ahead of currentTime; ...".
std::string Line(const Promise& promise, const Outcome& outcome);
// "Promises:\t19 of 22 kept; broken: dac-time, priming; untested: blocking-read (...)".
std::string Summary(std::span<const Promise> table, const std::vector<Outcome>& outcomes);
// "kept", "broken", "untested".
const char* VerdictWord(Verdict verdict);
// The call's and the library's text, e.g. "Pa_OpenStream failed: Invalid device".
std::string FailureText(const Failure& failure);
// The figure as the line shows it: the measured figure, the failure or the fault.
std::string FigureText(const Outcome& outcome);

} // namespace promises
