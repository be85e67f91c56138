// The stream probe against the test double on the simulated clock.

#include "form_test.h"

#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"
#include "platform/librarythread.h"

namespace {

// Runs the stream probe, patests::TestStreams, on scripted fake devices and compares its complete
// output with lists built here. A test fills fakepa::Device records, installs them as one host
// API, starts the probe directly or by a click on Button9, then reads the output and the recorded
// library calls. WorkingDevice and NonWorkingDevice give the lines for one device, and RunLines
// puts the heading and closing line around them. The scenario has to be installed before the probe
// starts, and hooks such as onOpen and onStart let a test look at state or change it in the middle
// of a run.
const std::string Heading = "*** Test of Pa_OpenStream and Pa_CloseStream ***";
const std::string Executed = "*** Test executed ***";

// Seven entries for a device that passes. The last one is a bare line break, which is an entry of
// its own in the output list.
std::vector<std::string> WorkingDevice(int number, const std::string& name) {
    return {"Device[" + std::to_string(number) + "] = \t" + name + ":",
            "Pa_OpenStream:\tsuccess",
            "Pa_StartStream:\tsuccess",
            "Wait for callback\tSuccess: Device works",
            "Pa_StopStream:\tsuccess",
            "Pa_CloseStream:\tsuccess",
            "\r\n"};
}

// The start line is a parameter because this verdict can follow a successful start as well as a
// failed one. The stream is aborted here, where a working device is stopped.
std::vector<std::string> NonWorkingDevice(int number, const std::string& name,
                                          const std::string& startLine) {
    return {"Device[" + std::to_string(number) + "] = \t" + name + ":",
            "Pa_OpenStream:\tsuccess",
            startLine,
            "Wait for callback\tError: Non working device",
            "Pa_AbortStream:\tsuccess",
            "Pa_CloseStream:\tsuccess",
            "\r\n"};
}

// Pass false for executed when a run is interrupted, since such a run does not write the closing
// line.
std::vector<std::string> RunLines(const std::vector<std::vector<std::string>>& devices,
                                  bool executed = true) {
    std::vector<std::string> lines = {Heading};
    for (const auto& device : devices) {
        lines.insert(lines.end(), device.begin(), device.end());
    }
    if (executed) {
        lines.push_back(Executed);
    }
    return lines;
}

fakepa::Device Named(const std::string& name) {
    fakepa::Device device;
    device.name = name;
    return device;
}

using StreamTest = FormTest;

TEST_F(StreamTest, AWorkingDeviceIsStoppedAndClosed) {
    fakepa::Device input = Named("mic");
    input.maxInputChannels = 2;
    // The device offers both directions, yet the probe is expected to open it for input only, with
    // no output block.
    input.maxOutputChannels = 2;
    input.defaultHighInputLatency = 0.25;
    input.defaultSampleRate = 48000;
    PaStreamParameters seenInput{};
    // Starts as true so that the check below fails if the hook never runs.
    bool outputBlockGiven = true;
    input.stream.onOpen = [&] {
        // The block is copied during the open, because the probe's pointers are null again after
        // the run.
        seenInput = *patests::InputParameters;
        outputBlockGiven = patests::OutputParameters != nullptr;
    };
    fakepa::Device output = Named("speaker");
    output.defaultLowOutputLatency = 0.02;
    PaStreamParameters seenOutput{};
    output.stream.onOpen = [&] { seenOutput = *patests::OutputParameters; };
    // The hooks are set before this line, as the braces copy both devices.
    fakepa::Install(fakepa::OneHostApi({input, output}));

    patests::TestStreams();

    EXPECT_EQ(Output(), RunLines({WorkingDevice(0, "mic"), WorkingDevice(1, "speaker")}));
    EXPECT_FALSE(outputBlockGiven);
    EXPECT_EQ(seenInput.channelCount, 2);
    EXPECT_EQ(seenInput.sampleFormat, static_cast<PaSampleFormat>(paInt16));
    EXPECT_EQ(seenInput.suggestedLatency, 0.25);
    EXPECT_EQ(seenInput.hostApiSpecificStreamInfo, nullptr);
    EXPECT_EQ(seenOutput.device, 1);
    EXPECT_EQ(seenOutput.suggestedLatency, 0.02);
    const std::vector<std::string> calls = fakepa::Calls();
    // In the argument order of Pa_OpenStream: device 0 with 2 channels and format 8 (paInt16), no
    // output, 48000 Hz, then 0 for frames per buffer and 0 for flags, a callback and no user data.
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        "Pa_OpenStream(ptr,in:0/2/8,out:null,48000,0,0,ptr,null)"),
              calls.end());
    EXPECT_EQ(fakepa::CallNames().back(), "Pa_Terminate");
    EXPECT_FALSE(fakepa::IsInitialized());
    EXPECT_EQ(fakepa::OpenStreamCount(), 0);
    // No pointer to a closed stream or to a parameter block may outlive the run.
    EXPECT_EQ(patests::Stream, nullptr);
    EXPECT_EQ(patests::InputParameters, nullptr);
    EXPECT_EQ(patests::OutputParameters, nullptr);
}

