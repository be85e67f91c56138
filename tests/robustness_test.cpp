// Every probe against hostile library answers: nothing crashes or hangs, every line is
// written, odd values show as text, and pressing the buttons again and again holds no memory.

#include "form_test.h"

#include "app/application.h"
#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"
#include "platform/fpu.h"

#include <QCoreApplication>
#include <QPushButton>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ROBUSTNESS_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The query sits in its own nested block because a preprocessor without __has_feature could not
// parse the call in the same condition. Both branches set one macro, which picks the counter that
// HeapInUse reads.
#define ROBUSTNESS_SANITIZER_HEAP 1
#endif
#endif

#ifdef ROBUSTNESS_SANITIZER_HEAP
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC ships no header for it; its sanitizer runtimes export it all the same.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#else
#include <malloc.h>
#endif

namespace {

// The expected rows spell out 4095 and 4096 as text, so they have to change together with this
// number.
constexpr int kManyDevices = 4096;
// The format probe writes 24 lines a device and the text box lays out each as it comes, some
// 50 us a line: a thousand devices keep its run to a second or two.
constexpr int kThousandDevices = 1024;
// Runs longer than this go with the window hidden.
constexpr std::size_t kPaintedTexts = 1000;
// An even number, so that LongTexts can fill it exactly with two-byte characters.
constexpr std::size_t kLongText = 10000;
// Far above any run here, even under a sanitizer; only a loop that never ends gets there.
constexpr std::chrono::seconds kHangLimit{240};

// Closing line of a stream run, whatever the devices did. The repeated-press test also looks for
// it after its last button.
const std::string kExecuted = "*** Test executed ***";
// Compared with whole lines, so its count is the number of devices whose stream got a callback in
// time.
const std::string kWorks = "Wait for callback\tSuccess: Device works";
const std::string kVersionText =
    "Pa_GetVersionText: PortAudio V19.6.0-devel, revision 396fe4b6699ae929d3a685b3ef8a7e97396139a4";

// Ends the test program when a run outlives the limit, naming the run: a hang must not look
// like a slow suite.
class Watchdog {
public:
    // The caller's text is moved into the thread's own closure, so the name is still there to
    // print when the limit passes, even if the caller's string is gone.
    explicit Watchdog(std::string what)
        : thread_([this, what = std::move(what)] {
              std::unique_lock lock(mutex_);
              // With a predicate, wait_for checks done_ before it sleeps and after each wake-up. A
              // run that ended before this thread got here returns at once, a spurious wake-up
              // goes back to waiting, and false comes back only when the limit passed with done_
              // still unset.
              if (!finished_.wait_for(lock, kHangLimit, [this] { return done_; })) {
                  std::fprintf(stderr, "%s hangs: still running after %lld s\n", what.c_str(),
                               static_cast<long long>(kHangLimit.count()));
                  // The stuck code holds the other thread and cannot be unwound from here, so the
                  // whole process has to go.
                  std::abort();
              }
          }) {}
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() {
        {
            // The flag changes under the mutex: otherwise the notification could fall between the
            // thread's check of done_ and its going to sleep, and the join below would then wait
            // out the full limit.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_all();
        // The thread uses the mutex, the condition variable and the flag, so it has to be finished
        // before those members are destroyed.
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    // Declared last on purpose of order: members are initialised from top to bottom, and the
    // thread starts using the three above as soon as it is constructed.
    std::thread thread_;
};

// Collects the error boxes of event handlers instead of showing them.
class ReportedErrors {
public:
    // The old hook and the old sink are saved before the body replaces them, so these objects can
    // nest. While an inner one lives, as inside RunAsHandler, the reports go to it and not to the
    // outer one.
    ReportedErrors() : previous_(TApplication::ReportError), previousSink_(sink_) {
        sink_ = &messages;
        TApplication::ReportError = [](const QString& message) { sink_->append(message); };
    }
    ReportedErrors(const ReportedErrors&) = delete;
    ReportedErrors& operator=(const ReportedErrors&) = delete;
    ~ReportedErrors() {
        // Puts back what this object found. Nested objects must therefore end in reverse order of
        // creation, which local variables do by themselves.
        TApplication::ReportError = previous_;
        sink_ = previousSink_;
    }

    // sink_ holds the address of this list, which is one reason the object can be neither copied
    // nor assigned.
    QStringList messages;

private:
    // Static because ReportError is a plain function pointer: a lambda converts to one only
    // without captures, so it has to find the current list through a static member.
    static inline QStringList* sink_ = nullptr;
    void (*previous_)(const QString&);
    QStringList* previousSink_;
};

// Runs the action as the event loop runs a button's handler: with the GUI thread's exception
// mask, and a floating-point fault in our own code ending it with an error report. Returns
// the reports, and a note when the action did not get to its end.
std::string RunAsHandler(const std::string& what, const std::function<void()>& action) {
    // Created first and so destroyed last: the time limit covers the queued call and the clean-up
    // of the error collector as well.
    Watchdog watchdog(what);
    ReportedErrors reported;
    bool finished = false;
    // Queued rather than called directly, so that the action starts from event delivery like a
    // real handler. The closure refers to locals of this function and must run before it returns.
    QMetaObject::invokeMethod(
        Form1,
        [&] {
            action();
            finished = true;
        },
        Qt::QueuedConnection);
    // Delivers the queued call. An error that ends the action skips the assignment to finished,
    // which is how an early end shows below even when no report was made.
    QCoreApplication::processEvents();
    if (!finished) {
        reported.messages.append(QStringLiteral("the handler did not get to its end"));
    }
    // An empty result means two things at once: no error was reported and the action reached its
    // end. The tests compare with "" for that reason.
    return reported.messages.join(u'\n').toStdString();
}

// --- Hostile libraries ------------------------------------------------------------------------

fakepa::Device QuickDevice(std::string name) {
    fakepa::Device device;
    device.name = std::move(name);
    // One callback, after the two seconds the stream probe waits for: a single hand-over to the
    // callback thread per device keeps runs over thousands of devices fast.
    device.stream.firstCallbackMs = 2400;
    // The next callback would be due 1000 seconds after the first, far beyond the probe's wait, so
    // a device costs one hand-over and no more.
    device.stream.callbackPeriodMs = 1000000;
    return device;
}

// The well-behaved base that the other scenarios spoil in one or more places. Its names count from
// 0, and expected lines such as "Device[1023] Device 1023:" depend on that.
fakepa::Scenario Library(int deviceCount) {
    std::vector<fakepa::Device> devices;
    for (int i = 0; i < deviceCount; ++i) {
        devices.push_back(QuickDevice("Device " + std::to_string(i)));
    }
    return fakepa::OneHostApi(std::move(devices));
}

fakepa::Scenario NullHostApiRecord() {
    fakepa::Scenario library = Library(2);
    library.hostApis[0].recordIsNull = true;
    return library;
}

// The gaps are at both ends with a good device between them. A probe has to go on after a missing
// record and also cope with one as its last device, so one device is still probed in full.
fakepa::Scenario NullDeviceRecords() {
    fakepa::Scenario library = Library(3);
    library.devices[0].recordIsNull = true;
    library.devices[2].recordIsNull = true;
    return library;
}

fakepa::Scenario NullNames() {
    fakepa::Scenario library = Library(2);
    library.hostApis[0].nameIsNull = true;
    for (fakepa::Device& device : library.devices) {
        device.nameIsNull = true;
    }
    return library;
}

// Two separate counts are spoiled: the field in the host API record and the answer of the global
// count query. The probes should print both numbers as they are and list no devices.
fakepa::Scenario NegativeDeviceCounts() {
    fakepa::Scenario library = Library(2);
    library.hostApis[0].deviceCountOverride = INT_MIN;
    library.deviceCountOverride = paInternalError;
    return library;
}

fakepa::Scenario ZeroDeviceCounts() {
    fakepa::Scenario library = Library(2);
    library.hostApis[0].deviceCountOverride = 0;
    library.deviceCountOverride = 0;
    return library;
}

// The host API claims devices that it cannot map to the global list.
fakepa::Scenario OverstatedDeviceCount() {
    fakepa::Scenario library = Library(1);
    // Only local index 0 has a device behind it. Indexes 1 and 2 get the error -9996 instead of a
    // global index, and the rows expect that number to turn up as the device index.
    library.hostApis[0].deviceCountOverride = 3;
    return library;
}

fakepa::Scenario ManyDevices() {
    return Library(kManyDevices);
}

fakepa::Scenario ThousandDevices() {
    return Library(kThousandDevices);
}

fakepa::Scenario LongTexts() {
    fakepa::Scenario library = Library(2);
    library.hostApis[0].name = std::string(kLongText, 'h');
    library.devices[0].name = std::string(kLongText, 'x');
    std::string accented;
    // Two bytes are added per round, so the loop stops at exactly 10000 bytes, or 5000 characters.
    // Cutting such a text at an odd byte would split a character.
    while (accented.size() < kLongText) {
        accented += "\xc3\xa9";
    }
    library.devices[1].name = accented;
    // The real table supplies the codes and just the texts are replaced. Codes outside the table
    // keep the answer "Invalid error code", which is what ends the error text probe at -9971.
    library.errorTexts = fakepa::RealErrorTexts();
    for (auto& [code, text] : *library.errorTexts) {
        text = std::string(kLongText, 'e');
    }
    library.versionText = std::string(kLongText, 'v');
    return library;
}

// Four ways to break UTF-8: a lead byte followed by a plain character, a sequence cut off at the
// end, a fault in mid-text, and bytes that UTF-8 does not use. The rows expect the whole name to
// come out empty, the readable letters included.
fakepa::Scenario InvalidUtf8Names() {
    fakepa::Scenario library = Library(3);
    library.hostApis[0].name = "\xc3(";
    library.devices[0].name = "cut\xe2\x82";
    library.devices[1].name = "bad\xc3(trail";
    library.devices[2].name = "\xff\xfe\xfd";
    return library;
}

// One device per odd value, the value in every floating-point field; the first device's
// integers are out of range too.
fakepa::Scenario OddNumbers() {
    // The order matters to the rows: the probe's last line is the sample rate of the last device,
    // here -DBL_MAX. Arithmetic on a signalling NaN or an overflow from DBL_MAX can raise a
    // floating-point exception, which RunAsHandler would return as a report.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::signaling_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             DBL_TRUE_MIN,
                             DBL_MAX,
                             -DBL_MAX};
    std::vector<fakepa::Device> devices;
    for (const double value : values) {
        fakepa::Device device = QuickDevice("odd " + std::to_string(devices.size()));
        device.defaultLowInputLatency = value;
        device.defaultLowOutputLatency = value;
        device.defaultHighInputLatency = value;
        device.defaultHighOutputLatency = value;
        device.defaultSampleRate = value;
        devices.push_back(device);
    }
    // Goes with the NaN device, so the "-1 (should be 2)" line and the two channel counts appear
    // in the same text as the NAN latencies.
    devices[0].structVersion = -1;
    devices[0].maxInputChannels = INT_MIN;
    devices[0].maxOutputChannels = -1;
    return fakepa::OneHostApi(std::move(devices));
}

// The ordinary "no" to a format question, as opposed to FailFormatQuestion, where the question
// itself fails with an unrelated error.
PaError RefuseFormat(const PaStreamParameters*, const PaStreamParameters*, double) {
    return paSampleFormatNotSupported;
}

PaError FailFormatQuestion(const PaStreamParameters*, const PaStreamParameters*, double) {
    return paInternalError;
}

// Every text the library hands out is a null pointer.
fakepa::Scenario NullTexts() {
    fakepa::Scenario library = Library(2);
    // Makes the optional table present but empty; the loop needs a map to write into.
    library.errorTexts.emplace();
    // Fills the codes from -10000 to 0 without gaps, unassigned ones included. If a gap still
    // answered "Invalid error code", the error text probe would stop there and not run on to
    // -9900.
    for (PaError code = paNotInitialized; code <= paNoError; ++code) {
        (*library.errorTexts)[code] = std::nullopt;
    }
    library.versionText = std::nullopt;
    // The first device needs an error text for its failed open, while the second one still works,
    // so the stream probe meets null texts on both paths.
    library.devices[0].stream.openResult = paDeviceUnavailable;
    for (fakepa::Device& device : library.devices) {
        device.formatAnswer = RefuseFormat;
    }
    return library;
}

fakepa::Scenario InitializeFails() {
    fakepa::Scenario library = Library(2);
    // An error far outside the library's own codes, to see it printed in full. Calls that need an
    // initialised library answer -10000 after this, and probes pass that number on as if it were a
    // host API index.
    library.initializeResult = INT_MIN;
    return library;
}

// Initialisation works; every later answer that can be an error is one.
fakepa::Scenario EveryCallFails() {
    // Six devices, because one stream can fail first at just one point; each device below breaks
    // at a different one.
    fakepa::Scenario library = Library(6);
    library.terminateResult = paInternalError;
    library.deviceCountOverride = paInternalError;
    library.defaultInputDevice = paInvalidDevice;
    library.defaultOutputDevice = paInvalidDevice;
    library.hostApis[0].defaultInputDevice = paInvalidDevice;
    library.hostApis[0].defaultOutputDevice = paInvalidDevice;
    library.version = -1;
    // Set on all six, but a refused close needs a stream to act on. d[0] fails to open and d[1]
    // hands back a null stream, so four streams stay open, the number the TestStreams row gives.
    for (fakepa::Device& device : library.devices) {
        device.formatAnswer = FailFormatQuestion;
        device.stream.closeResult = paInternalError;
    }
    std::vector<fakepa::Device>& d = library.devices;
    d[0].stream.openResult = paDeviceUnavailable;
    d[1].stream.openLeavesStreamNull = true;
    d[2].stream.startResult = paInternalError;
    d[3].stream.stopResult = paTimedOut;
    // Without a callback the device gets no "works" verdict and is ended by abort instead of stop,
    // so the abort has to fail here as well.
    d[4].stream.callbackRuns = false;
    d[4].stream.abortResult = paInternalError;
    d[5].stream.isStoppedAnswer = paInternalError;
    d[5].stream.abortResult = paInternalError;
    return library;
}

fakepa::Scenario DefaultHostApiOutOfRange() {
    fakepa::Scenario library = Library(2);
    // There is one host API, at index 0. The preferred index comes back as 7 unchanged, and the
    // probes then report that index 7 has no information.
    library.defaultHostApi = 7;
    return library;
}

// ALSA (the default) with two devices, and DirectSound as the second host API.
fakepa::Scenario WithDirectSound(const std::function<void(fakepa::HostApi&)>& adjust) {
    fakepa::Scenario library = Library(2);
    fakepa::HostApi directSound;
    directSound.type = paDirectSound;
    directSound.name = "Windows DirectSound";
    // A global device index: Library(2) takes 0 and 1, so the device appended at the end of this
    // function becomes 2. Its hostApi field of 1 is the link back, and the two must agree.
    directSound.devices = {2};
    // Has to run before push_back, which stores a copy; a later change to the local record would
    // not reach the library.
    adjust(directSound);
    library.hostApis.push_back(directSound);
    fakepa::Device device = QuickDevice("Primary Sound Driver");
    device.hostApi = 1;
    library.devices.push_back(device);
    return library;
}

fakepa::Scenario DirectSoundWithDevices() {
    return WithDirectSound([](fakepa::HostApi&) {});
}

// DirectSound is present by type but unusable, so the choice should fall back to the default API
// at index 0. The negative count below leads to the same answer by another route.
fakepa::Scenario DirectSoundWithoutRecord() {
    return WithDirectSound([](fakepa::HostApi& api) { api.recordIsNull = true; });
}

fakepa::Scenario DirectSoundWithNegativeCount() {
    return WithDirectSound([](fakepa::HostApi& api) { api.deviceCountOverride = -1; });
}

// --- One probe against one hostile library -------------------------------------------------------

struct Expectation {
    // The rows fill these fields by position, so a new field belongs at the end; the defaults let
    // a row leave out what it does not check.
    std::size_t texts = 0;               // texts written (a multi-line text counts once)
    std::string last;                    // last non-empty line: the run got to its end
    std::vector<std::string> shown = {}; // whole lines that must appear
    int working = 0;                     // "Device works" verdicts
    int streamsLeftOpen = 0;             // closes the library refused
};

// An expectation without its probe, so that one table can be written per probe and ForProbe adds
// the pointer.
struct Row {
    const char* name;
    fakepa::Scenario (*library)();
    Expectation expect;
};

struct ProbeCase {
    std::string name;
    void (*probe)();
    // A pointer to the builder, not a built library: registering a case with 4096 devices costs
    // nothing until that test runs.
    fakepa::Scenario (*library)();
    Expectation expect;
};

// GoogleTest finds this overload through the argument's namespace and prints the name in place of
// the raw bytes of the struct.
void PrintTo(const ProbeCase& probeCase, std::ostream* out) {
    *out << probeCase.name;
}

std::vector<ProbeCase> ForProbe(void (*probe)(), const std::vector<Row>& rows) {
    std::vector<ProbeCase> cases;
    for (const Row& row : rows) {
        cases.push_back({row.name, probe, row.library, row.expect});
    }
    return cases;
}

// Keeps failure messages readable. A missing line of "-10000 " and 10000 letters shows its first
// 80 bytes and then "... (10007 bytes)". The cut counts bytes, not characters.
std::string Brief(const std::string& text) {
    return text.size() <= 80
               ? text
               : text.substr(0, 80) + "... (" + std::to_string(text.size()) + " bytes)";
}

QString Qs(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Device blocks of the format probe end with an empty text, so the plain last line would say
// nothing about how far the run got. Without a non-empty line the result is an empty string, which
// then fails the comparison.
QString LastNonEmpty(const QStringList& lines) {
    const auto found = std::find_if(lines.rbegin(), lines.rend(),
                                    [](const QString& line) { return !line.isEmpty(); });
    return found == lines.rend() ? QString() : *found;
}

class ProbeRobustness : public FormTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeRobustness, WritesEveryLineAndLeavesTheLibraryTerminated) {
    const ProbeCase& probeCase = GetParam();
    // The scenario has to be in place before the probe makes its first library call.
    fakepa::Install(probeCase.library());
    // Painting many thousand lines is the text box's cost, not the probe's, and would take most
    // of the suite's time.
    if (probeCase.expect.texts > kPaintedTexts) {
        form->hide();
    }

