#pragma once

// The loopback matrix: the settings one axis at a time from a base setting, as PortAudio's own
// loopback QA sweeps them, each run by the engine; its lines.

#include "loopback/engine.h"

#include <functional>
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
// One setting's line: its label, a tab, measured and reported latency, the worst channel's
// level and THD+N, glitches, callback flags and the short verdict; or the library's refusal.
std::string MatrixLine(const Result& result);
// "33 of 35 settings: sound flows; 2 refused; failed: int8, 48000 Hz, 0 frames, duplex"
std::string MatrixSummary(const std::vector<Result>& results);

// Runs the matrix between two devices of the initialised library; `row` hears each result as it
// comes. Stops after a run that was interrupted.
using RowDone = std::function<void(const Result&)>;
std::vector<Result> RunMatrix(const Endpoint& output, const Endpoint& input, const Setting& base,
                              const RowDone& row = {});

// The matrix's heading lines, its rows and its summary, as the command line prints them.
std::vector<std::string> MatrixHeading(const Endpoint& output, const Endpoint& input,
                                       const Setting& base);

} // namespace loopback
