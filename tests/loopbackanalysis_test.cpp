// The loopback analysis on recordings made by a simulated cable: latency, level, clock drift,
// DC, routing, crosstalk, noise, THD+N, pops and dropouts must come out as the cable put them in.

#include "tests/fakes/loopchannel.h"

#include "loopback/analysis.h"
#include "loopback/samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using loopback::Glitch;

constexpr double kSentDbfs = -6.0206; // amplitude 0.5

fakepa::LoopPath Cable(long latencyFrames, double gain = 1.0, double ppm = 0.0, double dc = 0.0) {
    fakepa::LoopPath path;
    path.latencyFrames = latencyFrames;
    path.gain = gain;
    path.ppm = ppm;
    path.dc = dc;
    return path;
}

// gains[input][output]; empty: each input hears its own output.
using Mix = std::vector<std::vector<double>>;

struct Recorded {
    loopback::SignalPlan plan;
    long toneStart = 0;
    std::vector<float> samples;
    std::size_t frames = 0;
    int channels = 0;
};

// The played signal with its tones from `toneStart`, mixed per input and sent down each input's
// cable (the same cable for all when one is given).
Recorded Record(double rate, int channels, const std::vector<fakepa::LoopPath>& paths,
                const Mix& mix = {}, long toneStart = -1) {
    Recorded r;
    r.plan = loopback::PlanFor(rate, channels);
    r.channels = channels;
    r.toneStart = toneStart >= 0 ? toneStart : r.plan.ToneStartAt(r.plan.burstFrames);
    r.frames = static_cast<std::size_t>(r.toneStart + r.plan.toneFrames + r.plan.maxLatencyFrames);
    const std::vector<float> played =
        loopback::PlayedSignal(r.plan, r.toneStart, static_cast<long>(r.frames));
    r.samples.assign(r.frames * static_cast<std::size_t>(channels), 0.0f);
    for (int in = 0; in < channels; ++in) {
        std::vector<float> mono(r.frames, 0.0f);
        for (int out = 0; out < channels; ++out) {
            const double gain = mix.empty() ? (in == out ? 1.0 : 0.0) : mix[in][out];
            // Silent paths add nothing; skipping them keeps 32 channels from costing 32 times.
            if (gain == 0.0) {
                continue;
            }
            for (std::size_t n = 0; n < r.frames; ++n) {
                mono[n] += static_cast<float>(gain * played[n * channels + out]);
            }
        }
        const fakepa::LoopPath& path = paths[std::min<std::size_t>(in, paths.size() - 1)];
        const std::vector<float> heard = fakepa::Loop(mono, r.frames, path);
        for (std::size_t n = 0; n < r.frames; ++n) {
            r.samples[n * channels + in] = heard[n];
        }
    }
    return r;
}

loopback::Analysis AnalyseRecorded(const Recorded& r) {
    return loopback::Analyse(r.samples.data(), r.frames, r.channels, r.plan, r.toneStart);
}

struct CleanCase {
    const char* name;
    double sampleRate;
    fakepa::LoopPath path;
    double levelDbfs;
};

const CleanCase kCleanCases[] = {
    {"a straight cable", 48000, Cable(0), kSentDbfs},
    {"35 ms late", 48000, Cable(1680), kSentDbfs},
    {"12 dB down, 37 ppm fast, DC", 48000, Cable(777, 0.25, 37.0, 0.05), kSentDbfs - 12.0412},
    {"120 ppm slow, 400 ms late", 44100, Cable(17640, 1.0, -120.0), kSentDbfs},
    {"quiet, -46 dBFS", 96000, Cable(3001, 0.01, 0.0, -0.001), kSentDbfs - 40.0},
    {"8000 Hz", 8000, Cable(160), kSentDbfs},
};

