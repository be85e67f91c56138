#pragma once

// The loopback matrix: the settings one axis at a time from a base setting, as PortAudio's own
// loopback QA sweeps them, each run by the engine. Its texts are in loopback/lines.h.

#include "loopback/engine.h"
#include "loopback/lines.h"

#include <cstddef>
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

// What the summary counts: settings run (refused ones not), those where sound flows, those
// refused, and the labels of those that failed.
struct MatrixCounts {
    long run = 0;
    long flowing = 0;
    long refused = 0;
    std::vector<std::string> failed;
};
MatrixCounts CountsOf(const std::vector<Result>& results);

// Runs the matrix between two devices of the initialised library, each run waiting as `waiting`
// says; `row` hears each result as it comes. Stops after a run that was interrupted, and after
// a failure once the library no longer takes the base setting (a sound server gone): `notRun`
// then counts the settings left (0 when none).
using RowDone = std::function<void(const Result&)>;
std::vector<Result> RunMatrix(const Endpoint& output, const Endpoint& input, const Setting& base,
                              const Waiting& waiting = {}, const RowDone& row = {},
                              std::size_t* notRun = nullptr);

} // namespace loopback
