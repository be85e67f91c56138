// The output log and the text box's lines.

#include "form_test.h"

#include "outputlog/outputlog.h"

namespace {

using OutputLogTest = FormTest;

// The list keeps each text as written, repeats included, while the box splits it at "\r\n". The
// six texts give nine lines: three from "a\r\nb\r\nc" and two empty ones from "\r\n" alone.
TEST_F(OutputLogTest, EachTextIsOneItemAndShowsAsItsLines) {
    const std::vector<std::string> texts = {"", "first", "a\r\nb\r\nc", "\r\n", "first", "\tx"};
    for (const std::string& text : texts) {
        patests::WriteLine(text);
    }
    EXPECT_EQ(Output(), texts);
    EXPECT_EQ(MemoLines(), QStringList({"", "first", "a", "b", "c", "", "", "first", "\tx"}));
}

TEST_F(OutputLogTest, LoadingTheListGivesTheSameLinesAsAppendingIt) {
    const std::vector<std::string> texts = {"", "x\r\n", "y"};
    for (const std::string& text : texts) {
        patests::WriteLine(text);
    }
    // Taken before SetLines replaces the box's contents. The expected lines are "", "x", "" and
    // "y".
    const QStringList appended = MemoLines();
    form->Memo1->SetLines(texts);
    EXPECT_EQ(MemoLines(), appended);
    EXPECT_EQ(appended, LinesOf(texts));
}

TEST_F(OutputLogTest, WriteToMemoKeepsNothingAndClearingEmptiesOnlyTheList) {
    patests::WriteToMemo("notice");
    EXPECT_TRUE(Output().empty());
    patests::WriteLine("kept");
    patests::ClearOutputList();
    EXPECT_TRUE(Output().empty());
    EXPECT_EQ(MemoLines(), QStringList({"notice", "kept"}));
}

// The bytes C3 A9 must become one character, é; read as Latin-1 they would show as two.
TEST_F(OutputLogTest, TextsAreReadAsUtf8) {
    patests::WriteLine("caf\xc3\xa9");
    EXPECT_EQ(MemoLines(), QStringList({QString::fromUtf8("caf\xc3\xa9")}));
}

} // namespace
