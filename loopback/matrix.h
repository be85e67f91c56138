#pragma once

// The loopback matrix: the settings one axis at a time from a base setting, as PortAudio's own
// loopback QA sweeps them, each run by the engine; its lines.

#include "loopback/engine.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace loopback {

// The settings of the matrix, without repeats: the six formats with and without paDitherOff,
// the output's default rate and the format probe's rates, the buffer sizes, the three modes;
// every other setting as in `base`.
std::vector<Setting> MatrixSettings(const Setting& base, double defaultRate);

// Whether a setting passed: sound flows, or the library refused it (not a failure).
bool Passed(const Result& result);

// "int16, 44100 Hz, 256 frames, duplex": the settings the matrix varies.
std::string SettingLabel(const Result& result);
// One setting's row: its label, measured and reported latency, the worst channel's level and
// THD+N, glitches, callback flags and the verdict, each as the line words it; the figures also
// as numbers, for a table to sort by.
struct MatrixRow {
    std::string setting;
    // Empty where the line has none: a refusal or a failure has only its verdict.
    std::string measured, reported, level, thdn, glitches, flags;
    bool interrupted = false;
    // "Sound flows", "refused: Invalid sample rate", "Pa_OpenStream Invalid device: Failed"
    std::string verdict;
    std::optional<double> measuredMs, reportedMs, levelDbfs, thdnDb;
    long glitchCount = 0;
    long flagCount = 0;
};
MatrixRow RowOf(const Result& result);
// The row as one line: its label, a tab, the figures and the verdict.
std::string LineOf(const MatrixRow& row);
std::string MatrixLine(const Result& result);
// What the summary counts: settings run (refused ones not), those where sound flows, those
// refused, and the labels of those that failed.
struct MatrixCounts {
    long run = 0;
    long flowing = 0;
    long refused = 0;
    std::vector<std::string> failed;
};
MatrixCounts CountsOf(const std::vector<Result>& results);
// "33 of 35 settings: sound flows; 2 refused; failed: int8, 48000 Hz, 0 frames, duplex"
std::string MatrixSummary(const std::vector<Result>& results);
// "the library no longer takes the base setting; 3 settings not run"
std::string StoppedText(std::size_t notRun);

// Runs the matrix between two devices of the initialised library; `row` hears each result as it
// comes. Stops after a run that was interrupted, and after a failure once the library no longer
// takes the base setting (a sound server gone): `notRun` then counts the settings left.
using RowDone = std::function<void(const Result&)>;
std::vector<Result> RunMatrix(const Endpoint& output, const Endpoint& input, const Setting& base,
                              const RowDone& row = {}, std::size_t* notRun = nullptr);

// The matrix's heading lines, its rows and its summary, as the command line prints them.
std::vector<std::string> MatrixHeading(const Endpoint& output, const Endpoint& input,
                                       const Setting& base);

// RunMatrix writing the heading, each row as it comes, a line for settings not run and the
// summary to the output log, as the command line and the window show them; `row` hears each
// result too; `notRun` gets the settings left (0 when none). The caller may add lines before it
// clears the log.
std::vector<Result> WriteMatrix(const Endpoint& output, const Endpoint& input, const Setting& base,
                                const RowDone& row = {}, std::size_t* notRun = nullptr);

} // namespace loopback
