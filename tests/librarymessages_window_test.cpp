// The window's Library Messages view: what the library wrote during a button's run, caught from
// the library's first use on, under the call's heading, newest run first; the text box keeps only
// the probe's lines.

#include "form_test.h"

#include "diagnostics/portaudiolibrary.h"
#include "platform/librarywords.h"
#include "terminal/commandline.h"
#include "terminal/report.h"

#include <QListWidget>
#include <QTest>

namespace {

namespace words = platform::librarywords;

const QString kHeading = QStringLiteral("Device[0] ghost, Pa_OpenStream: Unanticipated host error; "
                                        "ALSA error -2 (No such file or directory)");

class LibraryMessagesWindowTest : public FormTest {
protected:
    void TearDown() override {
        StopCatching();
        FormTest::TearDown();
    }
    // Undoes what the window's first library call started, so that the test's own lines reach
    // the terminal again.
    static void StopCatching() {
        portaudiolibrary::BeforeFirstUse(nullptr);
        words::StopCatching();
        words::SetExitTeller(nullptr);
        qInstallMessageHandler(nullptr);
        words::TakeCaught();
    }
    // Presses TestStreams with the ghost saying `line` as its open fails.
    void RunStreamsSaying(const std::string& line) {
        fakepa::Install(fakepa::TalkingGhost(paUnanticipatedHostError, line));
        QTest::mouseClick(form->Button9, Qt::LeftButton);
    }
    // The view's rows, each run's title cut to its button's caption (the rest is the time).
    QStringList ViewLines() const {
        QStringList lines = form->LibraryMessages()->Lines();
        for (QString& line : lines) {
            if (line.startsWith(QStringLiteral("TestStreams, "))) {
                line = QStringLiteral("TestStreams");
            }
        }
        return lines;
    }
};

TEST_F(LibraryMessagesWindowTest, TheViewShowsEachRunsFailingCallAndItsLinesNewestRunFirst) {
    CatchLibraryOutputFromFirstUse(CommandLine{});
    const bool caughtBeforeAnyCall = words::Catching();
    RunStreamsSaying("ALSA lib: first run");
    const bool caughtAfterTheRun = words::Catching();
    RunStreamsSaying("ALSA lib: second run");
    StopCatching();
    EXPECT_FALSE(caughtBeforeAnyCall);
    EXPECT_TRUE(caughtAfterTheRun);

    const QStringList lines = ViewLines();
    ASSERT_EQ(lines.size(), 10) << lines.join(QLatin1Char('\n')).toStdString();
    for (const int run : {0, 5}) {
        EXPECT_EQ(lines[run], QStringLiteral("TestStreams"));
        EXPECT_EQ(lines[run + 1], QStringLiteral("Findings:"));
        EXPECT_TRUE(lines[run + 2].startsWith(QStringLiteral("    ")));
        EXPECT_EQ(lines[run + 3], kHeading);
    }
    EXPECT_EQ(lines[4], QStringLiteral("    ALSA lib: second run"));
    EXPECT_EQ(lines[9], QStringLiteral("    ALSA lib: first run"));
    for (const QString& shown : MemoLines()) {
        EXPECT_FALSE(shown.contains(QStringLiteral("ALSA lib")) || shown == kHeading)
            << shown.toStdString();
    }
    EXPECT_EQ(MemoLines().back(), QStringLiteral("*** Test executed ***"));
}

TEST_F(LibraryMessagesWindowTest, CtrlMOpensTheViewWithItsNames) {
    EXPECT_FALSE(form->LibraryMessagesDialog()->isVisible());
    QTest::keyClick(form.get(), Qt::Key_M, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->LibraryMessagesDialog()));
    EXPECT_TRUE(form->Memo1->actions().contains(form->LibraryMessagesAction));
    EXPECT_EQ(form->LibraryMessages()->accessibleName(), QStringLiteral("Library Messages"));
    const auto* list = form->LibraryMessages()->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->accessibleName(), QStringLiteral("Library messages"));
    EXPECT_FALSE(list->accessibleDescription().isEmpty());
}

// --library-output raw: the library writes straight through, in the window too.
TEST_F(LibraryMessagesWindowTest, RawLibraryOutputCatchesNothing) {
    CommandLine raw;
    raw.libraryOutputRaw = true;
    CatchLibraryOutputFromFirstUse(raw);
    RunStreamsSaying("ALSA lib: straight through (expected on the test's stderr)");
    EXPECT_FALSE(words::Catching());
    EXPECT_TRUE(form->LibraryMessages()->Lines().isEmpty());
}

} // namespace
