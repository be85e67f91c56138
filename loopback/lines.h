#pragma once

// Pieces of the loopback test's lines that the matrix's lines and the window share.

#include "loopback/engine.h"

#include <optional>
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

// The figures behind those texts, for the lines and the JSON alike.
// The round trip in ms; none when not measured.
std::optional<double> MeasuredLatencyMs(const Result& result);
// Input plus output as the library reported them, in ms; none when not reported.
std::optional<double> ReportedLatencyMs(const Result& result);
// The buffer size the library chose where the setting left it open; none where the lines show
// none.
std::optional<long> ChosenFrames(const Result& result);
// Where a glitch begins and a dropout's length, in seconds of the recording.
double GlitchSeconds(const Glitch& glitch, const Result& result);
double GlitchLengthSeconds(const Glitch& glitch, const Result& result);
// The loudest received channel's level; none when no channel received.
std::optional<double> LoudestLevelDbfs(const Result& result);

} // namespace loopback
