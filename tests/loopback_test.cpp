// The loopback test on the test double's cable: the streams, the recording, the lines and the
// verdict, on the simulated clock.

#include "tests/fakes/fake_portaudio.h"

#include "loopback/engine.h"
#include "loopback/devices.h"
#include "diagnostics/patests.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    void (*prepare)(fakepa::StreamBehaviour&);
    loopback::Verdict verdict;
    std::vector<std::string> lines; // lines that must be there
};

fakepa::LoopPath Cable(long latencyFrames) {
    fakepa::LoopPath path;
    path.latencyFrames = latencyFrames;
    return path;
}

const Case kCases[] = {
    {"a clean loop",
     [](fakepa::StreamBehaviour& s) { s.loop = Cable(1548); },
     loopback::Verdict::SoundFlows,
     {"Sample rate:\t48000", "Reported latency:\t200.0 ms (input 100.0 + output 100.0)",
      "Measured latency:\t32.2 ms (1548 frames)",
      "Channel 1:\t-6.0 dBFS, 1000.0 Hz (+0 ppm), DC 0.00",
      "Channel 2:\t-6.0 dBFS, 1000.0 Hz (+0 ppm), DC 0.00", "Glitches:\tnone",
      "Callback flags:\t0 input underflow, 0 input overflow, 0 output underflow, 0 output "
      "overflow, 0 priming output",
      "Verdict:\tSound flows"}},
    {"a loop with a pop, a dropout and underflows",
     [](fakepa::StreamBehaviour& s) {
         s.loop = Cable(600);
         s.loop->popsAt = {24000};
         s.loop->dropoutsAt = {{36000, 480}};
         s.statusFlags = paOutputUnderflow;
     },
     loopback::Verdict::Findings,
     {"Glitches:\t1 pop at 0.500 s; 1 dropout at 0.750 s (10.0 ms)",
      "Verdict:\tGlitches found: 2"}},
    {"silence",
     [](fakepa::StreamBehaviour& s) {
         s.loop = Cable(0);
         s.loop->silent = true;
     },
     loopback::Verdict::NoSignal,
     {"Measured latency:\tnot measured", "Channel 1:\tno signal", "Verdict:\tNo signal received"}},
    {"a stream that does not open",
     [](fakepa::StreamBehaviour& s) { s.openResult = paInvalidDevice; },
     loopback::Verdict::Failed,
     {"Pa_OpenStream:\tInvalid device", "Verdict:\tThe streams did not run"}},
    {"a stream that does not start",
     [](fakepa::StreamBehaviour& s) { s.startResult = paUnanticipatedHostError; },
     loopback::Verdict::Failed,
     {"Pa_StartStream:\tUnanticipated host error", "Verdict:\tThe streams did not run"}},
};

TEST(Loopback, RunsOnTheCableAndSaysWhatItHeard) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fakepa::Device device;
        device.name = "loop";
        device.maxInputChannels = 2;
        device.defaultSampleRate = 48000.0;
        // 256 frames every 5 ms: about the rate the frames are due.
        device.stream.callbackPeriodMs = 5;
        c.prepare(device.stream);
        fakepa::Install(fakepa::OneHostApi({device}));
        ASSERT_EQ(Pa_Initialize(), paNoError);

        const std::vector<loopback::Endpoint> devices = loopback::HostApiDevices();
        ASSERT_EQ(devices.size(), 1u);
        const loopback::Result result = loopback::Run(devices[0], devices[0]);
        EXPECT_EQ(fakepa::OpenStreamCount(), 0);
        Pa_Terminate();

        EXPECT_EQ(loopback::VerdictOf(result), c.verdict);
        const std::vector<std::string> lines = loopback::Lines(result);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "*** Loopback test ***");
        EXPECT_EQ(lines[1], "Output:\t[0] loop");
        EXPECT_EQ(lines[2], "Input:\t[0] loop");
        for (const std::string& line : c.lines) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
                << "missing: " << line << "\nin:\n"
                << [&] {
                       std::string all;
                       for (const std::string& l : lines) {
                           all += l + "\n";
                       }
                       return all;
                   }();
        }
    }
}

} // namespace
