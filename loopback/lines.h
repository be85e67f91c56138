#pragma once

// Every text of the loopback test, in the probes' style (label, tab, value, the locale's decimal
// separator): a run's lines, the matrix's, the scan's and the hints. The records they are made
// from hold no text of ours; the command line and the window print these, the JSON reuses them.

#include "loopback/engine.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace loopback {

// Fixed-point text of a finite value with the user's separator; "-0.0" is "0.0".
std::string Fixed(double value, int decimals);
// "none", "paDitherOff", "paClipOff" or "paDitherOff, paClipOff".
std::string FlagsSetting(const Setting& setting);
// "high", "low" or "0.020 s".
std::string LatencyText(const Latency& latency);
// "1 -> 1, 2 -> 2"; "3 -> none" for an output that no input hears.
std::string RoutingLine(const Result& result);
// "35.1 ms (1685 frames)" or "not measured".
std::string MeasuredLatency(const Result& result);
// "40.0 ms (input 20.0 + output 20.0)" or "not reported".
std::string ReportedLatency(const Result& result);

// The step that failed, "Pa_OpenStream" or "Sample rate", and why: the library's text
// ("Invalid device"), the rate, or a reason of ours ("no device record").
std::string StepName(Failure::Step step);
std::string FailureText(const Failure& failure);
// "Pa_OpenStream:\tInvalid device".
std::string FailureLine(const Failure& failure);

// "Sound flows", "No signal received", "Channels crossed; Glitches found: 2", ...
std::string VerdictText(const Result& result);
// The result as lines, the heading first and the verdict last.
std::vector<std::string> Lines(const Result& result);
// The verdict with the measured latency and the loudest channel's level, for one line of a scan:
// "Sound flows, 35.1 ms, -6.0 dBFS".
std::string Summary(const Result& result);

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

// The matrix (loopback/matrix.h runs it).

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
    // "Sound flows", "refused: Invalid sample rate",
    // "Pa_OpenStream: Invalid device: The streams did not run"
    std::string verdict;
    std::optional<double> measuredMs, reportedMs, levelDbfs, thdnDb;
    long glitchCount = 0;
    long flagCount = 0;
};
MatrixRow RowOf(const Result& result);
// The row as one line: its label, a tab, the figures and the verdict.
std::string LineOf(const MatrixRow& row);
std::string MatrixLine(const Result& result);
// The matrix's heading lines: the devices, the channels and the latency it keeps.
std::vector<std::string> MatrixHeading(const Endpoint& output, const Endpoint& input,
                                       const Setting& base);
// "33 of 35 settings: sound flows; 2 refused; failed: int8, 48000 Hz, 0 frames, duplex"
std::string MatrixSummary(const std::vector<Result>& results);
// "the library no longer takes the base setting; 3 settings not run"
std::string StoppedText(std::size_t notRun);
// The lines after the rows: "Stopped:" where `notRun` settings were left, then "Summary:".
std::vector<std::string> MatrixEnd(const std::vector<Result>& results, std::size_t notRun);

// The scan: one output heard by every input, output after output.

std::string ScanHeading();
// "[0] pulse -> [1] pulse.monitor:\tSound flows, 35.1 ms, -6.0 dBFS"
std::string ScanPairLine(const Endpoint& output, const Result& result);
// "[2] hdmi:\theard by no input"
std::string ScanUnheardLine(const Endpoint& output);
// "the library no longer takes the setting; 2 outputs not scanned"
std::string ScanStoppedText(std::size_t notScanned);
std::string ScanStoppedLine(std::size_t notScanned);
// "3 pairs hear", "No pair hears".
std::string ScanVerdictText(int pairs);
std::string ScanVerdictLine(int pairs);
std::string ScanInterruptedLine();

// Hints after no signal, where --monitor would have recorded what the output plays: the input
// was the default source, or the output's monitor is another device.
std::string DefaultSourceHint();
std::string MonitorDeviceHint(const Endpoint& monitor);
// After a scan where no pair hears and libpulse's inputs recorded the default source.
std::string ScanDefaultSourceHint();

} // namespace loopback
