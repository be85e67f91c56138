#pragma once

// The loopback test's analysis: pure functions from samples to figures, with no library and no
// widgets, so that they are tested and timed on arrays alone.

#include "loopback/signal.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace loopback {

// Figures below these are shown as "below": the analysis's own floor, not the path's.
inline constexpr double kLevelFloorDbfs = -120.0;
inline constexpr double kRatioFloorDb = -120.0;
inline constexpr double kThdnFloorDb = -160.0;
// A channel whose THD+N is worse is distorted: 1 %.
inline constexpr double kDistortedDb = -40.0;
// An input that hears a second output within this of the first hears a mix.
inline constexpr double kMixedDb = -10.0;

struct Glitch {
    enum class Kind { Pop, Dropout };
    Kind kind = Kind::Pop;
    long frame = 0;  // in the recording
    long frames = 1; // a dropout's length
};

// One input channel.
struct ChannelResult {
    bool received = false;
    int output = -1;                    // the output channel whose tone it hears best, from 0
    double levelDbfs = kLevelFloorDbfs; // of that tone: a full-scale sine is 0 dBFS
    double frequencyHz = 0.0;           // as received, by the receiving clock
    double ppm = 0.0;                   // against the frequency sent
    double dc = 0.0;                    // mean, full scale 1
    // The strongest other output's tone, in dB against the heard one; none with one output.
    std::optional<double> crosstalkDb;
    // In the silence before the tones; none when the latency is not known.
    std::optional<double> noiseDbfs;
    double thdnDb = 0.0;          // everything in the band but the tones, against the heard tone
    std::vector<double> toneDbfs; // every output's tone on this input, for a routing grid
    std::vector<Glitch> glitches;
    // The recording frames [first, last) that the level, crosstalk and THD+N come from.
    long stretchBegin = 0;
    long stretchEnd = 0;
};

struct Analysis {
    std::vector<ChannelResult> channels;
    // The round trip, from a burst played to its arrival in the recording, found on the channel
    // that heard it best; none when no burst was heard.
    std::optional<long> latencyFrames;
    long toneOnset = 0; // recording frame where the tones arrive
    // The heard burst's correlation with the recording over the lags searched, normalised to
    // the peak's magnitude 1; for a picture.
    std::vector<float> correlation;
    long invalidSamples = 0; // NaN, infinite or beyond ±1000: counted as silence
};

// Analyses `frames` interleaved frames of `channelCount` channels recorded while `plan`'s
// signal played, its tones from played frame `toneStart`. Any sample values (NaN, infinities,
// denormals) are data; the figures are finite.
Analysis Analyse(const float* recording, std::size_t frames, int channelCount,
                 const SignalPlan& plan, long toneStart);

// Where a burst begins in the recording, heard whole within frames [begin, end); none when no
// channel heard one. The latency is that frame modulo plan.cycleFrames.
std::optional<long> FindBurst(const float* recording, std::size_t begin, std::size_t end,
                              int channelCount, const SignalPlan& plan);

// The first frame at or after `from` where the tones are heard, from the samples alone; none
// when no channel holds a sine's level.
std::optional<long> FindOnset(const float* recording, std::size_t frames, int channelCount,
                              long from);

// One channel's power spectrum over [begin, end) of the recording, through the analysis's
// window, for a picture: per bin in dBFS, scaled so that a sine's peak bin reads its level.
struct ChannelSpectrum {
    double binHz = 0.0;
    std::vector<double> dbfs;           // from 0 Hz; empty when the stretch is too short
    double floorDbfs = kLevelFloorDbfs; // the median bin from 20 Hz up: the floor a bin sees
};
ChannelSpectrum SpectrumOf(const float* recording, std::size_t frames, int channelCount,
                           int channel, long begin, long end, double sampleRate);

// All glitches of the heard channels, merged by time: one event on several channels counts once.
std::vector<Glitch> MergedGlitches(const Analysis& analysis);

// Which inputs hear which outputs, and what is wrong with it. Channels from 0.
struct Routing {
    std::vector<std::vector<int>> heardBy; // per output, the inputs that hear it
    std::vector<int> crossed;   // inputs that hear another output than their own number's
    std::vector<int> silent;    // outputs that no input hears
    std::vector<int> mixed;     // inputs that hear two outputs at comparable levels
    std::vector<int> distorted; // inputs whose THD+N is worse than kDistortedDb
};
Routing RoutingOf(const Analysis& analysis, int outputs);

} // namespace loopback
