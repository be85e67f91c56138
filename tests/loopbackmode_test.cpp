// --loopback scan on the command line, in this process on the test double: what the scan does
// after each output (an input refused beside the others gets a run of its own, a library that no
// longer takes the setting stops it, Ctrl+C ends it) and the lines it prints.

#include "tests/fakes/fake_portaudio.h"
#include "tests/mode_run.h"

#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"
#include "terminal/commandline.h"
#include "terminal/loopbackmode.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

// A device that plays and records two channels at 48000 Hz; with `hears`, its input hears device
// 0's output along a cable of 2400 frames.
fakepa::Device Looped(const char* name, int outputs, int inputs, bool hears) {
    fakepa::Device device;
    device.name = name;
    device.maxOutputChannels = outputs;
    device.maxInputChannels = inputs;
    device.defaultSampleRate = 48000.0;
    device.stream.callbackPeriodMs = 5;
    if (hears) {
        device.stream.loop = fakepa::LoopPath{};
        device.stream.loop->latencyFrames = 2400;
        device.stream.loop->fromDevice = 0;
    }
    return device;
}

Printed RunCommand(const QStringList& arguments) {
    return RunCommand(arguments, CommandLine::Mode::Loopback, &RunLoopback);
}

TEST(LoopbackScanMode, DecidesByWhatFailedAndPrintsAPairPerInputThatHears) {
    const std::string heard = ":\tSound flows, 50.0 ms, -6.0 dBFS";
    const struct {
        const char* name;
        std::function<void(std::vector<fakepa::Device>&)> prepare;
        std::vector<std::string> lines;
        int status;
    } cases[] = {
        // Its run of its own is one full-duplex stream, whose output the double's cable carries
        // to the mono input whichever device plays.
        {"an input that cannot record beside the others is heard in a run of its own",
         [](std::vector<fakepa::Device>&) {},
         {"*** Loopback scan ***", "[0] player -> [1] stereo" + heard,
          "[0] player -> [2] mono" + heard, "[3] second player -> [2] mono" + heard,
          "Verdict:\t3 pairs hear"},
         0},
        {"a library that no longer takes the setting stops the scan",
         [](std::vector<fakepa::Device>& devices) {
             for (fakepa::Device& device : devices) {
                 device.stream.openResult = paBadIODeviceCombination;
                 device.formatAnswer = [](const PaStreamParameters*, const PaStreamParameters*,
                                          double) { return paBadIODeviceCombination; };
             }
         },
         {"*** Loopback scan ***", "[0] player:\theard by no input",
          "Stopped:\tthe library no longer takes the setting; 1 output not scanned",
          "Verdict:\tNo pair hears"},
         1},
        {"a setting refused everywhere is no reason to stop",
         [](std::vector<fakepa::Device>& devices) {
             // Even where the library's format check fails too.
             for (fakepa::Device& device : devices) {
                 device.stream.openResult = paInvalidSampleRate;
                 device.formatAnswer = [](const PaStreamParameters*, const PaStreamParameters*,
                                          double) { return paInvalidSampleRate; };
             }
         },
         {"*** Loopback scan ***", "[0] player:\theard by no input",
          "[3] second player:\theard by no input", "Verdict:\tNo pair hears"},
         1},
        {"Ctrl+C during a recording ends the scan",
         [](std::vector<fakepa::Device>& devices) {
             devices[1].stream.onStart = [] { patests::StreamTestInterrupted = true; };
         },
         // The mono input's own run comes after the interrupted one, as its refusal did.
         {"*** Loopback scan ***", "[0] player -> [2] mono" + heard, "*** Scan interrupted ***"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fakepa::Device> devices = {
            Looped("player", 2, 0, false), Looped("stereo", 0, 2, true), Looped("mono", 0, 1, true),
            Looped("second player", 2, 0, false)};
        c.prepare(devices);
        fakepa::Install(fakepa::OneHostApi(devices));
        const Printed printed = RunCommand({QStringLiteral("--loopback"), QStringLiteral("scan")});
        EXPECT_EQ(printed.lines, c.lines);
        EXPECT_EQ(printed.status, c.status);
        EXPECT_FALSE(patests::StreamTestInterrupted);
        EXPECT_EQ(fakepa::OpenStreamCount(), 0);
        EXPECT_FALSE(fakepa::IsInitialized());
    }
}

} // namespace
