// The probes against the installed PortAudio on the test bed's audio server: what they write
// must equal what the library itself answers.

#include "audio_server.h"
#include "diagnostics/formatinfo.h"
#include "diagnostics/patests.h"
#include "gui_test_support.h"
#include "outputlog/outputlog.h"
#include "outputlog/valuetext.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cctype>
#include <string>
#include <vector>

namespace {

// Opens the library for the duration of a direct comparison.
class Library {
public:
    // EXPECT rather than ASSERT, because the fatal macros expand to a plain return, which does not
    // compile in a constructor. PortAudio counts initialisations, so each one made here is paired
    // with the Pa_Terminate in the destructor. Copying is deleted because a second owner would
    // terminate twice.
    Library() { EXPECT_EQ(Pa_Initialize(), paNoError); }
    ~Library() { Pa_Terminate(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// Building a std::string from a null pointer is undefined behaviour, so null becomes an empty
// string and the comparison fails as an ordinary mismatch instead of crashing the run.
std::string Text(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

bool IsInvalidErrorCode(const std::string& text) {
    std::string lower;
    for (char c : text) {
        // The cast to unsigned char comes first because std::tolower is undefined for negative
        // values other than EOF, which a byte above 127 becomes where char is signed.
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // The whole text must match apart from case: "Invalid error code" counts, while a longer
    // sentence containing those words does not.
    return lower == "invalid error code";
}

using RealProbeTest = FormFixture;

TEST_F(RealProbeTest, InitTerminateSucceeds) {
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    const QStringList lines = MemoLines();
    // Fatal on purpose: lines[1] and lines[6] below are only in range once the count is known to
    // be 7.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[1], QStringLiteral("Pa_Initialize: No error"));
    EXPECT_EQ(lines[6], QStringLiteral("Pa_Terminate:  No error"));
}

TEST_F(RealProbeTest, GetPreferredApiIndexWithoutInitialisationIsTheNotInitialisedCode) {
    // No Library object may be opened before this click. The expected -10000 is paNotInitialized,
    // which the library returns only while nothing has initialised it.
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(MemoLines(), QStringList({"*** test of GetPreferredApiIndex ***",
                                        "GetPreferredApiIndex = -10000"}));
}

TEST_F(RealProbeTest, ErrorListingEqualsTheLibrarysTexts) {
    patests::TestErrorText();
    std::vector<std::string> expected = {
        "*** Test of Pa_GetErrorText ***\r\npaNoError (0): " + Text(Pa_GetErrorText(paNoError)) +
        "\r\n\r\nCode      Text\r\n------------------------------------"};
    // The codes run upwards, and a line is stored before its text is tested, so the first unknown
    // code is itself part of the expected listing. If -9980 were the first unknown code, its line
    // would be the last one. Code -10000 can never end the loop, and the upper bound limits it to
    // 101 codes.
    for (int code = -10000; code <= -9900; ++code) {
        const std::string text = Text(Pa_GetErrorText(code));
        expected.push_back(std::to_string(code) + " " + text);
        if (code > -10000 && IsInvalidErrorCode(text)) {
            break;
        }
    }
    EXPECT_EQ(Output(), expected);
    // Guards against a listing that is equal on both sides but nearly empty. Had the loop stopped
    // at -9999, expected would hold just the heading and two codes, 3 entries.
    EXPECT_GT(expected.size(), 20u);
}

TEST_F(RealProbeTest, VersionEqualsTheLibrarys) {
    patests::TestVersion();
    EXPECT_EQ(Output(), std::vector<std::string>(
                            {"*** Test of Pa_GetVersion and Pa_GetVersionText ***",
                             "Pa_GetVersion:     " + std::to_string(Pa_GetVersion()) +
                                 "\r\nPa_GetVersionText: " + Text(Pa_GetVersionText())}));
}

TEST_F(RealProbeTest, HostApiProbeReportsTheDefaultHostApi) {
    patests::TestApiInfo();
    // Opened after the probe has run, so that the probe does its work without help from an
    // initialisation made by the test. The object lives to the end of the test, which keeps the
    // info pointer below valid while its fields are read.
    Library library;
    const PaHostApiIndex index = Pa_GetDefaultHostApi();
    const PaHostApiInfo* info = Pa_GetHostApiInfo(index);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->type, paALSA);
    std::vector<std::string> expected = {
        "*** Test of GetPreferredApiIndex ***\r\nworking Audio-API found. No: " +
            std::to_string(index) + "\r\n",
        "*** Test of Pa_GetHostApiInfo ***\r\nstructVersion:\t\t" +
            std::to_string(info->structVersion) + "\r\n_type:\t\t\t" + std::to_string(info->type) +
            "\r\nname:\t\t\t" + patests::NameText(info->name) + "\r\ndeviceCount:\t\t" +
            std::to_string(info->deviceCount) + " devices\r\ndefaultInputDevice:\t" +
            std::to_string(info->defaultInputDevice) + "\r\ndefaultOutputDevice:\t" +
            std::to_string(info->defaultOutputDevice) + "\r\n",
        "*** Test of Pa_HostApiDeviceIndexToDeviceIndex ***"};
    for (int n = 0; n < info->deviceCount; ++n) {
        expected.push_back("deviceIndex[" + std::to_string(n) +
                           "]: " + std::to_string(Pa_HostApiDeviceIndexToDeviceIndex(index, n)));
    }
    EXPECT_EQ(Output(), expected);
}

// What the device probe should have written, as the library answers now.
std::vector<std::string> DeviceProbeAsTheLibraryAnswers() {
    // Closed again on return. That is fine for the caller because the result holds its own strings
    // and no pointers into the library's records.
    Library library;
    const PaHostApiIndex index = Pa_GetDefaultHostApi();
    const PaHostApiInfo* api = Pa_GetHostApiInfo(index);
    const std::vector<std::string_view> promised = realaudio::PromisedDeviceNames();
    // ASSERT macros cannot be used in a function that returns a value, so failures are recorded
    // with ADD_FAILURE and an empty list is returned. The size check also keeps promised[n] in
    // range in the loop below.
    if (api == nullptr || api->deviceCount != static_cast<int>(promised.size())) {
        ADD_FAILURE() << "the default host API does not list the bed's devices";
        return {};
    }
    std::vector<std::string> expected = {
        "*** Test of Pa_GetDeviceCount ***",
        "Pa_GetDeviceCount: " + std::to_string(Pa_GetDeviceCount()) + "\r\n",
        "*** Test of Pa_GetDefaultInputDevice ***",
        "Pa_GetDefaultInputDevice: " + std::to_string(Pa_GetDefaultInputDevice()) + "\r\n",
        "*** Test of Pa_GetDefaultOutputDevice",
        "Pa_GetDefaultOutputDevice: " + std::to_string(Pa_GetDefaultOutputDevice()) + "\r\n",
        "*** Test of Pa_GetDeviceInfo ***"};
    for (int n = 0; n < api->deviceCount; ++n) {
        // n counts within the default host API, while Pa_GetDeviceInfo takes a global device
        // index, hence the conversion. The text still shows n. Pa_GetDeviceCount above covers all
        // host APIs, so it can be larger than the number of records listed here.
        const PaDeviceInfo* d = Pa_GetDeviceInfo(Pa_HostApiDeviceIndexToDeviceIndex(index, n));
        if (d == nullptr) {
            ADD_FAILURE() << "no device record for device " << n;
            return {};
        }
        EXPECT_EQ(std::string(d->name), promised[static_cast<std::size_t>(n)]);
        expected.push_back(
            "deviceInfo of device [" + std::to_string(n) + "]:\r\nname:\t\t\t" +
            patests::NameText(d->name) + "\r\nstructVersion:\t\t" +
            std::to_string(d->structVersion) + " (should be 2)\r\nhostApi:\t\t\t" +
            std::to_string(d->hostApi) + "\r\nmaxInputChannels:\t\t" +
            std::to_string(d->maxInputChannels) + "\r\nmaxOutputChannels:\t" +
            std::to_string(d->maxOutputChannels) + "\r\ndefaultLowInputLatency:\t" +
            patests::FloatText(d->defaultLowInputLatency) + "\r\ndefaultLowOutputLatency:\t" +
            patests::FloatText(d->defaultLowOutputLatency) + "\r\ndefaultHighInputLatency:\t" +
            patests::FloatText(d->defaultHighInputLatency) + "\r\ndefaultHighOutputLatency:\t" +
            patests::FloatText(d->defaultHighOutputLatency) + "\r\ndefaultSampleRate:\t\t" +
            patests::FloatText(d->defaultSampleRate) + "\r\n");
    }
    return expected;
}

TEST_F(RealProbeTest, DeviceProbeWritesEveryFieldAsTheLibraryReportsIt) {
    // On a loaded machine JACK's client can fail to connect within one initialisation, and the
    // library then lists no JACK devices. Only a run whose library saw a different number of
    // devices from ours is taken again; any other difference fails at once.
    constexpr int kAttempts = 3;
    std::vector<std::string> expected;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Without this, a repeated attempt would append to the previous one's output and could
        // never equal expected.
        patests::ClearOutputList();
        patests::TestDeviceInfo();
        expected = DeviceProbeAsTheLibraryAnswers();
        // Entry 1 on both sides is the Pa_GetDeviceCount line, the only difference that earns
        // another attempt. An empty expected list means a failure is already recorded, so
        // repeating is pointless. If the counts still differ after the third attempt, the loop
        // simply ends and the comparison below reports it.
        if (expected.size() < 2 || Output().size() < 2 || Output()[1] == expected[1]) {
            break;
        }
    }
    EXPECT_EQ(Output(), expected);
}

TEST_F(RealProbeTest, FormatAnswersEqualTheLibrarysAnswers) {
    patests::TestFormatInfo();
    // A copy taken before the direct queries start.
    const std::vector<std::string> output = Output();
    Library library;
    const PaHostApiIndex index = Pa_GetDefaultHostApi();
    const PaHostApiInfo* api = Pa_GetHostApiInfo(index);
    ASSERT_NE(api, nullptr);
    std::vector<std::string> expected = {"*** Test of Pa_IsFormatSupported ***"};
    for (int n = 0; n < api->deviceCount; ++n) {
        const PaDeviceIndex device = Pa_HostApiDeviceIndexToDeviceIndex(index, n);
        const PaDeviceInfo* d = Pa_GetDeviceInfo(device);
        ASSERT_NE(d, nullptr);
        // Input wins when a device has both directions: with 2 inputs and 2 outputs, it is asked
        // as a 2-channel input and the output side is passed as null.
        const bool input = d->maxInputChannels > 0;
        // Built anew for each device, so the rate questions start from paInt16 even though the
        // format loop below leaves another format in the block.
        PaStreamParameters block{device, input ? d->maxInputChannels : d->maxOutputChannels,
                                 paInt16, 0.0, nullptr};
        // Captures block by reference, so the later change of sampleFormat reaches the library
        // through this same lambda.
        auto ask = [&](double rate) {
            return Pa_IsFormatSupported(input ? &block : nullptr, input ? nullptr : &block, rate);
        };
        auto rateLine = [&](double rate) {
            const PaError answer = ask(rate);
            return "Sample rate:\t" + patests::FloatText(rate) +
                   (answer == paFormatIsSupported ? std::string(" : supported")
                                                  : " : Error: " + Text(Pa_GetErrorText(answer)));
        };
        expected.push_back("Device[" + std::to_string(n) + "] " + patests::NameText(d->name) + ":");
        // The device's own default rate comes first, then the fixed list; a rate that appears in
        // both is therefore expected twice.
        expected.push_back(rateLine(d->defaultSampleRate));
        for (double rate : patests::SampleRates) {
            expected.push_back(rateLine(rate));
        }
        for (std::size_t f = 0; f < patests::SampleFormats.size(); ++f) {
            block.sampleFormat = patests::SampleFormats[f];
            // Formats are all asked at 192000 Hz, not at the device's default rate. Their failure
            // lines also lack the "Error:" that the rate lines carry.
            const PaError answer = ask(192000.0);
            expected.push_back(std::string("Sample Format\t") + patests::SampleFormatNames[f] +
                               (answer == paFormatIsSupported
                                    ? std::string(": supported")
                                    : ": " + Text(Pa_GetErrorText(answer))));
        }
        expected.push_back("\r\n");
    }
    EXPECT_EQ(output, expected);
}

TEST_F(RealProbeTest, EveryDeviceOfTheBedWorks) {
    QElapsedTimer timer;
    timer.start();
    // The click returns only after the whole probe has finished, so the elapsed time and the memo
    // read below cover the complete run.
    QTest::mouseClick(form->Button9, Qt::LeftButton);
    const qint64 elapsed = timer.elapsed();
    const QStringList lines = MemoLines();
    const int devices = static_cast<int>(realaudio::PromisedDeviceNames().size());
    EXPECT_EQ(lines.filter(QStringLiteral("Wait for callback\tSuccess: Device works")).size(),
              devices)
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("Pa_StopStream:\tsuccess")).size(), devices);
    EXPECT_EQ(lines.filter(QStringLiteral("Pa_CloseStream:\tsuccess")).size(), devices);
    EXPECT_EQ(lines.back(), QStringLiteral("*** Test executed ***"));
    // Ten waits of 400 ms per device; anything far beyond means the probe hung somewhere.
    EXPECT_GE(elapsed, devices * 4000);
    // The buttons must be back in their idle state: start enabled, interrupt disabled.
    EXPECT_TRUE(form->Button9->isEnabled());
    EXPECT_FALSE(form->Button10->isEnabled());
}

TEST_F(RealProbeTest, AnInterruptDuringTheFirstDeviceStopsBeforeTheSecond) {
    // Pressed once the first device's stream runs, while the probe waits for its callback.
    QTimer poll;
    // The timer can fire during the click below only because the probe keeps processing events
    // while it waits.
    QObject::connect(&poll, &QTimer::timeout, form.get(), [this, &poll] {
        if (MemoLines().contains(QStringLiteral("Pa_StartStream:\tsuccess"))) {
            // Stopped before the click, so that the condition, which stays true from now on,
            // cannot trigger a second press.
            poll.stop();
            EXPECT_TRUE(form->Button10->isEnabled());
            QTest::mouseClick(form->Button10, Qt::LeftButton);
        }
    });
    // Must be started before the click on Button9, which blocks until the probe ends. At 20 ms
    // there are many polls within one 400 ms wait.
    poll.start(20);
    QTest::mouseClick(form->Button9, Qt::LeftButton);
    const QStringList lines = MemoLines();
    // One heading means the second device was never begun.
    EXPECT_EQ(lines.filter(QStringLiteral("Device[")).size(), 1)
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.back(), QStringLiteral("*** Test interrupted ***"));
    // The flag lives in patests and not in the form, so a value left true could reach a later
    // probe in the same process.
    EXPECT_FALSE(patests::StreamTestInterrupted);
}

} // namespace
