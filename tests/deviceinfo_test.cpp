// The device probe against the test double.

#include "form_test.h"

#include "diagnostics/patests.h"

#include <limits>

namespace {

// Runs the device probe on scenarios installed in the test double and compares the text it writes,
// from the device counts and defaults down to the single records. The expected text starts with a
// common header, and the device records or refusals follow it. One test goes through the form's
// button and also checks the order of initialise and terminate calls; the others call the probe
// directly.
std::vector<std::string> InitTerminateOnly(const std::vector<std::string>& names) {
    std::vector<std::string> result;
    for (const std::string& name : names) {
        if (name == "Pa_Initialize" || name == "Pa_Terminate") {
            result.push_back(name);
        }
    }
    return result;
}

// The result has seven entries, so in the probe's output the first device stands at index 7.
std::vector<std::string> Header(int count, int input, int output) {
    return {"*** Test of Pa_GetDeviceCount ***",
            "Pa_GetDeviceCount: " + std::to_string(count) + "\r\n",
            "*** Test of Pa_GetDefaultInputDevice ***",
            "Pa_GetDefaultInputDevice: " + std::to_string(input) + "\r\n",
            "*** Test of Pa_GetDefaultOutputDevice",
            "Pa_GetDefaultOutputDevice: " + std::to_string(output) + "\r\n",
            "*** Test of Pa_GetDeviceInfo ***"};
}

using DeviceInfoTest = FormTest;

TEST_F(DeviceInfoTest, CountsAllDevicesAndDescribesThoseOfTheChosenHostApi) {
    fakepa::Scenario scenario;
    fakepa::HostApi other;
    other.type = paOSS;
    fakepa::HostApi alsa;
    scenario.devices.resize(10);
    // Every third device goes to ALSA, which gets 0, 3, 6 and 9; its position 1 is therefore
    // global device 3, the one described below.
    for (int i = 0; i < 10; ++i) {
        (i % 3 == 0 ? alsa : other).devices.push_back(i);
        scenario.devices[i].name = "dev" + std::to_string(i);
    }
    scenario.hostApis = {other, alsa};
    scenario.defaultHostApi = 1;
    scenario.defaultInputDevice = 3;
    scenario.defaultOutputDevice = 6;
    // The reference holds only as long as the device vector is not resized, which is why the
    // resize comes first.
    fakepa::Device& described = scenario.devices[3];
    described.name = "caf\xc3\xa9";
    described.structVersion = 3;
    described.hostApi = 1;
    described.maxInputChannels = 2;
    described.maxOutputChannels = 0;
    described.defaultLowInputLatency = 0.09;
    // The quotient is 0.011609977324263..., and the expected text shows it with 14 decimals.
    described.defaultLowOutputLatency = 512.0 / 44100.0;
    described.defaultHighInputLatency = std::numeric_limits<double>::quiet_NaN();
    described.defaultHighOutputLatency = -std::numeric_limits<double>::infinity();
    described.defaultSampleRate = 44100;
    fakepa::Install(scenario);

    QTest::mouseClick(form->Button7, Qt::LeftButton);

    const QStringList lines = MemoLines();
    const QStringList header = LinesOf(Header(10, 3, 6));
    ASSERT_GE(lines.size(), header.size());
    EXPECT_EQ(lines.mid(0, header.size()), header);
    // The numbers in the headings are positions within the host API, 0 to 3, while the header
    // counts all ten devices.
    EXPECT_EQ(lines.filter(QStringLiteral("deviceInfo of device [")),
              QStringList({"deviceInfo of device [0]:", "deviceInfo of device [1]:",
                           "deviceInfo of device [2]:", "deviceInfo of device [3]:"}));
    const std::string expectedSecond =
        "deviceInfo of device [1]:\r\nname:\t\t\tcaf\xc3\xa9\r\nstructVersion:\t\t3 (should be "
        "2)\r\n"
        "hostApi:\t\t\t1\r\nmaxInputChannels:\t\t2\r\nmaxOutputChannels:\t0\r\n"
        "defaultLowInputLatency:\t0.09\r\ndefaultLowOutputLatency:\t0.01160997732426\r\n"
        "defaultHighInputLatency:\tNAN\r\ndefaultHighOutputLatency:\t-INF\r\n"
        "defaultSampleRate:\t\t44100\r\n";
    // A record takes 12 lines: its heading, ten fields and the empty line after the last line
    // break. Skipping 12 lines past the header thus leads to the second record.
    EXPECT_EQ(lines.mid(header.size() + 12, 12), LinesOf({expectedSecond}));
    // Four pairs are expected, as many as the header has headings.
    EXPECT_EQ(InitTerminateOnly(fakepa::CallNames()),
              std::vector<std::string>({"Pa_Initialize", "Pa_Terminate", "Pa_Initialize",
                                        "Pa_Terminate", "Pa_Initialize", "Pa_Terminate",
                                        "Pa_Initialize", "Pa_Terminate"}));
}

TEST_F(DeviceInfoTest, FailedInitialisationWritesTheLibrarysAnswers) {
    fakepa::Scenario scenario = fakepa::OneHostApi({fakepa::Device{}});
    scenario.initializeResult = paInternalError;
    fakepa::Install(scenario);

    patests::TestDeviceInfo();

    // The count is paNotInitialized, and -1 is paNoDevice for both defaults.
    std::vector<std::string> expected = Header(-10000, -1, -1);
    expected.push_back("No host API information for host API index -10000");
    EXPECT_EQ(Output(), expected);
}

TEST_F(DeviceInfoTest, MissingDeviceRecordAndInvalidNameAreWrittenAsText) {
    fakepa::Device missing;
    missing.recordIsNull = true;
    fakepa::Device badName;
    // E2 82 is a three-byte UTF-8 sequence without its last byte, so the name is expected to be
    // empty.
    badName.name = "x\xe2\x82";
    fakepa::Install(fakepa::OneHostApi({missing, badName}));

    patests::TestDeviceInfo();

    const std::vector<std::string> output = Output();
    // The entries 7 and 8 are read below, so the test must stop if they are not there.
    ASSERT_EQ(output.size(), 9u);
    EXPECT_EQ(output[7], "Device[0]: no device information for device index 0\r\n");
    // The 37 characters end with the line break straight after the tabs, which shows that nothing
    // was written for the name.
    EXPECT_EQ(output[8].substr(0, 37), "deviceInfo of device [1]:\r\nname:\t\t\t\r\n");
}

// With no devices the count is 0, a valid answer and not an error, and both defaults are -1.
TEST_F(DeviceInfoTest, HostApiWithoutDevicesWritesOnlyTheHeading) {
    fakepa::Install(fakepa::OneHostApi({}));
    patests::TestDeviceInfo();
    EXPECT_EQ(Output(), Header(0, -1, -1));
}

} // namespace