TEST_F(StreamTest, AFailedOpenGoesStraightToTheClose) {
    fakepa::Device broken = Named("broken");
    broken.stream.openResult = paDeviceUnavailable;
    fakepa::Install(fakepa::OneHostApi({broken, Named("fine")}));

    patests::TestStreams();

    // Without an open stream there is no start, wait or stop line. The close is still called, and
    // its error text is part of the expected output. The next device then gets its full test.
    EXPECT_EQ(Output(), RunLines({{"Device[0] = \tbroken:", "Pa_OpenStream:\tDevice unavailable",
                                   "Pa_CloseStream:\tInvalid stream pointer", "\r\n"},
                                  WorkingDevice(1, "fine")}));
}

TEST_F(StreamTest, AFailedStartWaitsInFullAndAborts) {
    fakepa::Device device = Named("d");
    device.stream.startResult = paInternalError;
    fakepa::Install(fakepa::OneHostApi({device}));

    patests::TestStreams();

    // The abort line carries the library's answer for a stream that never ran.
    std::vector<std::string> lines =
        NonWorkingDevice(0, "d", "Pa_StartStream:\tInternal PortAudio error");
    // Index 4 is the abort line: 0 device, 1 open, 2 start, 3 wait, 4 abort.
    lines[4] = "Pa_AbortStream:\tStream is stopped";
    EXPECT_EQ(Output(), RunLines({lines}));
    // Simulated time: a failed start does not shorten the wait.
    EXPECT_EQ(fakeclock::ElapsedMs(), 4000);
    const std::vector<std::string> names = fakepa::CallNames();
    // After a failed start the probe must reach its verdict without asking the library whether the
    // stream is stopped.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Pa_IsStreamStopped"), 0);
}

// One callback pattern with the verdict expected for it. The clock's start is part of the case
// because elapsed time is a difference of day numbers, whose rounding depends on their size.
struct TimingCase {
    const char* name;
    fakepa::StreamBehaviour behaviour;
    double clockStart;
    bool works;
};

// The times are in milliseconds. The rows below pass -1 for until where no end time cuts the
// callbacks off.
fakepa::StreamBehaviour Behaviour(int first, int period, int until, bool runs = true,
                                  int startTakes = 0) {
    fakepa::StreamBehaviour b;
    b.firstCallbackMs = first;
    b.callbackPeriodMs = period;
    b.callbackUntilMs = until;
    b.callbackRuns = runs;
    b.startTakesMs = startTakes;
    return b;
}

// The rows surround the 2.0 second limit. Callbacks every 10 ms up to 1990 ms end too early, so
// the device fails. Callbacks at 0, 1000 and 2000 ms include one at exactly 2.0 seconds, which
// still counts. A start call of 2100 ms fails the device although its callback keeps coming.
std::vector<TimingCase> TimingCases() {
    // The callback goes on without end here, so the expected failure can only come from the
    // library's answer of 1.
    fakepa::StreamBehaviour reportsStopped = Behaviour(0, 50, -1);
    reportsStopped.isStoppedAnswer = 1;
    return {
        {"called throughout", Behaviour(0, 10, -1), fakeclock::kSimulatedStart, true},
        {"called during the first 2 seconds only", Behaviour(0, 10, 1990),
         fakeclock::kSimulatedStart, false},
        {"never called", Behaviour(0, 10, -1, false), fakeclock::kSimulatedStart, false},
        // On a clock that starts at day 0 the elapsed time at 2000 ms is exactly 2.0 seconds.
        {"called at exactly 2.0 seconds", Behaviour(0, 1000, 2000), 0.0, true},
        {"start call takes over 2 seconds", Behaviour(0, 10, -1, true, 2100),
         fakeclock::kSimulatedStart, false},
        {"library says stopped", reportsStopped, fakeclock::kSimulatedStart, false},
    };
}

class StreamTimingTest : public FormTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(StreamTimingTest, JudgesByTheCallbackAfterTwoSeconds) {
    const TimingCase& c = GetParam();
    fakepa::Device device = Named("d");
    device.stream = c.behaviour;
    fakepa::Install(fakepa::OneHostApi({device}));
    fakeclock::Reset(c.clockStart);
    // The boundary case means something only if 2000 ms, stored as a fraction of a day, converts
    // back to exactly 2.0. This stops the test if the arithmetic would land just beside the limit.
    if (c.clockStart == 0.0) {
        const double atTwoSeconds = 2000 / 86400000.0;
        ASSERT_EQ((atTwoSeconds - 0.0) * 24 * 3600, 2.0);
    }