TEST(LoopbackAnalysis, FindsLatencyLevelDriftAndDcOfACleanLoop) {
    for (const CleanCase& c : kCleanCases) {
        SCOPED_TRACE(c.name);
        const Recorded recorded = Record(c.sampleRate, 2, {c.path});
        const loopback::Analysis analysis = AnalyseRecorded(recorded);
        ASSERT_TRUE(analysis.latencyFrames.has_value());
        EXPECT_NEAR(*analysis.latencyFrames, c.path.latencyFrames, 1);
        ASSERT_EQ(analysis.channels.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const loopback::ChannelResult& channel = analysis.channels[i];
            EXPECT_TRUE(channel.received);
            EXPECT_EQ(channel.output, i);
            EXPECT_NEAR(channel.levelDbfs, c.levelDbfs, 0.1);
            EXPECT_NEAR(channel.ppm, c.path.ppm, 2.0);
            EXPECT_NEAR(channel.frequencyHz, loopback::kToneHz[i] * (1.0 + c.path.ppm / 1e6),
                        0.003);
            EXPECT_NEAR(channel.dc, c.path.dc, 5e-4);
            EXPECT_TRUE(channel.glitches.empty()) << channel.glitches.size() << " glitches";
            // A float cable carries no noise: the figures sit at the analysis's floor (but for
            // the cable's own interpolation where it drifts).
            EXPECT_LT(*channel.crosstalkDb, -100.0);
            if (c.path.ppm == 0.0) {
                EXPECT_LT(channel.thdnDb, -90.0);
            }
            ASSERT_TRUE(channel.noiseDbfs.has_value());
            EXPECT_LT(*channel.noiseDbfs, -100.0);
        }
        EXPECT_FLOAT_EQ(analysis.correlation[static_cast<std::size_t>(*analysis.latencyFrames)],
                        1.0f);
        const loopback::Routing routing = loopback::RoutingOf(analysis, 2);
        EXPECT_EQ(routing.heardBy, (std::vector<std::vector<int>>{{0}, {1}}));
        EXPECT_TRUE(routing.crossed.empty() && routing.silent.empty() && routing.mixed.empty() &&
                    routing.distorted.empty());
    }
}

// 8 channels: input i hears output kShuffle[i].
constexpr int kShuffle[8] = {3, 0, 7, 1, 6, 2, 5, 4};

Mix Shuffled() {
    Mix mix(8, std::vector<double>(8, 0.0));
    for (int i = 0; i < 8; ++i) {
        mix[i][kShuffle[i]] = 1.0;
    }
    return mix;
}

struct RoutingCase {
    const char* name;
    int channels;
    Mix mix;
    std::vector<std::vector<int>> heardBy;
    std::vector<int> crossed, silent, mixed;
    std::vector<double> crosstalkDb; // per input; NaN: at the floor
};

const double kFloor = std::numeric_limits<double>::quiet_NaN();

const RoutingCase kRoutingCases[] = {
    {"identity", 2, {}, {{0}, {1}}, {}, {}, {}, {kFloor, kFloor}},
    {"swapped", 2, {{0, 1}, {1, 0}}, {{1}, {0}}, {0, 1}, {}, {}, {kFloor, kFloor}},
    {"a dead channel", 2, {{1, 0}, {0, 0}}, {{0}, {}}, {}, {1}, {}, {kFloor, kFloor}},
    {"-40 dB crosstalk", 2, {{1, 0.01}, {0.01, 1}}, {{0}, {1}}, {}, {}, {}, {-40.0, -40.0}},
    {"-80 dB crosstalk", 2, {{1, 1e-4}, {0, 1}}, {{0}, {1}}, {}, {}, {}, {-80.0, kFloor}},
    {"a mono input hearing both", 2, {{1, 0.9}, {0, 1}}, {{0}, {1}}, {}, {}, {0}, {-0.92, kFloor}},
    {"8 channels shuffled",
     8,
     Shuffled(),
     {{1}, {3}, {5}, {0}, {7}, {6}, {4}, {2}},
     {0, 1, 2, 3, 4, 5, 6, 7},
     {},
     {},
     {kFloor, kFloor, kFloor, kFloor, kFloor, kFloor, kFloor, kFloor}},
};

