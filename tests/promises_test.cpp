// The stream's promises against the test double: a library that keeps them all is found to keep
// them, and each way the real library has been seen to break one is found broken, the rest kept.

#include "promises/promises.h"
#include "tests/fakes/fake_portaudio.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

using Behaviour = fakepa::StreamBehaviour;

// One device with an output and an input, as the promises' output and input.
fakepa::Scenario Duplex(const std::function<void(fakepa::Scenario&, Behaviour&)>& change) {
    fakepa::Device device;
    device.name = "duplex";
    device.maxInputChannels = 2;
    // A period as long as the promises' buffer of 256 frames at 44100 Hz, so that a blocking
    // stream's host fills its queue of a second during a pause as the real host would.
    device.stream.callbackPeriodMs = 6;
    fakepa::Scenario scenario = fakepa::OneHostApi({device});
    change(scenario, scenario.devices[0].stream);
    return scenario;
}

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
    {"time stamps not ahead",
     [](fakepa::Scenario&, Behaviour& b) { b.timeStamps = Behaviour::TimeStamps::Now; },
     {"dac-time", "adc-time"}},
    {"no finished callback",
     [](fakepa::Scenario&, Behaviour& b) { b.finishedCallbacks = 0; },
     {"complete", "finished-callback"}},
    {"two finished callbacks",
     [](fakepa::Scenario&, Behaviour& b) { b.finishedCallbacks = 2; },
     {"complete", "finished-callback"}},
    {"paAbort that drains",
     [](fakepa::Scenario&, Behaviour& b) { b.abortDrains = true; },
     {"abort-result"}},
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

TEST(PromisesTest, EachBrokenPromiseIsFoundBrokenAndTheOthersKept) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.knob);
        fakepa::Install(Duplex(c.change));
        for (const promises::Promise& promise : promises::Table()) {
            const promises::Outcome outcome = promises::Check(promise, {0, 0});
            const bool broken = c.broken.contains(promise.id);
            EXPECT_EQ(outcome.verdict, broken ? promises::Verdict::Broken : promises::Verdict::Kept)
                << promises::Line(promise, outcome);
        }
        EXPECT_EQ(fakepa::OpenStreamCount(), 0);
    }
}

TEST(PromisesTest, ACrashIsNamedInTheLine) {
    fakepa::Install(Duplex([](fakepa::Scenario& s, Behaviour&) {
        s.faults.push_back({"Pa_WriteStream", fakepa::Fault::Segv, 1, 0});
    }));
    for (const promises::Promise& promise : promises::Table()) {
        if (std::string(promise.id) == "blocking-write") {
            EXPECT_TRUE(promises::Line(promise, promises::Check(promise, {0, 0}))
                            .starts_with("blocking-write:\tbroken\tfault in Pa_WriteStream: "
                                         "segmentation fault"));
        }
    }
}

} // namespace
