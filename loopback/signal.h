#pragma once

// The loopback test's signal: pure functions, no library, no widgets.
//
// A burst of white noise, the same on every output channel, whose correlation peak gives the
// round-trip latency, repeats once a cycle until the recording hears it (a loop may be connected
// after the start); then, after a silence, each output channel plays its own steady sine, so
// that every input tells which output it hears, how loud, how clean and at what clock.

#include <cstddef>
#include <vector>

namespace loopback {

// Tones up to 32 channels: below 3 kHz, so that even 8000 Hz carries them through a resampler,
// at least 35 Hz apart, and none on another's second or third harmonic (folded at 8000 Hz).
inline constexpr double kToneHz[32] = {
    1000, 1515, 645, 2965, 435, 1725, 305,  1340, 775,  235,  1175, 345,  200,  270,  1865, 1070,
    1620, 1245, 950, 1410, 740, 1795, 1105, 1140, 1210, 1375, 1445, 1585, 1655, 1690, 1760, 1830};

struct SignalPlan {
    double sampleRate = 48000.0;
    int channels = 1;       // output channels, each with its own tone
    double amplitude = 0.5; // of every sine and the burst's peak: -6.02 dBFS
    int burstFrames = 4096;
    // The burst repeats with this period until heard; longer than the latencies searched, so
    // that the latency is the heard burst's position modulo the cycle. Two streams may start
    // the recording after the playing: latencies down to -earlyFrames.
    int cycleFrames = 40896;
    int maxLatencyFrames = 24000;
    int earlyFrames = 12000;
    // The tones start at least this long after a burst's end: the recording's silent stretch.
    int silenceFrames = 2400;
    int toneFrames = 19200;
    // The tones start by then even when no burst was heard.
    int waitFrames = 96000;

    double ToneHz(int channel) const { return kToneHz[channel % 32]; }
    // The first frame at or after `frame` where the tones may start: outside a burst, and at
    // least silenceFrames after its end.
    long ToneStartAt(long frame) const;
    // The first frame after the burst of the cycle that holds `frame`.
    long BurstEndBefore(long frame) const;
    // The latency of a burst heard at recording frame `at`.
    long LatencyOf(long at) const;
};

// A plan for the given rate and output channels, the tones `toneSeconds` long.
SignalPlan PlanFor(double sampleRate, int channels, double toneSeconds = 0.4);

// The burst, mono, burstFrames long.
std::vector<float> Burst(const SignalPlan& plan);

// The tones, interleaved, toneFrames frames of plan.channels.
std::vector<float> Tones(const SignalPlan& plan);

// What the output plays, interleaved, for `frames` frames, when the tones start at `toneStart`;
// the same as the streams play, for tests and pictures.
std::vector<float> PlayedSignal(const SignalPlan& plan, long toneStart, long frames);

} // namespace loopback
