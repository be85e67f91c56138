// The init/terminate probe against the test double.

#include "form_test.h"

#include "diagnostics/patests.h"

namespace {

const std::string Title = "*** Test of Pa_Initialize and Pa_Terminate ***";
// Three line breaks inside one text: it is a single item of the output list but four lines in the
// memo.
const std::string Warning =
    "If You use the portaudio.dll from Melodrake 1.5.2010 22:55:00\r\nthen usually an exception "
    "occurs when only calling\r\n PA_Initialize + PA_Terminate when closing this Application "
    "-\r\n don't worry .. ;-)";

// One row per outcome: the codes the fake library is told to answer and the two lines the probe
// must write for them.
struct InitTerminateCase {
    const char* name;
    PaError initializeResult;
    PaError terminateResult;
    const char* initializeLine;
    const char* terminateLine;
};

const InitTerminateCase Cases[] = {
    {"success", 0, 0, "Pa_Initialize: No error", "Pa_Terminate:  No error"},
    // Not initialised, so the library answers the terminate with its own code.
    {"negative init code", -9993, 0, "Pa_Initialize: Error No -9993",
     "Pa_Terminate:  Error No: -10000"},
    {"positive init code", 7, 0, "Pa_Initialize: Error No 7", "Pa_Terminate:  Error No: -10000"},
    {"failing terminate", 0, -9986, "Pa_Initialize: No error", "Pa_Terminate:  Error No: -9986"},
};

class InitTerminateTest : public FormTest,
                          public ::testing::WithParamInterface<InitTerminateCase> {};

TEST_P(InitTerminateTest, WritesTheResultOfEachCall) {
    const InitTerminateCase& c = GetParam();
    fakepa::Scenario scenario = fakepa::OneHostApi({});
    scenario.initializeResult = c.initializeResult;
    scenario.terminateResult = c.terminateResult;
    fakepa::Install(scenario);

    QTest::mouseClick(form->Button3, Qt::LeftButton);

    const std::vector<std::string> expected = {Title, c.initializeLine, Warning, c.terminateLine};
    EXPECT_EQ(MemoLines(), LinesOf(expected));
    // Title, initialise line, four lines of warning and terminate line make seven.
    EXPECT_EQ(MemoLines().size(), 7);
    // Pa_Terminate is called even when Pa_Initialize failed.
    EXPECT_EQ(fakepa::CallNames(), std::vector<std::string>({"Pa_Initialize", "Pa_Terminate"}));
    EXPECT_FALSE(fakepa::IsInitialized());
    // Any initialise result other than 0, the positive 7 included, leaves the library
    // uninitialised, so terminate answers paNotInitialized (-10000) whatever the scenario set for
    // it. LastPaError holds this later answer and not the code from Pa_Initialize.
    const PaError terminateAnswer = c.initializeResult == 0 ? c.terminateResult : paNotInitialized;
    EXPECT_EQ(patests::LastPaError, terminateAnswer);
}

INSTANTIATE_TEST_SUITE_P(Results, InitTerminateTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "negative init code" becomes
                             // "negative_init_code".
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace
