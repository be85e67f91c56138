// The host APIs the library offers, the user's choice of one, and the probes on that choice.

#include "diagnostics/hostapis.h"
#include "diagnostics/patests.h"
#include "fakes/fake_portaudio.h"
#include "gui_test_support.h"

#include <gtest/gtest.h>

namespace {

fakepa::HostApi Api(PaHostApiTypeId type, const char* name, std::vector<PaDeviceIndex> devices) {
    fakepa::HostApi api;
    api.type = type;
    api.name = name;
    api.devices = std::move(devices);
    return api;
}

// ALSA (the default, three devices), OSS without devices, JACK with one.
fakepa::Scenario ThreeHostApis() {
    fakepa::Scenario scenario;
    scenario.hostApis = {Api(paALSA, "ALSA", {0, 1, 2}), Api(paOSS, "OSS", {}),
                         Api(paJACK, "JACK Audio Connection Kit", {3})};
    for (const char* name : {"hw", "default", "dmix", "system"}) {
        fakepa::Device device;
        device.name = name;
        scenario.devices.push_back(device);
    }
    // Moves "system", device 3, to the third host API, to agree with the device list {3} given to
    // JACK above. The other three keep the default host API of fakepa::Device.
    scenario.devices[3].hostApi = 2;
    return scenario;
}

TEST(HostApisTest, ListsEveryHostApiAndLeavesTheLibraryTerminated) {
    fakepa::Install(ThreeHostApis());
    const patests::HostApiListing listing = patests::ListHostApis();
    ASSERT_EQ(listing.initializeError, paNoError);
    std::vector<std::string> lines;
    for (const patests::HostApiEntry& api : listing.apis) {
        lines.push_back(patests::ListingLine(api));
    }
    // The fields are index, type id, device count and name, separated by tabs; the default host
    // API alone gets a fifth field. ALSA is index 0, type 8, with three devices.
    EXPECT_EQ(lines, (std::vector<std::string>{"0\t8\t3\tALSA\tdefault", "1\t7\t0\tOSS",
                                               "2\t12\t1\tJACK Audio Connection Kit"}));
    EXPECT_EQ(patests::OfferedHostApis(listing),
              "0 (type 8) ALSA, 3 devices; 1 (type 7) OSS, 0 devices; 2 (type 12) JACK Audio "
              "Connection Kit, 1 device");
    // ListHostApis initialises the library itself, so it also has to leave it as it found it.
    EXPECT_FALSE(fakepa::IsInitialized());
}

TEST(HostApisTest, ListingSurvivesAFailingInitialiseAndMissingRecords) {
    fakepa::Scenario failing = ThreeHostApis();
    failing.initializeResult = paUnanticipatedHostError;
    fakepa::Install(failing);
    patests::HostApiListing listing = patests::ListHostApis();
    EXPECT_EQ(listing.initializeError, paUnanticipatedHostError);
    EXPECT_EQ(listing.initializeErrorText, "Unanticipated host error");
    EXPECT_TRUE(listing.apis.empty());
    EXPECT_EQ(patests::OfferedHostApis(listing), "nothing");

    fakepa::Scenario missing = ThreeHostApis();
    // A host API without a record is left out of the listing, while one without a name stays in
    // with an empty name. Two entries therefore remain, and apis[1] is the host API with index 2:
    // a position in the list is not an index.
    missing.hostApis[1].recordIsNull = true;
    missing.hostApis[2].nameIsNull = true;
    fakepa::Install(missing);
    listing = patests::ListHostApis();
    ASSERT_EQ(listing.apis.size(), 2u);
    EXPECT_EQ(patests::ListingLine(listing.apis[1]), "2\t12\t1\t");
}

// Case is ignored, and a full name goes before a first word: "jack" finds index 3, whose whole
// name is "Jack", although index 2 also starts with that word. A number is a type id and not an
// index, so "12" finds JACK at index 2. Parts of words, later words and numbers with trailing
// letters find nothing.
TEST(HostApisTest, FindsAHostApiByNameFirstWordOrTypeId) {
    fakepa::Scenario scenario = ThreeHostApis();
    // A second JACK-like name: the full name wins over another one's first word.
    scenario.hostApis.push_back(Api(paWASAPI, "Jack", {}));
    fakepa::Install(scenario);
    const patests::HostApiListing listing = patests::ListHostApis();
    const struct {
        const char* name;
        int index; // -1: not offered
    } cases[] = {
        {"ALSA", 0},   {"alsa", 0}, {"JACK Audio Connection Kit", 2},
        {"jack", 3},   {"JACK", 3}, {"jack audio connection kit", 2},
        {"12", 2},     {"7", 1},    {"pulseaudio", -1},
        {"99", -1},    {"1x", -1},  {"", -1},
        {"Audio", -1}, {"ALS", -1},
    };
    for (const auto& c : cases) {
        const std::optional<patests::HostApiEntry> api = patests::FindHostApi(listing, c.name);
        EXPECT_EQ(api ? api->index : -1, c.index) << c.name;
    }
}

class ChosenHostApiTest : public FormFixture {
protected:
    void SetUp() override {
        // The fake library has its scenario before the main window is created, so whatever the
        // window asks of the library while it is built or shown gets these host APIs.
        fakepa::Install(ThreeHostApis());
        FormFixture::SetUp();
    }
    void TearDown() override {
        // The choice is held outside the form and would otherwise carry over into later tests.
        patests::ChooseHostApiType(std::nullopt);
        FormFixture::TearDown();
    }
};

TEST_F(ChosenHostApiTest, ReplacesThePreferredSearchEvenWithoutDevices) {
    patests::ChooseHostApiType(paOSS);
    // -10000 is paNotInitialized: this button's probe shows the library's error code where an
    // index would stand, even with a host API chosen.
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(MemoLines(), QStringList({"*** test of GetPreferredApiIndex ***",
                                        "GetPreferredApiIndex = -10000"}));
    QTest::mouseClick(form->Button6, Qt::LeftButton);
    EXPECT_EQ(MemoLines().mid(0, 2), QStringList({"*** Test of GetPreferredApiIndex ***",
                                                  "working Audio-API found. No: 1"}));
    EXPECT_TRUE(MemoLines().contains(QStringLiteral("deviceCount:\t\t0 devices")));

    patests::ChooseHostApiType(paJACK);
    // Devices are numbered within the chosen host API: "system" is device 3 of the whole library
    // but Device[0] of JACK.
    QTest::mouseClick(form->Button9, Qt::LeftButton);
    EXPECT_EQ(MemoLines().filter(QStringLiteral("Device[")),
              QStringList({"Device[0] = \tsystem:"}));
}

} // namespace