TEST(LoopbackAnalysis, TellsWhichOutputEachInputHearsAndHowMuchOfTheOthers) {
    for (const RoutingCase& c : kRoutingCases) {
        SCOPED_TRACE(c.name);
        const loopback::Analysis analysis =
            AnalyseRecorded(Record(48000, c.channels, {Cable(480)}, c.mix));
        const loopback::Routing routing = loopback::RoutingOf(analysis, c.channels);
        EXPECT_EQ(routing.heardBy, c.heardBy);
        EXPECT_EQ(routing.crossed, c.crossed);
        EXPECT_EQ(routing.silent, c.silent);
        EXPECT_EQ(routing.mixed, c.mixed);
        for (int i = 0; i < c.channels; ++i) {
            SCOPED_TRACE(i);
            const loopback::ChannelResult& channel = analysis.channels[i];
            if (!channel.received) {
                continue;
            }
            ASSERT_TRUE(channel.crosstalkDb.has_value());
            if (std::isnan(c.crosstalkDb[i])) {
                EXPECT_LT(*channel.crosstalkDb, -100.0);
            } else {
                EXPECT_NEAR(*channel.crosstalkDb, c.crosstalkDb[i], 1.0);
            }
        }
    }
}

// THD+N against a reference computed from what was added: white noise of a known RMS, and the
// format's own steps.
TEST(LoopbackAnalysis, MeasuresThdPlusNoiseAgainstWhatWasAdded) {
    const double toneRms = 0.5 / std::sqrt(2.0);
    for (const double noiseRms : {1e-2, 1e-3, 1e-4}) {
        SCOPED_TRACE(noiseRms);
        Recorded r = Record(48000, 2, {Cable(300)});
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, noiseRms);
        for (float& sample : r.samples) {
            sample += static_cast<float>(noise(random));
        }
        const loopback::Analysis analysis = AnalyseRecorded(r);
        const double expected = 20.0 * std::log10(noiseRms / toneRms);
        for (const loopback::ChannelResult& channel : analysis.channels) {
            EXPECT_NEAR(channel.thdnDb, expected, 2.0);
            ASSERT_TRUE(channel.noiseDbfs.has_value());
            EXPECT_NEAR(*channel.noiseDbfs, 20.0 * std::log10(noiseRms * std::sqrt(2.0)), 2.0);
        }
    }
}

// What a converter does to the recording: the tone survives a lower resolution with the THD+N
// that resolution allows, and a scrambled converter is distorted.
struct ConverterCase {
    const char* name;
    float (*fault)(float);
    bool received;
    double thdnAbove, thdnBelow;
};

float Truncated(float x, int bits) {
    const float scale = std::ldexp(1.0f, bits - 1);
    return std::floor(x * scale) / scale;
}

const ConverterCase kConverterCases[] = {
    {"8 bits", [](float x) { return Truncated(x, 8); }, true, -47.0, -41.0},
    {"12 bits", [](float x) { return Truncated(x, 12); }, true, -71.0, -65.0},
    {"silence", [](float) { return 0.0f; }, false, -1000, 1000},
    {"signed read as unsigned", [](float x) { return x >= 0.0f ? x - 1.0f : x + 1.0f; }, true,
     loopback::kDistortedDb, 1000},
};

TEST(LoopbackAnalysis, ConverterFaultsShowInTheThdPlusNoise) {
    for (const ConverterCase& c : kConverterCases) {
        SCOPED_TRACE(c.name);
        Recorded r = Record(44100, 2, {Cable(200)});
        for (float& sample : r.samples) {
            sample = c.fault(sample);
        }
        const loopback::Analysis analysis = AnalyseRecorded(r);
        for (const loopback::ChannelResult& channel : analysis.channels) {
            EXPECT_EQ(channel.received, c.received);
            if (channel.received) {
                EXPECT_GT(channel.thdnDb, c.thdnAbove);
                EXPECT_LT(channel.thdnDb, c.thdnBelow);
            }
        }
    }
}