    EXPECT_EQ(RunAsHandler(probeCase.name, probeCase.probe), "");

    const Expectation& expect = probeCase.expect;
    const std::vector<std::string> texts = Output();
    const QStringList lines = LinesOf(texts);
    // Counts written texts, not lines: a device's record is one text with many lines, while the
    // searches below work on the split lines.
    EXPECT_EQ(texts.size(), expect.texts);
    EXPECT_EQ(LastNonEmpty(lines).toStdString(), expect.last);
    for (const std::string& line : expect.shown) {
        EXPECT_TRUE(lines.contains(Qs(line))) << "missing line: " << Brief(line);
    }
    EXPECT_EQ(lines.count(Qs(kWorks)), expect.working);
    // Every line reached the text box too.
    const QStringList memo = MemoLines();
    EXPECT_EQ(memo.size(), lines.size());
    EXPECT_EQ(LastNonEmpty(memo), LastNonEmpty(lines));

    // Holds for the failed initialisation too: the probe still ends with Pa_Terminate, and the
    // library is left closed.
    EXPECT_FALSE(fakepa::IsInitialized());
    EXPECT_EQ(fakepa::CallNames().back(), "Pa_Terminate");
    EXPECT_EQ(fakepa::OpenStreamCount(), expect.streamsLeftOpen);
    // The probes share these global pointers. Left set, they would carry one run's stream or
    // parameters into the next.
    EXPECT_EQ(patests::Stream, nullptr);
    EXPECT_EQ(patests::InputParameters, nullptr);
    EXPECT_EQ(patests::OutputParameters, nullptr);
}

// GoogleTest accepts only letters, digits and underscores here and needs distinct names within a
// suite, which limits how rows can be named.
std::string CaseName(const ::testing::TestParamInfo<ProbeCase>& info) {
    return info.param.name;
}

std::string NoHostApiInfo(int index) {
    return "No host API information for host API index " + std::to_string(index);
}

// The number is the place in the host API's own list and the index is what that place maps to.
// They differ when the mapping fails, as in "Device[2]: no device information for device index
// -9996".
std::string NoDeviceInfo(int number, int index) {
    return "Device[" + std::to_string(number) + "]: no device information for device index " +
           std::to_string(index);
}

// The whole line for a name that is null or not valid UTF-8, and also the prefix put before the
// long names.
const std::string kEmptyName = "name:\t\t\t";

// Four texts are expected even when initialisation fails, because the probe still terminates. The
// NullTexts row shows that "No error" does not come from the library's text table, which has a
// null for code 0.
INSTANTIATE_TEST_SUITE_P(
    TestInitTerminate, ProbeRobustness,
    ::testing::ValuesIn(ForProbe(
        &patests::TestInitTerminate,
        {
            {"InitializeFails",
             InitializeFails,
             {4, "Pa_Terminate:  Error No: -10000", {"Pa_Initialize: Error No -2147483648"}}},
            {"EveryCallFails",
             EveryCallFails,
             {4, "Pa_Terminate:  Error No: -9986", {"Pa_Initialize: No error"}}},
            {"NullTexts", NullTexts, {4, "Pa_Terminate:  No error"}},
        })),
    CaseName);

// One text for paNoError and then one per code from -10000 upwards. Stopping at -9971 gives 1 + 30
// = 31 texts; with null texts the rows go on to -9900, which gives 1 + 101 = 102.
INSTANTIATE_TEST_SUITE_P(
    TestErrorText, ProbeRobustness,
    ::testing::ValuesIn(
        ForProbe(&patests::TestErrorText,
                 {
                     // Without the stop text the rows end at -9900.
                     {"NullTexts", NullTexts, {102, "-9900 ", {"paNoError (0): ", "-10000 "}}},
                     {"LongTexts",
                      LongTexts,
                      {31,
                       "-9971 Invalid error code",
                       {"paNoError (0): " + std::string(kLongText, 'e'),
                        "-10000 " + std::string(kLongText, 'e')}}},
                     {"InitializeFails",
                      InitializeFails,
                      {31, "-9971 Invalid error code", {"paNoError (0): Invalid error code"}}},
                     {"EveryCallFails",
                      EveryCallFails,
                      {31, "-9971 Invalid error code", {"-9986 Internal PortAudio error"}}},
                 })),
    CaseName);

// Version queries need no initialised library, so the InitializeFails row expects the normal text.
// A null text leaves just the label.
INSTANTIATE_TEST_SUITE_P(
    TestVersion, ProbeRobustness,
    ::testing::ValuesIn(ForProbe(
        &patests::TestVersion,
        {
            {"NullTexts", NullTexts, {2, "Pa_GetVersionText: ", {"Pa_GetVersion:     1246720"}}},
            {"LongTexts", LongTexts, {2, "Pa_GetVersionText: " + std::string(kLongText, 'v')}},
            {"InitializeFails", InitializeFails, {2, kVersionText}},
            {"EveryCallFails", EveryCallFails, {2, kVersionText, {"Pa_GetVersion:     -1"}}},
        })),
    CaseName);

// Three texts come first and then one per device the host API claims: two devices give 5, six give
// 9 and 4096 give 4099. A missing host API record puts one message in place of the devices, so 4.
INSTANTIATE_TEST_SUITE_P(
    TestApiInfo, ProbeRobustness,
    ::testing::ValuesIn(ForProbe(
        &patests::TestApiInfo,
        {
            {"NullHostApiRecord",
             NullHostApiRecord,
             {4, NoHostApiInfo(0), {"working Audio-API found. No: 0"}}},
            {"NullDeviceRecords", NullDeviceRecords, {6, "deviceIndex[2]: 2"}},
            {"NullNames", NullNames, {5, "deviceIndex[1]: 1", {kEmptyName}}},
            {"NegativeDeviceCounts",
             NegativeDeviceCounts,
             {3,
              "*** Test of Pa_HostApiDeviceIndexToDeviceIndex ***",
              {"deviceCount:\t\t-2147483648 devices"}}},
            {"ZeroDeviceCounts",
             ZeroDeviceCounts,
             {3,
              "*** Test of Pa_HostApiDeviceIndexToDeviceIndex ***",
              {"deviceCount:\t\t0 devices"}}},
            {"OverstatedDeviceCount",
             OverstatedDeviceCount,
             {6, "deviceIndex[2]: -9996", {"deviceCount:\t\t3 devices", "deviceIndex[1]: -9996"}}},
            {"ManyDevices",
             ManyDevices,
             {3 + kManyDevices, "deviceIndex[4095]: 4095", {"deviceCount:\t\t4096 devices"}}},
            {"LongTexts",
             LongTexts,
             {5, "deviceIndex[1]: 1", {kEmptyName + std::string(kLongText, 'h')}}},
            {"InvalidUtf8Names", InvalidUtf8Names, {6, "deviceIndex[2]: 2", {kEmptyName}}},
            {"InitializeFails",
             InitializeFails,
             {4, NoHostApiInfo(-10000), {"No working Audio-API found."}}},
            {"EveryCallFails",
             EveryCallFails,
             {9, "deviceIndex[5]: 5", {"defaultInputDevice:\t-9996"}}},
            {"DefaultHostApiOutOfRange",
             DefaultHostApiOutOfRange,
             {4, NoHostApiInfo(7), {"working Audio-API found. No: 7"}}},
        })),
    CaseName);

// Last line of a run that lists no devices, since the heading is written before the loop over
// them.
const std::string kDeviceInfoHeading = "*** Test of Pa_GetDeviceInfo ***";
const std::string kLastDeviceField = "defaultSampleRate:\t\t44100";

// Seven texts and then one per device or missing record. The loop follows the host API's count,
// not Pa_GetDeviceCount: in the EveryCallFails row that query answers -9986 and six devices are
// still listed, giving 13.
INSTANTIATE_TEST_SUITE_P(
    TestDeviceInfo, ProbeRobustness,
    ::testing::ValuesIn(ForProbe(
        &patests::TestDeviceInfo,
        {
            {"NullHostApiRecord", NullHostApiRecord, {8, NoHostApiInfo(0)}},
            {"NullDeviceRecords",
             NullDeviceRecords,
             {10, NoDeviceInfo(2, 2), {NoDeviceInfo(0, 0), "deviceInfo of device [1]:"}}},
            {"NullNames", NullNames, {9, kLastDeviceField, {kEmptyName}}},
            {"NegativeDeviceCounts",
             NegativeDeviceCounts,
             {7, kDeviceInfoHeading, {"Pa_GetDeviceCount: -9986"}}},
            {"ZeroDeviceCounts",
             ZeroDeviceCounts,
             {7, kDeviceInfoHeading, {"Pa_GetDeviceCount: 0"}}},
            {"OverstatedDeviceCount",
             OverstatedDeviceCount,
             {10, NoDeviceInfo(2, -9996), {NoDeviceInfo(1, -9996)}}},
            {"ManyDevices",
             ManyDevices,
             {7 + kManyDevices,
              kLastDeviceField,
              {"Pa_GetDeviceCount: 4096",
               "deviceInfo of device [4095]:", "name:\t\t\tDevice 4095"}}},
            {"LongTexts",
             LongTexts,
             {9, kLastDeviceField, {kEmptyName + std::string(kLongText, 'x')}}},
            {"InvalidUtf8Names", InvalidUtf8Names, {10, kLastDeviceField, {kEmptyName}}},
            {"OddNumbers",
             OddNumbers,
             {14,
              "defaultSampleRate:\t\t-1.79769313486232E308",
              {"defaultLowInputLatency:\tNAN", "defaultHighOutputLatency:\tINF",
               "defaultSampleRate:\t\t-INF", "defaultLowOutputLatency:\t4.94065645841247E-324",
               "defaultHighInputLatency:\t1.79769313486232E308",
               "structVersion:\t\t-1 (should be 2)", "maxInputChannels:\t\t-2147483648",
               "maxOutputChannels:\t-1"}}},
            {"InitializeFails",
             InitializeFails,
             {8,
              NoHostApiInfo(-10000),
              {"Pa_GetDeviceCount: -10000", "Pa_GetDefaultInputDevice: -1"}}},
            {"EveryCallFails",
             EveryCallFails,
             {13,
              kLastDeviceField,
              {"Pa_GetDeviceCount: -9986", "Pa_GetDefaultInputDevice: -9996",
               "Pa_GetDefaultOutputDevice: -9996"}}},
            {"DefaultHostApiOutOfRange", DefaultHostApiOutOfRange, {8, NoHostApiInfo(7)}},
        })),
    CaseName);

// Per listed device: its name, the default rate, 13 rates, 8 formats and an empty text.
constexpr std::size_t kFormatTexts = 24;
const std::string kFormatHeading = "*** Test of Pa_IsFormatSupported ***";
const std::string kLastFormat = "Sample Format\tpaNonInterleaved: supported";

// One heading and then 24 texts per listed device, but a single text for one without a record.
// NullDeviceRecords gives 1 + 1 + 24 + 1 = 27, written as 3 + kFormatTexts; 1024 devices give
// 24577.
INSTANTIATE_TEST_SUITE_P(
    TestFormatInfo, ProbeRobustness,
    ::testing::ValuesIn(ForProbe(
        &patests::TestFormatInfo,
        {
            {"NullHostApiRecord", NullHostApiRecord, {2, NoHostApiInfo(0)}},
            {"NullDeviceRecords",
             NullDeviceRecords,
             {3 + kFormatTexts, NoDeviceInfo(2, 2), {NoDeviceInfo(0, 0), "Device[1] Device 1:"}}},
            {"NullNames",
             NullNames,
             {1 + 2 * kFormatTexts, kLastFormat, {"Device[0] :", "Device[1] :"}}},
            {"NegativeDeviceCounts", NegativeDeviceCounts, {1, kFormatHeading}},
            {"ZeroDeviceCounts", ZeroDeviceCounts, {1, kFormatHeading}},
            {"OverstatedDeviceCount",
             OverstatedDeviceCount,
             {3 + kFormatTexts, NoDeviceInfo(2, -9996), {NoDeviceInfo(1, -9996)}}},
            {"ThousandDevices",
             ThousandDevices,
             {1 + kThousandDevices * kFormatTexts, kLastFormat, {"Device[1023] Device 1023:"}}},
            {"LongTexts",
             LongTexts,
             {1 + 2 * kFormatTexts,
              kLastFormat,
              {"Device[0] " + std::string(kLongText, 'x') + ":"}}},
            {"InvalidUtf8Names",
             InvalidUtf8Names,
             {1 + 3 * kFormatTexts, kLastFormat, {"Device[0] :", "Device[1] :", "Device[2] :"}}},
            {"OddNumbers",
             OddNumbers,
             {1 + 7 * kFormatTexts,
              kLastFormat,
              {"Sample rate:\tNAN : supported", "Sample rate:\tINF : supported",
               "Sample rate:\t-INF : supported", "Sample rate:\t4.94065645841247E-324 : supported",
               "Sample rate:\t-1.79769313486232E308 : supported"}}},
            {"NullTexts",
             NullTexts,
             {1 + 2 * kFormatTexts,
              "Sample Format\tpaNonInterleaved: ",
              {"Sample rate:\t44100 : Error: ", "Sample Format\tpaFloat32: "}}},
            {"InitializeFails", InitializeFails, {2, NoHostApiInfo(-10000)}},
            {"EveryCallFails",
             EveryCallFails,
             {1 + 6 * kFormatTexts,
              "Sample Format\tpaNonInterleaved: Internal PortAudio error",
              {"Sample rate:\t44100 : Error: Internal PortAudio error"}}},
            {"DefaultHostApiOutOfRange", DefaultHostApiOutOfRange, {2, NoHostApiInfo(7)}},
        })),
    CaseName);

// Per working device: name, open, start, verdict, stop, close and an empty text.
constexpr std::size_t kStreamTexts = 7;

// Two texts frame the run and a working device adds seven. A missing record adds one, and a device
// that fails to open adds four, so the NullTexts row comes to 2 + 4 + 7 = 13.
INSTANTIATE_TEST_SUITE_P(
    TestStreams, ProbeRobustness,
    ::testing::ValuesIn(ForProbe(
        &patests::TestStreams,
        {
            {"NullHostApiRecord", NullHostApiRecord, {3, kExecuted, {NoHostApiInfo(0)}}},
            {"NullDeviceRecords",
             NullDeviceRecords,
             {4 + kStreamTexts, kExecuted, {NoDeviceInfo(0, 0), NoDeviceInfo(2, 2)}, 1}},
            {"NullNames",
             NullNames,
             {2 + 2 * kStreamTexts, kExecuted, {"Device[0] = \t:", "Device[1] = \t:"}, 2}},
            {"NegativeDeviceCounts", NegativeDeviceCounts, {2, kExecuted}},
            {"ZeroDeviceCounts", ZeroDeviceCounts, {2, kExecuted}},
            {"OverstatedDeviceCount",
             OverstatedDeviceCount,
             {4 + kStreamTexts, kExecuted, {NoDeviceInfo(2, -9996)}, 1}},
            {"ManyDevices",
             ManyDevices,
             {2 + kManyDevices * kStreamTexts,
              kExecuted,
              {"Device[4095] = \tDevice 4095:"},
              kManyDevices}},
            {"LongTexts",
             LongTexts,
             {2 + 2 * kStreamTexts,
              kExecuted,
              {"Device[0] = \t" + std::string(kLongText, 'x') + ":"},
              2}},
            {"InvalidUtf8Names",
             InvalidUtf8Names,
             {2 + 3 * kStreamTexts, kExecuted, {"Device[0] = \t:", "Device[2] = \t:"}, 3}},
            {"OddNumbers", OddNumbers, {2 + 7 * kStreamTexts, kExecuted, {}, 7}},
            // The first device fails to open; the library has no text for any code.
            {"NullTexts",
             NullTexts,
             {6 + kStreamTexts, kExecuted, {"Pa_OpenStream:\t", "Pa_CloseStream:\t"}, 1}},
            {"InitializeFails", InitializeFails, {3, kExecuted, {NoHostApiInfo(-10000)}}},
            // Open fails, open hands back no stream, then start, stop, abort and the stopped
            // query fail; every close fails and leaves its stream open.
            {"EveryCallFails",
             EveryCallFails,
             {38,
              kExecuted,
              {"Pa_OpenStream:\tDevice unavailable", "Pa_OpenStream:\tSuccess",
               "Pa_StartStream:\tInternal PortAudio error", "Pa_StopStream:\tWait timed out",
               "Pa_AbortStream:\tInternal PortAudio error",
               "Pa_CloseStream:\tInternal PortAudio error"},
              1,
              4}},
            {"DefaultHostApiOutOfRange",
             DefaultHostApiOutOfRange,
             {3, kExecuted, {NoHostApiInfo(7)}}},
        })),
    CaseName);

// --- The host API choice -----------------------------------------------------------------------

struct PreferredCase {
    const char* name;
    fakepa::Scenario (*library)();
    // The answer between Pa_Initialize and Pa_Terminate. Without them the expected answer is
    // -10000 in all the rows, so the table does not store it.
    PaHostApiIndex chosenWhenInitialised;
};

void PrintTo(const PreferredCase& preferredCase, std::ostream* out) {
    *out << preferredCase.name;
}

class PreferredApiRobustness : public FormTest,
                               public ::testing::WithParamInterface<PreferredCase> {};

// The button asks without initialising; the probes ask the same inside their sections.
TEST_P(PreferredApiRobustness, AnswersWithAndWithoutTheLibraryInitialised) {
    fakepa::Install(GetParam().library());
    ReportedErrors reported;
    {
        // The inner block ends this time limit right after the click, before RunAsHandler below
        // starts one of its own.
        Watchdog watchdog(GetParam().name);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
    }
    EXPECT_TRUE(reported.messages.isEmpty()) << reported.messages.join(u'\n').toStdString();
    EXPECT_EQ(MemoLines(), QStringList({QStringLiteral("*** test of GetPreferredApiIndex ***"),
                                        QStringLiteral("GetPreferredApiIndex = -10000")}));
    const std::vector<std::string> names = fakepa::CallNames();
    // Shows that -10000 is the library's answer to being asked too early, and that the button did
    // not quietly initialise it first.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Pa_Initialize"), 0);

    PaHostApiIndex chosen = 0;
    EXPECT_EQ(RunAsHandler(GetParam().name,
                           [&chosen] {
                               // The result is ignored on purpose of the InitializeFails row: the
                               // question has to be asked after a failed start too, and the answer
                               // is then paNotInitialized.
                               Pa_Initialize();
                               chosen = patests::GetPreferredApiIndex();
                               Pa_Terminate();
                           }),
              "");
    // Several rows expect 0, which is also the starting value. The check for an empty report above
    // is what proves that the question was really asked.
    EXPECT_EQ(chosen, GetParam().chosenWhenInitialised);
    EXPECT_FALSE(fakepa::IsInitialized());
}

// DirectSound at index 1 wins over the default when it has a record and a usable count. The two
// broken variants fall back to 0, and a default of 7 is passed on unchecked.
const PreferredCase PreferredCases[] = {
    {"NullHostApiRecord", NullHostApiRecord, 0},
    {"NegativeDeviceCounts", NegativeDeviceCounts, 0},
    {"ManyDevices", ManyDevices, 0},
    {"InitializeFails", InitializeFails, paNotInitialized},
    {"EveryCallFails", EveryCallFails, 0},
    {"DefaultHostApiOutOfRange", DefaultHostApiOutOfRange, 7},
    {"DirectSoundWithDevices", DirectSoundWithDevices, 1},
    {"DirectSoundWithoutRecord", DirectSoundWithoutRecord, 0},
    {"DirectSoundWithNegativeCount", DirectSoundWithNegativeCount, 0},
};

INSTANTIATE_TEST_SUITE_P(GetPreferredApiIndex, PreferredApiRobustness,
                         ::testing::ValuesIn(PreferredCases),
                         [](const ::testing::TestParamInfo<PreferredCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Repeated presses ----------------------------------------------------------------------------

// Bytes the program holds on the heap now (the sanitizers keep their own books).
long long HeapInUse() {
#ifdef ROBUSTNESS_SANITIZER_HEAP
    // The sanitizers replace the allocator, so the C library's own statistics would miss the
    // program's allocations.
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    // mallinfo2 counts in size_t, where the older mallinfo uses int and can wrap round on a large
    // heap.
    return static_cast<long long>(mallinfo2().uordblks);
#endif
}

using RobustnessTest = FormTest;

// Each press replaces the text box's contents, so once warmed up the heap must stay put.
TEST_F(RobustnessTest, RepeatedPressesDoNotGrowMemory) {
    // The first presses may fill caches and grow buffers that are kept for later; measuring from
    // the start would count those as growth.
    constexpr int kWarmUp = 10;
    // Includes the warm-up, so 190 presses are measured.
    constexpr int kPresses = 200;
    // Leaves room for allocator noise. Spread over 190 presses it is about 1380 bytes each, so a
    // press that keeps more than that fails the test.
    constexpr long long kAllowedGrowth = 256 * 1024;
    fakepa::Install(Library(2));
    ReportedErrors reported;
    // Button9 has to stay last: the check after the loop expects the text box to end with the line
    // that closes a stream run.
    for (QPushButton* button : {form->Button2, form->Button3, form->Button4, form->Button5,
                                form->Button6, form->Button7, form->Button8, form->Button9}) {
        const std::string name = button->text().toStdString();
        // One limit for the whole series on this button, not one per press.
        Watchdog watchdog(name);
        const auto press = [button] {
            QTest::mouseClick(button, Qt::LeftButton);
            // As between a user's clicks: the window's posted updates pile up otherwise.
            QCoreApplication::processEvents();
            // The double's call log is the test's memory, not the program's.
            fakepa::ClearCalls();
        };
        for (int i = 0; i < kWarmUp; ++i) {
            press();
        }
        // Taken before the heap is read, so the memory of this copy is not counted as growth.
        const QStringList warmedUp = MemoLines();
        const long long before = HeapInUse();
        for (int i = kWarmUp; i < kPresses; ++i) {
            press();
        }
        // Worked out before the checks below, whose own copies of the text box would add to the
        // heap.
        const long long growth = HeapInUse() - before;
        EXPECT_FALSE(warmedUp.isEmpty()) << name;
        // The same contents after 200 presses as after 10: text that piled up, or an answer that
        // changed along the way, would show here even if the heap stayed within its limit.
        EXPECT_EQ(MemoLines(), warmedUp) << name;
        EXPECT_LT(growth, kAllowedGrowth) << name << " grew the heap by " << growth << " bytes";
    }
    EXPECT_EQ(LastNonEmpty(MemoLines()).toStdString(), kExecuted);
    EXPECT_TRUE(reported.messages.isEmpty()) << reported.messages.join(u'\n').toStdString();
    EXPECT_FALSE(fakepa::IsInitialized());
    EXPECT_EQ(fakepa::OpenStreamCount(), 0);
}

} // namespace
