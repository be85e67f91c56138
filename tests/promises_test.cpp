// The stream's promises against the test double: a library that keeps them all is found to keep
// them, and each way the real library has been seen to break one is found broken, the rest kept.

#include "promises/promises.h"
#include "tests/fakes/fake_portaudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Behaviour = fakepa::StreamBehaviour;

// One device with an output and an input, as the promises' output and input, its input a loop
// of its output that takes as long as the streams report (0.1 s each way, their suggested
// latency).
fakepa::Scenario Duplex(const std::function<void(fakepa::Scenario&, Behaviour&)>& change) {
    fakepa::Device device;
    device.name = "duplex";
    device.maxInputChannels = 2;
    // A period as long as the promises' buffer of 256 frames, so that frames and time agree and
    // a blocking stream's host fills its queue of a second during a pause as the real host would.
    device.defaultSampleRate = 32000.0;
    device.stream.callbackPeriodMs = 8;
    device.stream.loop = fakepa::LoopPath{};
    device.stream.loop->latencyFrames = 6400;
    fakepa::Scenario scenario = fakepa::OneHostApi({device});
    change(scenario, scenario.devices[0].stream);
    return scenario;
}

constexpr promises::Target kLooped{0, 0, true};

struct Case {
    const char* knob;
    std::function<void(fakepa::Scenario&, Behaviour&)> change;
    std::set<std::string> broken;
};

const Case kCases[] = {
    {"none", [](fakepa::Scenario&, Behaviour&) {}, {}},
    {"stream time stuck at 0",
     [](fakepa::Scenario&, Behaviour& b) { b.streamTimeStuck = true; },
     {"stream-time", "callback-time"}},
    {"time stamps at 0",
     [](fakepa::Scenario&, Behaviour& b) { b.timeStamps = Behaviour::TimeStamps::Zero; },
     {"callback-time", "dac-time", "adc-time"}},
    {"a clock of each stream's own",
     [](fakepa::Scenario&, Behaviour& b) { b.clockPerStream = true; },
     {}},
    {"time stamps not ahead",
     [](fakepa::Scenario&, Behaviour& b) { b.timeStamps = Behaviour::TimeStamps::Now; },
     {"dac-time", "adc-time"}},
    {"a loop longer than the streams report",
     [](fakepa::Scenario&, Behaviour& b) { b.loop->latencyFrames = 12800; },
     {"dac-time", "reported-latency"}},
    {"no finished callback",
     [](fakepa::Scenario&, Behaviour& b) { b.finishedCallbacks = 0; },
     {"complete", "finished-callback"}},
    {"two finished callbacks",
     [](fakepa::Scenario&, Behaviour& b) { b.finishedCallbacks = 2; },
     {"complete", "finished-callback"}},
    {"an abort that drains",
     [](fakepa::Scenario&, Behaviour& b) { b.abortDrains = true; },
     {"abort-result", "abort-discards"}},
    {"a stop that cuts the last buffers",
     [](fakepa::Scenario&, Behaviour& b) { b.stopCuts = true; },
     {"stop-drains", "blocking-stop-drains"}},
    {"no underflow flag",
     [](fakepa::Scenario&, Behaviour& b) { b.underflowFlags = false; },
     {"output-underflow", "input-overflow", "blocking-write", "blocking-read"}},
    {"priming ignored",
     [](fakepa::Scenario&, Behaviour& b) { b.primingHonoured = false; },
     {"priming"}},
    {"a crash in Pa_WriteStream",
     [](fakepa::Scenario& s, Behaviour&) {
         s.faults.push_back({"Pa_WriteStream", fakepa::Fault::Segv, 1, 0});
     },
     {"blocking-write"}},
    {"a Pa_Terminate that leaks a file",
     [](fakepa::Scenario& s, Behaviour&) { s.terminateLeaksFile = true; },
     {"init-cycles"}},
};

// One test per way of breaking, so that the suite's halves share them.
class EachBrokenPromise : public ::testing::TestWithParam<Case> {};

