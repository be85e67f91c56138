// A library that crashes, aborts or hangs: every fault inside a library call on the GUI thread
// ends the handler with an error report and the window goes on; a fault anywhere else ends the
// process after a crash note; a call that hangs is named.

#include "fault_test_support.h"
#include "form_test.h"
#include "fpu_capability.h"

#include "app/application.h"
#include "app/windowoutput.h"
#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"
#include "platform/foreigncall.h"
#include "platform/fpu.h"
#include "platform/hangwatch.h"
#include "platform/librarythread.h"

#include <QCoreApplication>
#include <QPushButton>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <pthread.h>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

using fakepa::Fault;

fakepa::Device WorkingDevice(std::string name) {
    fakepa::Device device;
    device.name = std::move(name);
    return device;
}

// Two devices; the second one's callback never comes, so that its stream is aborted.
fakepa::Scenario TwoDevices() {
    fakepa::Device silent = WorkingDevice("silent");
    silent.stream.callbackRuns = false;
    return fakepa::OneHostApi({WorkingDevice("working"), silent});
}

// The two devices with a library that raises `fault` at the given call of `function`.
fakepa::Scenario TwoDevicesFaultingAt(const char* function, Fault fault, int onCall,
                                      int hangMs = 0) {
    fakepa::Scenario scenario = TwoDevices();
    scenario.faults.push_back({function, fault, onCall, hangMs});
    return scenario;
}

QPushButton* ButtonOf(TForm1& form, int number) {
    QPushButton* const buttons[] = {form.Button1, form.Button2, form.Button3, form.Button4,
                                    form.Button5, form.Button6, form.Button7, form.Button8,
                                    form.Button9, form.Button10};
    return buttons[number - 1];
}

struct FunctionCase {
    const char* function;
    int button; // the button whose probe calls it
    int onCall; // the call that faults
};

// Every library function the probes call, each reached by one button; a later call where the
// probe has written lines before it.
const FunctionCase kFunctions[] = {
    {"Pa_HostApiTypeIdToHostApiIndex", 2, 1},
    {"Pa_Initialize", 3, 1},
    {"Pa_Terminate", 3, 1},
    {"Pa_GetErrorText", 4, 5},
    {"Pa_GetVersion", 5, 1},
    {"Pa_GetVersionText", 5, 1},
    {"Pa_GetDefaultHostApi", 6, 2},
    {"Pa_GetHostApiInfo", 6, 2},
    {"Pa_HostApiDeviceIndexToDeviceIndex", 6, 2},
    {"Pa_GetDeviceCount", 7, 1},
    {"Pa_GetDefaultInputDevice", 7, 1},
    {"Pa_GetDefaultOutputDevice", 7, 1},
    {"Pa_GetDeviceInfo", 7, 2},
    {"Pa_IsFormatSupported", 8, 20},
    {"Pa_OpenStream", 9, 2},
    {"Pa_StartStream", 9, 1},
    {"Pa_IsStreamStopped", 9, 1},
    {"Pa_StopStream", 9, 1},
    {"Pa_AbortStream", 9, 1},
    {"Pa_CloseStream", 9, 2},
};

struct FaultCase {
    Fault fault;
    const char* report; // after "<function>: ", a regular expression
};

const FaultCase kFaults[] = {
    {Fault::Segv, R"(segmentation fault \(address 0x8\))"},
    {Fault::Bus, R"(bus error \(address 0x[0-9a-f]+\))"},
    {Fault::Ill, R"(illegal instruction \(address 0x[0-9a-f]+\))"},
    {Fault::IntDivide, R"(integer division by zero)"},
    {Fault::Abort, R"(abort)"},
};

using FaultParameter = std::tuple<FunctionCase, FaultCase>;

class LibraryFaultTest : public FormTest, public ::testing::WithParamInterface<FaultParameter> {};

