#pragma once

// Pieces of the loopback test's lines that the matrix's lines and the window share.

#include "loopback/engine.h"

#include <string>

namespace loopback {

// Fixed-point text of a finite value with the user's separator; "-0.0" is "0.0".
std::string Fixed(double value, int decimals);
// "none", "paDitherOff", "paClipOff" or "paDitherOff, paClipOff".
std::string FlagsSetting(const Setting& setting);
// "1 -> 1, 2 -> 2"; "3 -> none" for an output that no input hears.
std::string RoutingLine(const Result& result);
// "35.1 ms (1685 frames)" or "not measured".
std::string MeasuredLatency(const Result& result);
// "40.0 ms (input 20.0 + output 20.0)" or "not reported".
std::string ReportedLatency(const Result& result);

} // namespace loopback