TEST(LoopbackAnalysis, EachFormatCarriesTheToneWithinItsLimit) {
    for (const loopback::SampleFormat format : loopback::kFormats) {
        SCOPED_TRACE(loopback::FormatName(format));
        Recorded r = Record(48000, 2, {Cable(64)});
        const std::vector<unsigned char> bytes = loopback::ToFormat(format, r.samples);
        r.samples = loopback::FromFormat(format, bytes.data(), r.samples.size());
        const loopback::Analysis analysis = AnalyseRecorded(r);
        for (const loopback::ChannelResult& channel : analysis.channels) {
            const double limit = loopback::FormatLimitDb(format, channel.levelDbfs);
            EXPECT_NEAR(channel.levelDbfs, kSentDbfs, 0.1);
            // Undithered rounding of a sine is close to the limit; the window's own floor is
            // about -110 dB.
            EXPECT_LT(channel.thdnDb, std::max(limit, -110.0) + 3.0);
            EXPECT_GT(channel.thdnDb, limit - 6.0);
        }
    }
}

// 32 channels, the tones 35 Hz apart: each hears its own at every usual rate, with its drift;
// a dropout that shortens the stretch the figures come from mixes none of them up.
// The analysis runs on one thread: under ThreadSanitizer one rate shows all it could find there,
// and the other two cost it a minute.
#if defined(__SANITIZE_THREAD__)
const std::vector<double> kThirtyTwoChannelRates = {48000.0};
#else
const std::vector<double> kThirtyTwoChannelRates = {44100.0, 48000.0, 96000.0};
#endif

TEST(LoopbackAnalysis, ThirtyTwoChannelsKeepTheirTonesApart) {
    for (const double rate : kThirtyTwoChannelRates) {
        for (const bool dropout : {false, true}) {
            SCOPED_TRACE(std::to_string(rate) + (dropout ? " with a dropout" : ""));
            fakepa::LoopPath path = Cable(300);
            const loopback::SignalPlan plan = loopback::PlanFor(rate, 32);
            const long onset = plan.ToneStartAt(plan.burstFrames) + 300;
            if (dropout) {
                path.dropoutsAt = {{onset + std::lround(rate * 0.15), std::lround(rate * 0.03)}};
            }
            const loopback::Analysis analysis = AnalyseRecorded(Record(rate, 32, {path}));
            const loopback::Routing routing = loopback::RoutingOf(analysis, 32);
            EXPECT_TRUE(routing.crossed.empty() && routing.silent.empty() &&
                        routing.mixed.empty() && routing.distorted.empty());
            for (int i = 0; i < 32; ++i) {
                SCOPED_TRACE(i);
                const loopback::ChannelResult& channel = analysis.channels[i];
                EXPECT_EQ(channel.output, i);
                EXPECT_NEAR(channel.ppm, 0.0, 2.0);
                EXPECT_LT(*channel.crosstalkDb, dropout ? -60.0 : -100.0);
                EXPECT_NEAR(channel.levelDbfs, kSentDbfs, 0.2);
            }
        }
    }
}

TEST(LoopbackAnalysis, FindsEveryPopAndDropoutAtItsFrame) {
    fakepa::LoopPath path = Cable(1500, 1.0, 10.0);
    Recorded probe = Record(48000, 2, {path});
    const long onset = probe.toneStart + 1500;
    path.popsAt = {onset + 2000, onset + 6011, onset + 10333};
    path.dropoutsAt = {{onset + 8000, 96}, {onset + 14000, 480}};
    const loopback::Analysis analysis = AnalyseRecorded(Record(48000, 2, {path}));
    const std::vector<Glitch> glitches = loopback::MergedGlitches(analysis);
    ASSERT_EQ(glitches.size(), 5u);
    const struct {
        Glitch::Kind kind;
        long frame;
        long frames;
    } expected[] = {{Glitch::Kind::Pop, onset + 2000, 1},
                    {Glitch::Kind::Pop, onset + 6011, 1},
                    {Glitch::Kind::Dropout, onset + 8000, 96},
                    {Glitch::Kind::Pop, onset + 10333, 1},
                    {Glitch::Kind::Dropout, onset + 14000, 480}};
    for (std::size_t i = 0; i < glitches.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(glitches[i].kind, expected[i].kind);
        EXPECT_NEAR(glitches[i].frame, expected[i].frame, 1);
        EXPECT_NEAR(glitches[i].frames, expected[i].frames, 2);
    }
    // The glitches do not move the other figures.
    EXPECT_NEAR(*analysis.latencyFrames, 1500, 1);
    EXPECT_NEAR(analysis.channels[0].ppm, 10.0, 2.0);
}