TEST_P(LibraryFaultTest, EndsTheHandlerWithAReportAndTheWindowGoesOn) {
    const auto& [function, fault] = GetParam();
    fakepa::Scenario scenario = TwoDevices();
    scenario.faults.push_back({function.function, fault.fault, function.onCall});
    // What the window shows when the library faults must stay; during the stream probe an
    // interrupt may be pending.
    QStringList shownAtFault;
    scenario.beforeFault = [&] {
        // What the window shows of the run, and what it keeps to show when the probe ends.
        librarythread::OnGui(
            [&] { shownAtFault = MemoLines() + LinesOf(CollectedWindowOutput()); });
        patests::StreamTestInterrupted = function.button == 9;
    };
    fakepa::Install(scenario);
    form->Memo1->AppendText("shown before");
    ReportSink sink;
    CapturedStderr captured;

    Press(function.button);

    const std::string report = std::string(function.function) + ": " + fault.report;
    ASSERT_EQ(sink.reports.size(), 1) << "the fault was not reported";
    EXPECT_TRUE(std::regex_match(sink.reports[0].toStdString(), std::regex(report)))
        << sink.reports[0].toStdString();
    EXPECT_EQ(captured.Text(), "unit_tests: " + sink.reports[0].toStdString() + "\n");
    EXPECT_EQ(MemoLines(), shownAtFault);
    EXPECT_TRUE(Output().empty());
    for (int button = 1; button <= 10; ++button) {
        EXPECT_EQ(ButtonOf(*form, button)->isEnabled(), button != 10) << "Button" << button;
    }
    EXPECT_FALSE(patests::StreamTestInterrupted);
    EXPECT_EQ(platform::TrappedExceptions(), platform::GuiTrappedExceptions())
        << "the GUI mask is not back";

    Press(5);
    EXPECT_EQ(MemoLines(), LinesOf({"*** Test of Pa_GetVersion and Pa_GetVersionText ***",
                                    "Pa_GetVersion:     1246720\r\nPa_GetVersionText: PortAudio "
                                    "V19.6.0-devel, revision "
                                    "396fe4b6699ae929d3a685b3ef8a7e97396139a4"}));
    EXPECT_EQ(sink.reports.size(), 1);
}

std::string FaultCaseName(const ::testing::TestParamInfo<FaultParameter>& info) {
    return std::string(std::get<0>(info.param).function) + "_" +
           fakepa::NameOf(std::get<1>(info.param).fault);
}

INSTANTIATE_TEST_SUITE_P(FunctionByFault, LibraryFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kFunctions),
                                            ::testing::ValuesIn(kFaults)),
                         FaultCaseName);

using LibraryFaultWindowTest = FormTest;

// The lines of the devices before the fault stay, word for word.
TEST_F(LibraryFaultWindowTest, TheLinesBeforeTheFaultStayVisible) {
    fakepa::Install(TwoDevicesFaultingAt("Pa_GetDeviceInfo", Fault::Segv, 2));
    ReportSink sink;
    CapturedStderr captured;

    Press(7);

    EXPECT_EQ(MemoLines(), LinesOf({"*** Test of Pa_GetDeviceCount ***",
                                    "Pa_GetDeviceCount: 2",
                                    "",
                                    "*** Test of Pa_GetDefaultInputDevice ***",
                                    "Pa_GetDefaultInputDevice: -1",
                                    "",
                                    "*** Test of Pa_GetDefaultOutputDevice",
                                    "Pa_GetDefaultOutputDevice: 0",
                                    "",
                                    "*** Test of Pa_GetDeviceInfo ***",
                                    "deviceInfo of device [0]:",
                                    "name:\t\t\tworking",
                                    "structVersion:\t\t2 (should be 2)",
                                    "hostApi:\t\t\t0",
                                    "maxInputChannels:\t\t0",
                                    "maxOutputChannels:\t2",
                                    "defaultLowInputLatency:\t0.01",
                                    "defaultLowOutputLatency:\t0.01",
                                    "defaultHighInputLatency:\t0.1",
                                    "defaultHighOutputLatency:\t0.1",
                                    "defaultSampleRate:\t\t44100",
                                    ""}));
    EXPECT_EQ(sink.reports, QStringList{"Pa_GetDeviceInfo: segmentation fault (address 0x8)"});
}