TEST_P(EachBrokenPromise, IsFoundBrokenAndTheOthersKept) {
    const Case& c = GetParam();
    fakepa::Install(Duplex(c.change));
    for (const promises::Promise& promise : promises::Table()) {
        const promises::Outcome outcome = promises::Check(promise, kLooped);
        const bool broken = c.broken.contains(promise.id);
        EXPECT_EQ(outcome.verdict, broken ? promises::Verdict::Broken : promises::Verdict::Kept)
            << promises::Line(promise, outcome);
    }
    EXPECT_EQ(fakepa::OpenStreamCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(PromisesTest, EachBrokenPromise, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.knob;
                             for (char& c : name) {
                                 if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// Without a loop, or with one that hears nothing, the promises that listen are untested and say
// why; the rest are judged as before.
TEST(PromisesTest, ThePromisesThatListenNeedALoopThatHears) {
    struct LoopCase {
        const char* what;
        promises::Target target;
        bool silent;
        std::set<std::string> untested;
        const char* why;
    };
    const LoopCase cases[] = {
        {"no loop",
         {0, 0, false},
         false,
         {"reported-latency", "stop-drains", "blocking-stop-drains"},
         "needs a loop: give an input"},
        {"a loop that hears nothing",
         kLooped,
         true,
         {"reported-latency", "stop-drains", "abort-discards", "blocking-stop-drains"},
         "the input did not hear the output's burst: is it a loop of the output?"},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.what);
        fakepa::Install(
            Duplex([&c](fakepa::Scenario&, Behaviour& b) { b.loop->silent = c.silent; }));
        for (const promises::Promise& promise : promises::Table()) {
            const promises::Outcome outcome = promises::Check(promise, c.target);
            const bool untested = c.untested.contains(promise.id);
            EXPECT_EQ(outcome.verdict,
                      untested ? promises::Verdict::Untested : promises::Verdict::Kept)
                << promises::Line(promise, outcome);
            if (untested) {
                EXPECT_EQ(outcome.figure, c.why);
            }
        }
    }
}

// The whole run keeps the input recording beside each promise's streams, and initialises the
// library once for them (init-cycles aside, which needs it wholly terminated): each promise gets
// the verdict it gets alone, also on a device that cannot be opened twice, and nothing is left
// open or initialised.
TEST(PromisesTest, AllOfThemTogetherGiveEachTheVerdictItGetsAlone) {
    std::atomic<bool> held{false};
    const struct {
        const char* what;
        std::function<void(fakepa::Scenario&, Behaviour&)> change;
        // Opens of the stream that keeps the input recording (one channel, input only): before
        // the first promise and after init-cycles; on a device held once, only the first, which
        // gives way to the first promise.
        int keptOpen;
    } cases[] = {
        {"a device opened many times", [](fakepa::Scenario&, Behaviour&) {}, 2},
        {"a device opened once at a time",
         [&held](fakepa::Scenario&, Behaviour& b) {
             b.onOpen = [&held] { held = fakepa::OpenStreamCount() > 0; };
             b.openAnswer = [&held](const PaStreamParameters*, const PaStreamParameters*, double) {
                 return held ? paDeviceUnavailable : paNoError;
             };
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> alone;
        fakepa::Install(Duplex(c.change));
        for (const promises::Promise& promise : promises::Table()) {
            alone.push_back(promises::Line(promise, promises::Check(promise, kLooped)));
        }
        fakepa::Install(Duplex(c.change));
        const std::vector<promises::Outcome> outcomes = promises::CheckAll(
            kLooped, {}, [&](const promises::Promise& promise, const promises::Outcome& outcome) {
                const std::string line = promises::Line(promise, outcome);
                const std::size_t at = &promise - promises::Table().data();
                // Only the figures' measurements may differ: the verdicts may not. But for
                // cpu-load's, a share of the processor that the machine's load moves: under
                // ASan, with the machine loaded, it was seen broken together and kept alone.
                if (std::string_view(promise.id) == "cpu-load") {
                    return;
                }
                EXPECT_EQ(line.substr(0, line.find('\t', line.find('\t') + 1)),
                          alone[at].substr(0, alone[at].find('\t', alone[at].find('\t') + 1)));
            });
        EXPECT_EQ(outcomes.size(), promises::Table().size());
        EXPECT_EQ(fakepa::OpenStreamCount(), 0);
        EXPECT_FALSE(fakepa::IsInitialized());
        int keptOpen = 0;
        for (const std::string& call : fakepa::Calls()) {
            keptOpen += call.starts_with("Pa_OpenStream(ptr,in:0/1/1,out:null,") ? 1 : 0;
        }
        EXPECT_EQ(keptOpen, c.keptOpen);
    }
}

TEST(PromisesTest, ACrashIsNamedInTheLine) {
    fakepa::Install(Duplex([](fakepa::Scenario& s, Behaviour&) {
        s.faults.push_back({"Pa_WriteStream", fakepa::Fault::Segv, 1, 0});
    }));
    for (const promises::Promise& promise : promises::Table()) {
        if (std::string(promise.id) == "blocking-write") {
            EXPECT_TRUE(promises::Line(promise, promises::Check(promise, kLooped))
                            .starts_with("blocking-write:\tbroken\tfault in Pa_WriteStream: "
                                         "segmentation fault"));
        }
    }
}

} // namespace