TEST(LoopbackAnalysis, ALoopConnectedLateIsMeasuredWithoutFalseGlitches) {
    const loopback::SignalPlan plan = loopback::PlanFor(48000, 2);
    // Connected 300 ms in: the first burst is lost, the second is heard.
    fakepa::LoopPath late = Cable(1024);
    late.dropoutsAt = {{0, 14400}};
    const long toneStart = plan.ToneStartAt(plan.cycleFrames + plan.burstFrames);
    const loopback::Analysis measured = AnalyseRecorded(Record(48000, 2, {late}, {}, toneStart));
    ASSERT_TRUE(measured.latencyFrames.has_value());
    EXPECT_EQ(*measured.latencyFrames, 1024);
    EXPECT_TRUE(loopback::MergedGlitches(measured).empty());

    // Connected after the last burst: no latency, and the silence before the tones is no
    // dropout.
    fakepa::LoopPath never = Cable(1024);
    never.dropoutsAt = {{0, toneStart + 3000}};
    const loopback::Analysis unmeasured = AnalyseRecorded(Record(48000, 2, {never}, {}, toneStart));
    EXPECT_FALSE(unmeasured.latencyFrames.has_value());
    EXPECT_NEAR(unmeasured.toneOnset, toneStart + 3000, 48);
    for (const loopback::ChannelResult& channel : unmeasured.channels) {
        EXPECT_TRUE(channel.received);
        EXPECT_FALSE(channel.noiseDbfs.has_value());
    }
    EXPECT_TRUE(loopback::MergedGlitches(unmeasured).empty());
}

TEST(LoopbackAnalysis, SilenceIsNoSignalAndTheLatencyComesFromAChannelThatHears) {
    fakepa::LoopPath silent;
    silent.silent = true;
    const loopback::Analysis silence = AnalyseRecorded(Record(48000, 2, {silent}));
    EXPECT_FALSE(silence.latencyFrames.has_value());
    EXPECT_TRUE(silence.correlation.empty());
    for (const loopback::ChannelResult& channel : silence.channels) {
        EXPECT_FALSE(channel.received);
        EXPECT_TRUE(std::isfinite(channel.levelDbfs));
        EXPECT_TRUE(channel.glitches.empty());
    }

    // One channel hears, the other does not: the latency comes from the one that hears.
    const loopback::Analysis half = AnalyseRecorded(Record(48000, 2, {Cable(2000), silent}));
    EXPECT_TRUE(half.channels[0].received);
    EXPECT_FALSE(half.channels[1].received);
    EXPECT_NEAR(*half.latencyFrames, 2000, 1);
}

TEST(LoopbackAnalysis, OddSamplesAreDataAndTheFiguresStayFinite) {
    Recorded recorded = Record(48000, 2, {Cable(100)});
    const float odd[] = {
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(), 3.0e38f};
    for (std::size_t i = 0; i < recorded.samples.size(); i += 997) {
        recorded.samples[i] = odd[(i / 997) % std::size(odd)];
    }
    const loopback::Analysis analysis = AnalyseRecorded(recorded);
    EXPECT_GT(analysis.invalidSamples, 0);
    for (const loopback::ChannelResult& channel : analysis.channels) {
        EXPECT_TRUE(std::isfinite(channel.levelDbfs));
        EXPECT_TRUE(std::isfinite(channel.ppm));
        EXPECT_TRUE(std::isfinite(channel.dc));
        EXPECT_TRUE(std::isfinite(channel.thdnDb));
    }
    // A recording shorter than the burst, and none at all.
    EXPECT_FALSE(loopback::Analyse(recorded.samples.data(), 100, 2, recorded.plan, 24000)
                     .latencyFrames.has_value());
    EXPECT_TRUE(loopback::Analyse(nullptr, 0, 2, recorded.plan, 24000).channels.empty());
}

} // namespace
