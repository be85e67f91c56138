#pragma once

// The loopback test's signal and its analysis: pure functions from samples to figures, with no
// library and no widgets, so that they are tested and timed on arrays alone.
//
// The signal, the same on every output channel: a burst of white noise whose correlation peak
// gives the round-trip latency, a short silence, then a steady sine for level, frequency, DC
// and glitches.

#include <cstddef>
#include <optional>
#include <vector>

namespace loopback {

struct SignalPlan {
    double sampleRate = 48000.0;
    double toneHz = 1000.0;
    double amplitude = 0.5; // of the sine and the burst's peak: -6.02 dBFS
    int burstFrames = 4096;
    int silenceFrames = 480;
    int toneFrames = 48000;

    int ToneStart() const { return burstFrames + silenceFrames; }
    int SignalFrames() const { return ToneStart() + toneFrames; }
};

// A plan for the given sample rate: the burst about 85 ms, the tone `toneSeconds` long.
SignalPlan PlanFor(double sampleRate, double toneSeconds = 1.0);

// The mono signal, SignalFrames() long.
std::vector<float> TestSignal(const SignalPlan& plan);

struct Glitch {
    enum class Kind { Pop, Dropout };
    Kind kind = Kind::Pop;
    long frame = 0;  // in the recording
    long frames = 1; // a dropout's length
};

struct ChannelResult {
    bool received = false;
    double levelDbfs = 0.0;   // of a sine: full scale is 0 dBFS
    double frequencyHz = 0.0; // as received, by the receiving clock
    double ppm = 0.0;         // against the frequency sent
    double dc = 0.0;          // mean, full scale 1
    std::vector<Glitch> glitches;
};

struct Analysis {
    std::vector<ChannelResult> channels;
    // The round trip, from the first frame played to its arrival in the recording, found on
    // the channel that heard the burst best; none when no channel heard it.
    std::optional<long> latencyFrames;
    // The burst's correlation with the recording over the lags searched, normalised to the
    // peak's magnitude 1; for a picture.
    std::vector<float> correlation;
    long invalidSamples = 0; // NaN or infinite, counted as silence
};

// Analyses `frames` interleaved frames of `channelCount` channels recorded while `plan`'s
// signal played. `maxLatencyFrames` bounds the latency search. Any sample values (NaN,
// infinities, denormals) are data; the figures are finite.
Analysis Analyse(const float* recording, std::size_t frames, int channelCount,
                 const SignalPlan& plan, long maxLatencyFrames);

// Only the latency, from the recording's first frames (the burst and the lags searched are
// enough); none when no channel heard the burst.
std::optional<long> FindLatency(const float* recording, std::size_t frames, int channelCount,
                                const SignalPlan& plan, long maxLatencyFrames);

// All glitches of the heard channels, merged by time: one event on several channels counts once.
std::vector<Glitch> MergedGlitches(const Analysis& analysis);

} // namespace loopback
