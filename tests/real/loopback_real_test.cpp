// The loopback test on the PulseAudio bed, straight through the engine: the null sink's monitor
// records what the pulse device plays. A loaded machine can really drop samples there, so
// glitches are printed, not asserted away.

#include "audio_server.h"

#include "loopback/engine.h"
#include "loopback/devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace {

constexpr double kSentDbfs = -6.02;

class RealLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        if (realaudio::CurrentBed() != realaudio::Bed::Pulse) {
            GTEST_SKIP() << "the loopback needs the PulseAudio bed";
        }
        ASSERT_EQ(Pa_Initialize(), paNoError);
        initialised_ = true;
    }
    void TearDown() override {
        if (initialised_) {
            Pa_Terminate();
        }
    }

private:
    bool initialised_ = false;
};

// How far apart two latencies are, apart from whole buffers.
long ApartBeyondWholeBuffers(long a, long b, long buffer) {
    const long apart = std::labs(a - b) % std::max(buffer, 1L);
    return std::min(apart, buffer - apart);
}

TEST_F(RealLoopback, ThePulseDeviceHearsItselfWithPlausibleFigures) {
    const std::vector<loopback::Endpoint> devices = loopback::HostApiDevices();
    const std::optional<loopback::Endpoint> pulse = loopback::FindDevice(devices, "pulse");
    ASSERT_TRUE(pulse.has_value()) << loopback::OfferedDevices(devices);
    std::vector<long> latencies;
    long buffer = 0;
    double rate = 0.0;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const loopback::Result result = loopback::Run(*pulse, *pulse);
        for (const std::string& line : loopback::Lines(result)) {
            std::cout << line << "\n";
        }
        ASSERT_TRUE(result.failure.empty()) << result.failure;
        const loopback::Verdict verdict = loopback::VerdictOf(result);
        EXPECT_TRUE(verdict == loopback::Verdict::SoundFlows ||
                    verdict == loopback::Verdict::Findings);
        ASSERT_TRUE(result.analysis.latencyFrames.has_value());
        const double ms =
            static_cast<double>(*result.analysis.latencyFrames) / result.sampleRate * 1000.0;
        EXPECT_GT(ms, 0.0);
        EXPECT_LT(ms, 500.0);
        for (const loopback::ChannelResult& channel : result.analysis.channels) {
            EXPECT_TRUE(channel.received);
            EXPECT_NEAR(channel.levelDbfs, kSentDbfs, 1.0);
        }
        latencies.push_back(*result.analysis.latencyFrames);
        buffer = result.callbackFrames;
        rate = result.sampleRate;
    }
    // alsa-lib's pulse plugin starts its two directions a whole buffer apart or not, from run
    // to run (seen: 515, 1029 and 1540 frames with buffers of 512); beyond that the runs agree.
    const long fiveMs = std::lround(rate * 0.005);
    for (std::size_t i = 1; i < latencies.size(); ++i) {
        EXPECT_LE(ApartBeyondWholeBuffers(latencies[0], latencies[i], buffer), fiveMs)
            << latencies[0] << " and " << latencies[i] << " frames, buffers of " << buffer;
    }
}

} // namespace
