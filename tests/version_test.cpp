// The version probe against the test double.

#include "form_test.h"

#include "diagnostics/patests.h"

#include <optional>

namespace {

// Clicks the version button with scripted version numbers and texts, and checks both the lines in
// the memo and the exact order of library calls. Each case is put into a fakepa scenario without
// devices, which has to be installed before the click. A last test runs the probe directly with a
// failing initialisation.
struct VersionCase {
    int number;
    // Optional, so that a case can have no text at all. That case and the empty text must produce
    // the same line.
    std::optional<std::string> text;
    const char* expected;
};

const VersionCase VersionCases[] = {
    {1246720, std::string("PortAudio V19.6.0-devel"),
     "Pa_GetVersion:     1246720\r\nPa_GetVersionText: PortAudio V19.6.0-devel"},
    {0, std::string("x"), "Pa_GetVersion:     0\r\nPa_GetVersionText: x"},
    {-5, std::string("x"), "Pa_GetVersion:     -5\r\nPa_GetVersionText: x"},
    {1, std::string(""), "Pa_GetVersion:     1\r\nPa_GetVersionText: "},
    {1, std::nullopt, "Pa_GetVersion:     1\r\nPa_GetVersionText: "},
};

class VersionTest : public FormTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, WritesNumberAndTextAsTheLibraryGivesThem) {
    fakepa::Scenario scenario = fakepa::OneHostApi({});
    scenario.version = GetParam().number;
    scenario.versionText = GetParam().text;
    fakepa::Install(scenario);

    QTest::mouseClick(form->Button5, Qt::LeftButton);

    // Number and text form one entry with a line break inside, so both sides are compared as split
    // lines.
    const std::vector<std::string> expected = {
        "*** Test of Pa_GetVersion and Pa_GetVersionText ***", GetParam().expected};
    EXPECT_EQ(MemoLines(), LinesOf(expected));
    // The whole list is compared, so an extra call or a missing Pa_Terminate fails the test too.
    EXPECT_EQ(fakepa::CallNames(), std::vector<std::string>({"Pa_Initialize", "Pa_GetVersion",
                                                             "Pa_GetVersionText", "Pa_Terminate"}));
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionTest, ::testing::ValuesIn(VersionCases));

TEST_F(FormTest, VersionIsStillAskedWhenInitialisationFails) {
    fakepa::Scenario scenario = fakepa::OneHostApi({});
    scenario.initializeResult = paInternalError;
    fakepa::Install(scenario);
    patests::TestVersion();
    EXPECT_EQ(Output().size(), 2u);
    // As many calls as in a run whose initialisation succeeds: the failure skips none of them.
    EXPECT_EQ(fakepa::CallNames().size(), 4u);
}

} // namespace
