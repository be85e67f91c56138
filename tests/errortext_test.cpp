// The error text listing against the test double.

#include "form_test.h"

#include "diagnostics/patests.h"

#include <map>
#include <optional>

namespace {

using Texts = std::map<PaError, std::optional<std::string>>;

// The whole heading is expected as one output entry with embedded line breaks. The label stays
// "paNoError (0)" even when initText is the text of a failed initialisation.
std::string Heading(const std::string& initText) {
    return "*** Test of Pa_GetErrorText ***\r\npaNoError (0): " + initText +
           "\r\n\r\nCode      Text\r\n------------------------------------";
}

// One space separates code and text, so an empty text still leaves it: "-10000 ".
std::string Row(int code, const std::string& text) {
    return std::to_string(code) + " " + text;
}

using ErrorTextTest = FormTest;

TEST_F(ErrorTextTest, ListsKnownCodesUpToTheFirstUnknownOne) {
    fakepa::Scenario scenario = fakepa::OneHostApi({});
    // Code -9997 has no entry here, so it gets the scenario's text for unknown codes and becomes
    // the last row.
    scenario.errorTexts = Texts{{0, "Success"},
                                {-10000, "PortAudio not initialized"},
                                {-9999, "Unanticipated host error"},
                                {-9998, "Invalid channels"}};
    fakepa::Install(scenario);

    patests::TestErrorText();

    EXPECT_EQ(Output(), std::vector<std::string>(
                            {Heading("Success"), Row(-10000, "PortAudio not initialized"),
                             Row(-9999, "Unanticipated host error"), Row(-9998, "Invalid channels"),
                             Row(-9997, "Invalid error code")}));
    // The first code is fetched once and each later one twice, so the exact sequence also pins
    // where the listing ends: after -9997, with Pa_Terminate last.
    EXPECT_EQ(fakepa::Calls(),
              std::vector<std::string>({"Pa_Initialize()", "Pa_GetErrorText(0)",
                                        "Pa_GetErrorText(-10000)", "Pa_GetErrorText(-9999)",
                                        "Pa_GetErrorText(-9999)", "Pa_GetErrorText(-9998)",
                                        "Pa_GetErrorText(-9998)", "Pa_GetErrorText(-9997)",
                                        "Pa_GetErrorText(-9997)", "Pa_Terminate()"}));
    // The shared index stays on the code that ended the listing instead of moving past it.
    EXPECT_EQ(patests::LoopIndex, -9997);
    // The memo splits the single heading entry at its line breaks, which gives five lines, the
    // empty one included.
    EXPECT_EQ(MemoLines().mid(0, 5),
              QStringList({"*** Test of Pa_GetErrorText ***", "paNoError (0): Success", "",
                           "Code      Text", "------------------------------------"}));
}

struct StopCase {
    const char* name;
    Texts texts;
    std::string unknownText;
    std::vector<int> rows; // codes listed, in order
    std::string lastText;
};

std::vector<StopCase> StopCases() {
    // Both ends are included: -10000 to -9900 makes 101 codes, the full listing when no text stops
    // it.
    std::vector<int> all;
    for (int code = -10000; code <= -9900; ++code) {
        all.push_back(code);
    }
    return {
        {"a gap ends the listing",
         {{-10000, "a"}, {-9998, "c"}},
         "Invalid error code",
         {-10000, -9999},
         "Invalid error code"},
        {"the first code is listed whatever its text",
         {{-10000, "Invalid error code"}},
         "Invalid error code",
         {-10000, -9999},
         "Invalid error code"},
        {"capitals stop too",
         {{-10000, "a"}},
         "INVALID ERROR CODE",
         {-10000, -9999},
         "INVALID ERROR CODE"},
        {"a longer text does not stop",
         {{-10000, "a"}, {-9999, "Invalid error code!"}},
         "Invalid error code",
         {-10000, -9999, -9998},
         "Invalid error code"},
        {"never stopped: 101 rows", {}, "no such code", all, "no such code"},
        {"null texts are empty",
         {{-10000, std::nullopt}},
         "Invalid error code",
         {-10000, -9999},
         "Invalid error code"},
    };
}

class ErrorTextStopTest : public FormTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ErrorTextStopTest, EndsAtTheStopTextOrAtMinus9900) {
    const StopCase& c = GetParam();
    fakepa::Scenario scenario = fakepa::OneHostApi({});
    Texts texts = c.texts;
    // The parameter is const, so code 0, whose text the heading shows, is added to a copy. The
    // lookups below use the same copy.
    texts[0] = "Success";
    scenario.errorTexts = texts;
    scenario.unknownErrorText = c.unknownText;
    fakepa::Install(scenario);

    patests::TestErrorText();

    const std::vector<std::string> output = Output();
    // The extra entry is the heading. This must be an ASSERT, because the loop indexes output[i +
    // 1] and a short listing would be read past its end.
    ASSERT_EQ(output.size(), c.rows.size() + 1);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const int code = c.rows[i];
        const auto known = texts.find(code);
        // A code outside the map takes the unknown text, while a null entry becomes an empty
        // string. In the gap case -10000 gives "a" and -9999 gives "Invalid error code".
        const std::string text =
            known == texts.end() ? c.unknownText : known->second.value_or(std::string());
        EXPECT_EQ(output[i + 1], Row(code, text));
    }
    // Compares the last row with a text written out in the case, independent of the lookup above.
    EXPECT_EQ(output.back(), Row(c.rows.back(), c.lastText));
}

// Names the cases by index, since the descriptions contain spaces and punctuation that googletest
// does not accept in test names.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorTextStopTest, ::testing::ValuesIn(StopCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ErrorTextTest, HeadingShowsTheTextOfTheFailedInitialisation) {
    fakepa::Scenario scenario = fakepa::OneHostApi({});
    scenario.initializeResult = paInsufficientMemory;
    fakepa::Install(scenario);

    patests::TestErrorText();

    ASSERT_FALSE(Output().empty());
    EXPECT_EQ(Output().front(), Heading("Insufficient memory"));
    // Pa_Terminate is expected as the last call even though the initialisation failed.
    EXPECT_EQ(fakepa::CallNames().back(), "Pa_Terminate");
}

} // namespace