// A library that faults at every call is reported at every press.
TEST_F(LibraryFaultWindowTest, EveryPressOfAFaultingProbeIsReported) {
    fakepa::Install(TwoDevicesFaultingAt("Pa_GetVersionText", Fault::Abort, 0));
    ReportSink sink;
    CapturedStderr captured;

    std::string expected;
    for (int press = 1; press <= 3; ++press) {
        Press(5);
        // Each press got as far as the heading again.
        EXPECT_EQ(MemoLines().size(), press);
        expected += "unit_tests: Pa_GetVersionText: abort\n";
    }

    EXPECT_EQ(sink.reports, QStringList(3, QStringLiteral("Pa_GetVersionText: abort")));
    EXPECT_EQ(captured.Text(), expected);
}

// The same state mends hold for a floating-point fault in our own code during the stream probe.
TEST_F(LibraryFaultWindowTest, AFloatingPointFaultInTheStreamProbeAlsoLeavesTheWindowIdle) {
    if (const auto reason = WhyFaultsAreNotThrown()) {
        GTEST_SKIP() << *reason;
    }
    fakepa::Scenario scenario = TwoDevices();
    scenario.devices[0].stream.onStart = [] {
        patests::StreamTestInterrupted = true;
        // Library calls run masked: stand for the probe's own code, which has the GUI's traps.
        platform::RestoreGuiExceptionMask();
        volatile double zero = 0.0;
        volatile double result = zero / zero;
        (void)result;
    };
    fakepa::Install(scenario);
    ReportSink sink;
    CapturedStderr captured;

    Press(9);

    EXPECT_EQ(sink.reports,
              QStringList{QStringLiteral("Floating point exception: invalid operation")});
    EXPECT_TRUE(Output().empty());
    EXPECT_FALSE(patests::StreamTestInterrupted);
    EXPECT_TRUE(form->Button9->isEnabled());
    EXPECT_FALSE(form->Button10->isEnabled());
}

// --- Faults the window cannot report ---------------------------------------------------------

// The test program's main chooses how death tests start their child (see test_main.cpp).
using CrashNoteTest = FormTest;

// Why a death test's child cannot start a thread here, if it cannot.
std::optional<std::string> WhyNoThreadInADeathTest() {
    if (std::string(GTEST_FLAG_GET(death_test_style)) != "threadsafe") {
        return "this program cannot start itself again here (an emulator without binfmt_misc), "
               "and the emulator cannot start a thread in a forked copy of it";
    }
    return std::nullopt;
}

TEST_F(CrashNoteTest, ACrashOnTheAudioThreadEndsTheProcessAfterTheNote) {
    if (const auto reason = WhyNoThreadInADeathTest()) {
        GTEST_SKIP() << *reason;
    }
    fakepa::Scenario scenario = TwoDevices();
    scenario.devices[0].stream.callbackFault = Fault::Segv;
    scenario.devices[0].stream.startTakesMs = 100;
    fakepa::Install(scenario);

    EXPECT_EXIT(Press(9), ::testing::KilledBySignal(SIGSEGV),
                "unit_tests: crash: SIGSEGV, segmentation fault \\(address 0x8\\)\n"
                "  thread: not the GUI thread, id [0-9]+, name \"[^\"]*\"\n"
                "  last library call on the GUI thread: Pa_StartStream, still running "
                "\\(for [0-9.]+ s\\)\n"
                "  lines of the running probe:\n"
                "    \\*\\*\\* Test of Pa_OpenStream and Pa_CloseStream \\*\\*\\*\n"
                "    Device\\[0\\] = \tworking:\n"
                "    Pa_OpenStream:\tsuccess\n");
}