    patests::TestStreams();

    EXPECT_EQ(Output(), RunLines({c.works ? WorkingDevice(0, "d")
                                          : NonWorkingDevice(0, "d", "Pa_StartStream:\tsuccess")}));
}

// Tests are named by index because the case names contain spaces and a dot, which gtest does not
// accept in test names.
INSTANTIATE_TEST_SUITE_P(Cases, StreamTimingTest, ::testing::ValuesIn(TimingCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(StreamTest, AnInterruptTakesEffectBeforeTheNextDevice) {
    std::vector<fakepa::Device> devices = {Named("a"), Named("b"), Named("c")};
    devices[1].stream.onStart = [&] {
        // The hook runs inside the probe's start call, and widgets may be used only on the GUI
        // thread, so the click is handed over.
        librarythread::OnGui([&] { QTest::mouseClick(form->Button10, Qt::LeftButton); });
    };
    fakepa::Install(fakepa::OneHostApi(devices));

    QTest::mouseClick(form->Button9, Qt::LeftButton);

    // Device b is finished in full although the interrupt came during its start; c does not
    // appear, and neither does the closing line.
    std::vector<std::string> expected =
        RunLines({WorkingDevice(0, "a"), WorkingDevice(1, "b")}, false);
    QStringList lines = LinesOf(expected);
    lines << "*** Test interrupted ***";
    EXPECT_EQ(MemoLines(), lines);
    // The run clears the flag itself; otherwise the next run would stop at once.
    EXPECT_FALSE(patests::StreamTestInterrupted);
    EXPECT_FALSE(fakepa::IsInitialized());
    EXPECT_EQ(fakepa::CallNames().back(), "Pa_Terminate");

    // The next run tests every device again.
    devices[1].stream.onStart = nullptr;
    fakepa::Install(fakepa::OneHostApi(devices));
    QTest::mouseClick(form->Button9, Qt::LeftButton);
    EXPECT_EQ(MemoLines(), LinesOf(RunLines({WorkingDevice(0, "a"), WorkingDevice(1, "b"),
                                             WorkingDevice(2, "c")})));
}

TEST_F(StreamTest, TheInterruptionNoticeIsNotInTheOutputList) {
    // The probe does not reset the flag when it begins, so a flag set beforehand stops it ahead of
    // the first device and only the heading is listed.
    patests::StreamTestInterrupted = true;
    fakepa::Install(fakepa::OneHostApi({Named("a")}));
    patests::TestStreams();
    EXPECT_EQ(Output(), std::vector<std::string>({Heading}));
    EXPECT_EQ(MemoLines().back(), QStringLiteral("*** Test interrupted ***"));
}

TEST_F(StreamTest, AnInterruptDuringTheLastDeviceHasNoEffect) {
    fakepa::Device last = Named("last");
    // The flag is looked at between devices, and none follows this one. The run therefore ends
    // normally, and the flag must still be cleared so that it does not carry over.
    last.stream.onStart = [&] { patests::StreamTestInterrupted = true; };
    fakepa::Install(fakepa::OneHostApi({Named("first"), last}));

    patests::TestStreams();

    EXPECT_EQ(Output(), RunLines({WorkingDevice(0, "first"), WorkingDevice(1, "last")}));
    EXPECT_FALSE(patests::StreamTestInterrupted);
}

TEST_F(StreamTest, MissingRecordsAreNotReadAndTheRunEnds) {
    fakepa::Device missing;
    missing.recordIsNull = true;
    fakepa::Install(fakepa::OneHostApi({missing, Named("fine")}));
    patests::TestStreams();
    // A missing record costs one line and no stream calls, and the run moves on to the next
    // device.
    EXPECT_EQ(Output(), RunLines({{"Device[0]: no device information for device index 0\r\n"},
                                  WorkingDevice(1, "fine")}));

    fakepa::Scenario failing = fakepa::OneHostApi({Named("fine")});
    failing.initializeResult = paInternalError;
    fakepa::Install(failing);
    // The output list keeps the lines of the run above until it is cleared.
    patests::ClearOutputList();
    patests::TestStreams();
    // With initialisation failed, the host API index is the error code -10000. The probe reports
    // it, tests no device and still writes the closing line.
    EXPECT_EQ(Output(),
              std::vector<std::string>(
                  {Heading, "No host API information for host API index -10000", Executed}));
}

} // namespace
