// The loopback analysis on recordings made by a simulated cable: latency, level, clock drift,
// DC, pops and dropouts must come out as the cable put them in.

#include "tests/fakes/loopchannel.h"

#include "loopback/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

struct Case {
    const char* name;
    double sampleRate;
    fakepa::LoopPath path;
    double levelDbfs;
};

struct Recorded {
    loopback::SignalPlan plan;
    std::vector<float> samples;
    std::size_t frames = 0;
};

// The signal through the cable into every channel; a second path for channel 2 if given.
Recorded Record(double sampleRate, const fakepa::LoopPath& path,
                const fakepa::LoopPath* second = nullptr) {
    Recorded recorded;
    recorded.plan = loopback::PlanFor(sampleRate);
    const std::vector<float> sent = loopback::TestSignal(recorded.plan);
    recorded.frames = sent.size() + static_cast<std::size_t>(sampleRate / 2);
    const std::vector<float> first = fakepa::Loop(sent, recorded.frames, path);
    const std::vector<float> other =
        second != nullptr ? fakepa::Loop(sent, recorded.frames, *second) : first;
    for (std::size_t n = 0; n < recorded.frames; ++n) {
        recorded.samples.push_back(first[n]);
        recorded.samples.push_back(other[n]);
    }
    return recorded;
}

loopback::Analysis AnalyseRecorded(const Recorded& recorded) {
    return loopback::Analyse(recorded.samples.data(), recorded.frames, 2, recorded.plan,
                             static_cast<long>(recorded.plan.sampleRate / 2));
}

const Case kCleanCases[] = {
    {"a straight cable", 48000, Cable(0), kSentDbfs},
    {"35 ms late", 48000, Cable(1680), kSentDbfs},
    {"12 dB down, 37 ppm fast, DC", 48000, Cable(777, 0.25, 37.0, 0.05), kSentDbfs - 12.0412},
    {"120 ppm slow, 400 ms late", 44100, Cable(17640, 1.0, -120.0), kSentDbfs},
    {"quiet, -46 dBFS", 96000, Cable(3001, 0.01, 0.0, -0.001), kSentDbfs - 40.0},
};

TEST(LoopbackAnalysis, FindsLatencyLevelDriftAndDcOfACleanLoop) {
    for (const Case& c : kCleanCases) {
        SCOPED_TRACE(c.name);
        const loopback::Analysis analysis = AnalyseRecorded(Record(c.sampleRate, c.path));
        ASSERT_TRUE(analysis.latencyFrames.has_value());
        EXPECT_NEAR(*analysis.latencyFrames, c.path.latencyFrames, 1);
        ASSERT_EQ(analysis.channels.size(), 2u);
        for (const loopback::ChannelResult& channel : analysis.channels) {
            EXPECT_TRUE(channel.received);
            EXPECT_NEAR(channel.levelDbfs, c.levelDbfs, 0.1);
            EXPECT_NEAR(channel.ppm, c.path.ppm, 2.0);
            EXPECT_NEAR(channel.frequencyHz, 1000.0 * (1.0 + c.path.ppm / 1e6), 0.002);
            EXPECT_NEAR(channel.dc, c.path.dc, 5e-4);
            EXPECT_TRUE(channel.glitches.empty()) << channel.glitches.size() << " glitches";
        }
        EXPECT_FLOAT_EQ(analysis.correlation[static_cast<std::size_t>(*analysis.latencyFrames)],
                        1.0f);
    }
}

TEST(LoopbackAnalysis, FindsEveryPopAndDropoutAtItsFrame) {
    fakepa::LoopPath path = Cable(1500, 1.0, 10.0);
    path.popsAt = {12000, 20011, 33333};
    path.dropoutsAt = {{25000, 96}, {40000, 480}};
    const loopback::Analysis analysis = AnalyseRecorded(Record(48000, path));
    const std::vector<Glitch> glitches = loopback::MergedGlitches(analysis);
    ASSERT_EQ(glitches.size(), 5u);
    const struct {
        Glitch::Kind kind;
        long frame;
        long frames;
    } expected[] = {{Glitch::Kind::Pop, 12000, 1},
                    {Glitch::Kind::Pop, 20011, 1},
                    {Glitch::Kind::Dropout, 25000, 96},
                    {Glitch::Kind::Pop, 33333, 1},
                    {Glitch::Kind::Dropout, 40000, 480}};
    for (std::size_t i = 0; i < glitches.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(glitches[i].kind, expected[i].kind);
        EXPECT_NEAR(glitches[i].frame, expected[i].frame, 1);
        EXPECT_NEAR(glitches[i].frames, expected[i].frames, 2);
    }
    // The glitches do not move the other figures.
    EXPECT_NEAR(*analysis.latencyFrames, 1500, 1);
    EXPECT_NEAR(analysis.channels[0].levelDbfs, kSentDbfs, 0.1);
    EXPECT_NEAR(analysis.channels[0].ppm, 10.0, 2.0);
}

TEST(LoopbackAnalysis, SilenceIsNoSignalAndTheLatencyComesFromAChannelThatHears) {
    fakepa::LoopPath silent;
    silent.silent = true;
    const loopback::Analysis silence = AnalyseRecorded(Record(48000, silent));
    EXPECT_FALSE(silence.latencyFrames.has_value());
    EXPECT_TRUE(silence.correlation.empty());
    for (const loopback::ChannelResult& channel : silence.channels) {
        EXPECT_FALSE(channel.received);
        EXPECT_TRUE(std::isfinite(channel.levelDbfs));
        EXPECT_TRUE(channel.glitches.empty());
    }

    // One channel hears, the other does not: the latency comes from the one that hears.
    const fakepa::LoopPath heard = Cable(2000);
    const loopback::Analysis half = AnalyseRecorded(Record(48000, heard, &silent));
    EXPECT_TRUE(half.channels[0].received);
    EXPECT_FALSE(half.channels[1].received);
    EXPECT_NEAR(*half.latencyFrames, 2000, 1);
}

TEST(LoopbackAnalysis, OddSamplesAreDataAndTheFiguresStayFinite) {
    Recorded recorded = Record(48000, Cable(100));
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
    }
    // A recording shorter than the burst, and none at all.
    EXPECT_FALSE(loopback::Analyse(recorded.samples.data(), 100, 2, recorded.plan, 24000)
                     .latencyFrames.has_value());
    EXPECT_TRUE(loopback::Analyse(nullptr, 0, 2, recorded.plan, 24000).channels.empty());
}

} // namespace
