// The host API choice against the test double.

#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "fakes/fake_portaudio.h"

#include <gtest/gtest.h>

namespace {

// The devices are indexes into the scenario's device list. An empty list makes a host API that is
// present but has nothing to play or record on.
fakepa::HostApi Api(PaHostApiTypeId type, std::vector<PaDeviceIndex> devices) {
    fakepa::HostApi api;
    api.type = type;
    api.devices = std::move(devices);
    return api;
}

// One row gives the double's state, the index expected and the library calls expected, in order.
// The calls show where the search stopped: with usable DirectSound, Pa_GetDefaultHostApi is not
// asked at all.
struct ChoiceCase {
    const char* name;
    std::vector<fakepa::HostApi> hostApis;
    PaHostApiIndex defaultHostApi;
    bool initialise;
    PaHostApiIndex expected;
    std::vector<std::string> calls;
};

std::vector<ChoiceCase> ChoiceCases() {
    fakepa::HostApi missingRecord = Api(paDirectSound, {0});
    // This host API does have a device, so that only its missing record can send the choice on to
    // the default.
    missingRecord.recordIsNull = true;
    return {
        {"DirectSound with devices, default elsewhere",
         {Api(paALSA, {0}), Api(paDirectSound, {1})},
         0,
         true,
         1,
         {"Pa_HostApiTypeIdToHostApiIndex(1)", "Pa_GetHostApiInfo(1)"}},
        {"DirectSound first",
         {Api(paDirectSound, {0}), Api(paALSA, {1})},
         1,
         true,
         0,
         {"Pa_HostApiTypeIdToHostApiIndex(1)", "Pa_GetHostApiInfo(0)"}},
        {"DirectSound without devices",
         {Api(paALSA, {0}), Api(paDirectSound, {})},
         0,
         true,
         0,
         {"Pa_HostApiTypeIdToHostApiIndex(1)", "Pa_GetHostApiInfo(1)", "Pa_GetDefaultHostApi()"}},
        {"no DirectSound",
         {Api(paALSA, {0}), Api(paJACK, {1})},
         1,
         true,
         1,
         {"Pa_HostApiTypeIdToHostApiIndex(1)", "Pa_GetDefaultHostApi()"}},
        {"default without devices",
         {Api(paALSA, {})},
         0,
         true,
         0,
         {"Pa_HostApiTypeIdToHostApiIndex(1)", "Pa_GetDefaultHostApi()"}},
        {"DirectSound record missing",
         {Api(paALSA, {0}), missingRecord},
         0,
         true,
         0,
         {"Pa_HostApiTypeIdToHostApiIndex(1)", "Pa_GetHostApiInfo(1)", "Pa_GetDefaultHostApi()"}},
        {"negative default passed on",
         {Api(paALSA, {0})},
         -9978,
         true,
         -9978,
         {"Pa_HostApiTypeIdToHostApiIndex(1)", "Pa_GetDefaultHostApi()"}},
        {"library not initialised",
         {Api(paDirectSound, {0})},
         0,
         false,
         paNotInitialized,
         {"Pa_HostApiTypeIdToHostApiIndex(1)", "Pa_GetDefaultHostApi()"}},
    };
}

class PreferredApiTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PreferredApiTest, ChoosesDirectSoundWithDevicesElseTheDefault) {
    const ChoiceCase& c = GetParam();
    fakepa::Scenario scenario;
    scenario.hostApis = c.hostApis;
    // Two devices, because the rows use indexes 0 and 1.
    scenario.devices.resize(2);
    scenario.defaultHostApi = c.defaultHostApi;
    fakepa::Install(scenario);
    if (c.initialise) {
        ASSERT_EQ(Pa_Initialize(), paNoError);
    }
    // Drops Pa_Initialize from the record, so that the comparison sees only the calls of the
    // choice itself.
    fakepa::ClearCalls();
    EXPECT_EQ(patests::GetPreferredApiIndex(), c.expected);
    EXPECT_EQ(fakepa::Calls(), c.calls);
    if (c.initialise) {
        Pa_Terminate();
    }
}

// The rows are numbered, case0 onwards, because their own names contain spaces and commas, which
// gtest does not allow in a test's name.
INSTANTIATE_TEST_SUITE_P(Cases, PreferredApiTest, ::testing::ValuesIn(ChoiceCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(PreferredApiTable, HoldsDirectSoundOnly) {
    // An ASSERT, so that an empty table ends the test before its first element is read.
    ASSERT_EQ(patests::PreferredApis.size(), 1u);
    EXPECT_EQ(patests::PreferredApis[0], paDirectSound);
}

TEST(PreferredApiTable, SkipsNoneEntriesAndSearchesTheWholeTable) {
    fakepa::Scenario scenario;
    scenario.hostApis = {Api(paALSA, {0}), Api(paJACK, {}), Api(paOSS, {1})};
    scenario.devices.resize(2);
    fakepa::Install(scenario);
    ASSERT_EQ(Pa_Initialize(), paNoError);
    fakepa::ClearCalls();
    // The -1 is passed over without a library call. JACK is found at index 1 but has no devices,
    // ASIO is not found and so its record is not asked for, and OSS at index 2 has a device and is
    // returned. The default host API is not consulted.
    const std::int32_t table[] = {-1, paJACK, paASIO, paOSS};
    EXPECT_EQ(patests::FindPreferredApiIndex(table), 2);
    EXPECT_EQ(fakepa::Calls(), std::vector<std::string>(
                                   {"Pa_HostApiTypeIdToHostApiIndex(12)", "Pa_GetHostApiInfo(1)",
                                    "Pa_HostApiTypeIdToHostApiIndex(3)",
                                    "Pa_HostApiTypeIdToHostApiIndex(7)", "Pa_GetHostApiInfo(2)"}));
    Pa_Terminate();
}

} // namespace