struct OwnFaultCase {
    const char* name;
    int signal;
    void (*raise)();
    const char* fault;
};

const OwnFaultCase kOwnFaults[] = {
    {"abort", SIGABRT, [] { std::abort(); }, "SIGABRT, abort"},
    {"segv", SIGSEGV, [] { fakepa::Raise(Fault::Segv); }, "SIGSEGV, segmentation fault"},
    {"integer division", SIGFPE, [] { fakepa::Raise(Fault::IntDivide); },
     "SIGFPE, integer division by zero"},
};

// A fault of our own code on the GUI thread is a bug: the note names the call that last
// returned and the probe's lines, CR LF pairs as new lines. The press runs its probe on the
// library thread, which the child has to start.
TEST_F(CrashNoteTest, AFaultOutsideALibraryCallEndsTheProcessAfterTheNote) {
    if (const auto reason = WhyNoThreadInADeathTest()) {
        GTEST_SKIP() << *reason;
    }
    for (const OwnFaultCase& fault : kOwnFaults) {
        SCOPED_TRACE(fault.name);
        fakepa::Install(TwoDevices());
        const auto crash = [&fault] {
            Press(5);
            patests::WriteLine("first\r\nsecond");
            fault.raise();
        };
        EXPECT_EXIT(crash(), ::testing::KilledBySignal(fault.signal),
                    std::string("unit_tests: crash: ") + fault.fault +
                        ".*\n"
                        "  thread: the GUI thread, id [0-9]+, name \"[^\"]*\"\n"
                        "  last library call on the GUI thread: Pa_Terminate, returned\n"
                        "  lines of the running probe:\n"
                        "    first\n"
                        "    second\n");
    }
}

// A library fault that nothing catches ends in terminate(), which aborts without unwinding: the
// abort must end the process, not jump back into the abandoned call. A thread of its own, marked
// as the GUI thread, has no handler anywhere on its stack.
void* CallWithNoHandlerAbove(void*) {
    platform::MarkGuiThread();
    (void)Pa_GetVersion();
    return nullptr;
}

void RunWithNoHandlerAbove() {
    pthread_t thread{};
    pthread_create(&thread, nullptr, CallWithNoHandlerAbove, nullptr);
    pthread_join(thread, nullptr);
}

TEST_F(CrashNoteTest, AFaultThatNothingCatchesEndsTheProcess) {
    if (const auto reason = WhyNoThreadInADeathTest()) {
        GTEST_SKIP() << *reason;
    }
    fakepa::Install(TwoDevicesFaultingAt("Pa_GetVersion", Fault::Segv, 1));

    EXPECT_EXIT(RunWithNoHandlerAbove(), ::testing::KilledBySignal(SIGABRT),
                "unit_tests: crash: SIGABRT, abort\n"
                "  thread: the GUI thread, .*\n"
                "  last library call on the GUI thread: Pa_GetVersion, still running");
}

// --- Hangs -------------------------------------------------------------------------------------

TEST_F(LibraryFaultWindowTest, ACallThatHangsIsNamedAndItsDurationToldAndTheProbeGoesOn) {
    platform::StartHangWatch(200);
    fakepa::Install(TwoDevicesFaultingAt("Pa_GetVersionText", Fault::Hang, 1, 700));
    CapturedStderr captured;

    Press(5);
    Press(5);
    platform::StartHangWatch(10000);

    EXPECT_EQ(MemoLines().size(), 3);
    const std::string text = captured.Text();
    EXPECT_TRUE(std::regex_match(text, std::regex("unit_tests: Pa_GetVersionText has not returned "
                                                  "for 0.2 s\n"
                                                  "unit_tests: Pa_GetVersionText returned after "
                                                  "(0.[7-9]|[1-9][0-9.]*) s\n")))
        << text;
}

} // namespace
