// The host API probe against the test double.

#include "form_test.h"

#include "diagnostics/patests.h"

namespace {

// Installs a made-up set of host APIs in the test double, runs the host API probe and compares its
// text and its library calls with what is expected. One test clicks the form's button and reads
// the memo; the others call the probe directly and read its output entry by entry. The scenario
// must be installed before the probe runs, since the double answers from it and records the calls
// that are examined afterwards.
std::vector<std::string> Alternating(const std::vector<std::string>& names, int sections) {
    std::vector<std::string> initTerminate;
    for (const std::string& name : names) {
        if (name == "Pa_Initialize" || name == "Pa_Terminate") {
            initTerminate.push_back(name);
        }
    }
    // For 3 sections this is Initialize, Terminate three times over, so a nested or missing pair
    // shows up as a difference.
    std::vector<std::string> expected;
    for (int i = 0; i < sections; ++i) {
        expected.insert(expected.end(), {"Pa_Initialize", "Pa_Terminate"});
    }
    EXPECT_EQ(initTerminate, expected);
    return initTerminate;
}

// Type 8 is PortAudio's paALSA and is fixed here, so the text suits only host APIs of that type.
std::string Record(const std::string& name, int count, int input, int output) {
    return "*** Test of Pa_GetHostApiInfo "
           "***\r\nstructVersion:\t\t1\r\n_type:\t\t\t8\r\nname:\t\t\t" +
           name + "\r\ndeviceCount:\t\t" + std::to_string(count) +
           " devices\r\ndefaultInputDevice:\t" + std::to_string(input) +
           "\r\ndefaultOutputDevice:\t" + std::to_string(output) + "\r\n";
}

using ApiInfoTest = FormTest;

// The chosen API sits at index 1 and owns devices 2 to 4, so its own positions 0 to 2 differ from
// the global indices and a mix-up of the two would show.
TEST_F(ApiInfoTest, ReportsTheChosenHostApiAndItsDeviceMapping) {
    fakepa::Scenario scenario;
    fakepa::HostApi other;
    other.type = paOSS;
    other.devices = {0, 1};
    fakepa::HostApi alsa;
    alsa.devices = {2, 3, 4};
    alsa.defaultInputDevice = 3;
    alsa.defaultOutputDevice = 2;
    scenario.hostApis = {other, alsa};
    scenario.devices.resize(5);
    scenario.defaultHostApi = 1;
    fakepa::Install(scenario);

    QTest::mouseClick(form->Button6, Qt::LeftButton);

    const std::vector<std::string> expected = {
        "*** Test of GetPreferredApiIndex ***\r\nworking Audio-API found. No: 1\r\n",
        Record("ALSA", 3, 3, 2),
        "*** Test of Pa_HostApiDeviceIndexToDeviceIndex ***",
        "deviceIndex[0]: 2",
        "deviceIndex[1]: 3",
        "deviceIndex[2]: 4"};
    EXPECT_EQ(MemoLines(), LinesOf(expected));
    Alternating(fakepa::CallNames(), 3);
    const std::vector<std::string> calls = fakepa::Calls();
    // The last four calls show that the three mappings are asked for before the library is
    // terminated.
    EXPECT_EQ(
        std::vector<std::string>(calls.end() - 4, calls.end()),
        std::vector<std::string>({"Pa_HostApiDeviceIndexToDeviceIndex(1,0)",
                                  "Pa_HostApiDeviceIndexToDeviceIndex(1,1)",
                                  "Pa_HostApiDeviceIndexToDeviceIndex(1,2)", "Pa_Terminate()"}));
}

TEST_F(ApiInfoTest, HostApiWithoutDevicesOrDefaultsAndWithAnInvalidName) {
    fakepa::Scenario scenario = fakepa::OneHostApi({});
    // The byte C3 opens a two-byte UTF-8 sequence that "(" cannot complete, so the name is
    // expected to come out empty.
    scenario.hostApis[0].name = "bad\xc3(name";
    // A negative count is printed as it is, and no mapping line may follow the heading.
    scenario.hostApis[0].deviceCountOverride = -3;
    fakepa::Install(scenario);

    patests::TestApiInfo();

    EXPECT_EQ(Output(),
              std::vector<std::string>(
                  {"*** Test of GetPreferredApiIndex ***\r\nworking Audio-API found. No: 0\r\n",
                   Record("", -3, -1, -1), "*** Test of Pa_HostApiDeviceIndexToDeviceIndex ***"}));
}

TEST_F(ApiInfoTest, FailedInitialisationReadsNoRecordAndStillTerminates) {
    fakepa::Scenario scenario = fakepa::OneHostApi({fakepa::Device{}});
    scenario.initializeResult = paInternalError;
    fakepa::Install(scenario);

    patests::TestApiInfo();

    // The index -10000 is paNotInitialized, the answer to the index query, and not the
    // paInternalError that initialisation returned.
    EXPECT_EQ(Output(),
              std::vector<std::string>(
                  {"*** Test of GetPreferredApiIndex ***\r\nNo working Audio-API found.\r\n",
                   "No host API information for host API index -10000",
                   "*** Test of Pa_HostApiDeviceIndexToDeviceIndex ***",
                   "No host API information for host API index -10000"}));
    Alternating(fakepa::CallNames(), 3);
}

} // namespace
