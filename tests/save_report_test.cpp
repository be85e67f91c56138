// Saving the text box's lines as a report file: from the context menu or Ctrl+S, through a file
// dialog, replacing the file whole or reporting why it could not.

#include "form_test.h"

#include "platform/librarythread.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <ostream>

namespace {

// What the replaced path question answers, and how often it was asked.
QString chosenPath;
int timesAsked = 0;

// Takes the place of the path dialog. It counts even when the answer is empty, so a test can tell
// a cancelled question from one never asked.
QString ChosenPath(QWidget*) {
    ++timesAsked;
    return chosenPath;
}

// Gives the same empty array for a missing file and an empty one. The file is opened without text
// translation, so a stray carriage return would show in a comparison.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs `action`, which is expected to open a `Shown` as a popup or modal window; `handle` gets it
// as soon as it shows and must close it. Returns whether it showed.
template <typename Shown>
bool HandleDuring(const std::function<void(Shown*)>& handle, const std::function<void()>& action) {
    bool handled = false;
    // A menu or modal dialog runs its own event loop inside `action`, which therefore does not
    // return until the window closes. The timer fires inside that loop and is the only way to
    // reach the window. If nothing opens, `action` simply returns and the result is false.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The popup is asked for first, because an open menu does not count as the active modal
        // widget.
        QWidget* top = QApplication::activePopupWidget() != nullptr
                           ? QApplication::activePopupWidget()
                           : QApplication::activeModalWidget();
        if (auto* shown = qobject_cast<Shown*>(top); shown != nullptr && !handled) {
            // Set before the call, since `handle` may let events run while the window is still up,
            // and another tick would then handle it twice.
            handled = true;
            handle(shown);
        }
    });
    poll.start();
    action();
    return handled;
}

// Gives each test a fresh folder and an active form whose path question is answered by ChosenPath
// with "report.txt" in that folder. A test that wants another answer changes `chosenPath` before
// it triggers the save.
class SaveReportTest : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        TForm1::AskReportPath = &ChosenPath;
        chosenPath = folder.filePath(QStringLiteral("report.txt"));
        timesAsked = 0;
        // Keyboard shortcuts and focus work only in the active window, so the Ctrl+S tests depend
        // on this wait.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    void TearDown() override {
        TForm1::AskReportPath = saved_;
        FormTest::TearDown();
    }

    // Makes one AppendText call per element. An element may be empty or hold line breaks itself,
    // so the box can end up with more lines than there are elements.
    void AppendLines(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            form->Memo1->AppendText(text);
        }
    }

    QTemporaryDir folder;

private:
    // Initialised when the fixture is constructed, before SetUp replaces the static hook, so it
    // holds the real function that TearDown puts back for later tests.
    QString (*const saved_)(QWidget*) = TForm1::AskReportPath;
};

struct ContentCase {
    const char* name;
    std::vector<std::string> texts; // appended to the box in turn
    QByteArray file;
};

// Makes a failing case print its name instead of a dump of its bytes.
void PrintTo(const ContentCase& content, std::ostream* out) {
    *out << content.name;
}

class SaveReportContentTest : public SaveReportTest,
                              public ::testing::WithParamInterface<ContentCase> {};

TEST_P(SaveReportContentTest, TheFileHoldsEachLineOfTheBoxEndedByANewlineInUtf8) {
    const QString path = chosenPath;
    {
        // The block closes the file, and so flushes it, before the save begins. With the empty box
        // the expected result is zero bytes, so anything left of this earlier text would fail the
        // comparison.
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier report, longer than any of these\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    }
    AppendLines(GetParam().texts);
    const QStringList before = MemoLines();

    // A null string means that no message box appeared, which is how success looks here.
    EXPECT_TRUE(DismissMessageBoxDuring([&] { EXPECT_TRUE(form->SaveReportTo(path)); }).isNull());

    EXPECT_EQ(Contents(path), GetParam().file);
    EXPECT_EQ(MemoLines(), before);
    // A temporary file left beside the report under a visible name would make this list longer.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList({"report.txt"}));
}

// A box never appended to gives an empty file, while one empty line gives a single newline. In the
// last case "first\r\nsecond" becomes two lines and "\r\n" becomes two empty ones, hence the three
// newlines after "second". The tab and the no-break space (C2 A0) must come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    SaveReportContents, SaveReportContentTest,
    ::testing::Values(ContentCase{"EmptyBox", {}, ""}, ContentCase{"OneEmptyLine", {""}, "\n"},
                      ContentCase{"ProbeLines",
                                  {"*** Test of Pa_GetDeviceInfo ***",
                                   "Device[0] = \tGer\xC3\xA4t\xC2\xA0USB", "", "first\r\nsecond",
                                   "\r\n"},
                                  "*** Test of Pa_GetDeviceInfo ***\nDevice[0] = "
                                  "\tGer\xC3\xA4t\xC2\xA0USB\n\nfirst\nsecond\n\n\n"}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    const char* path; // inside the test folder, which holds the file "file"
    const char* reason;
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

class SaveReportFailureTest : public SaveReportTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SaveReportFailureTest, NamesThePathAndTheReasonAndLeavesTheBoxAndTheFolderAsTheyWere) {
    {
        QFile file(folder.filePath(QStringLiteral("file")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
    }
    // Cleaning turns "folder/." into "folder", so the path searched for in the message is in the
    // same form as the one passed in.
    const QString path = QDir::cleanPath(folder.filePath(QString::fromUtf8(GetParam().path)));
    AppendLines({"*** Test of Pa_GetVersion and Pa_GetVersionText ***", "Ger\xC3\xA4t"});
    const QStringList before = MemoLines();
    // Hidden entries are included, so a leftover temporary file is noticed even if its name starts
    // with a dot.
    const QStringList entriesBefore =
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    // Starts as true so that the check below passes only if SaveReportTo really returned false.
    bool written = true;
    const QString message = DismissMessageBoxDuring([&] { written = form->SaveReportTo(path); });

    EXPECT_FALSE(written);
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(path))) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromUtf8(GetParam().reason))) << message.toStdString();
    EXPECT_EQ(MemoLines(), before);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              entriesBefore);
    EXPECT_EQ(Contents(folder.filePath(QStringLiteral("file"))), "kept\n");
}

// The first two reasons are the system's texts for a missing path component and for a component
// that is not a folder. The third is for a target that is itself a folder, here the test folder.
INSTANTIATE_TEST_SUITE_P(
    SaveReportFailures, SaveReportFailureTest,
    ::testing::Values(FailureCase{"MissingFolder", "missing/report.txt",
                                  "No such file or directory"},
                      FailureCase{"FolderIsAFile", "file/report.txt", "Not a directory"},
                      FailureCase{"PathIsAFolder", ".", "Filename refers to a directory"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(SaveReportTest, TheContextMenuKeepsTheStandardEntriesAndEndsWithTheWindowsActions) {
    AppendLines({"line"});
    QStringList names;
    QList<QAction*> actions;
    const bool shown = HandleDuring<QMenu>(
        [&](QMenu* menu) {
            actions = menu->actions();
            // The names are collected while the menu is open, because its standard entries may be
            // gone once it closes. Afterwards the stored pointers are only compared, except for
            // the form's own actions.
            for (QAction* action : actions) {
                names << action->objectName();
            }
            // Return is pressed only if the save action is where it belongs, so no other entry can
            // be triggered by mistake. The other branch still closes the menu, without which the
            // right click would never return.
            if (actions.size() >= 3 && actions[actions.size() - 3] == form->SaveReportAction) {
                menu->setActiveAction(form->SaveReportAction);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
        },
        [&] {
            // Through the window, as a right click comes from the window system.
            const QPoint memoCenter = form->Memo1->geometry().center();
            QTest::mouseClick(form->windowHandle(), Qt::RightButton, {}, memoCenter);
        });
    ASSERT_TRUE(shown);
    // Guards the indexing from the end below.
    ASSERT_GE(actions.size(), 3);
    EXPECT_EQ(actions[actions.size() - 3], form->SaveReportAction);
    EXPECT_EQ(actions[actions.size() - 2], form->LoopbackTestAction);
    EXPECT_EQ(actions.last(), form->LibraryMessagesAction);
    EXPECT_EQ(form->SaveReportAction->text(), QStringLiteral("Save Report\u2026"));
    EXPECT_EQ(form->LoopbackTestAction->text(), QStringLiteral("Loopback Test\u2026"));
    EXPECT_EQ(form->LibraryMessagesAction->text(), QStringLiteral("Library Messages\u2026"));
    EXPECT_TRUE(names.contains(QStringLiteral("edit-copy")));
    EXPECT_TRUE(names.contains(QStringLiteral("select-all")));
    EXPECT_EQ(timesAsked, 1);
    EXPECT_EQ(Contents(chosenPath), "line\n");
}

TEST_F(SaveReportTest, CtrlSSavesWhereverTheFocusIsInTheWindow) {
    AppendLines({"line"});
    for (QWidget* focus : std::initializer_list<QWidget*>{form->Memo1, form->Button5}) {
        SCOPED_TRACE(focus->objectName().toStdString());
        // Without this the second pass could succeed on the file written by the first.
        QFile::remove(chosenPath);
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(Contents(chosenPath), "line\n");
    }
    // One question for each focus widget, so the shortcut fired exactly once each time.
    EXPECT_EQ(timesAsked, 2);
    // The key press must not have typed anything into the box.
    EXPECT_EQ(MemoLines(), QStringList({"line"}));
}

TEST_F(SaveReportTest, ACancelledDialogWritesNothingAndShowsNothing) {
    AppendLines({"line"});
    // An empty path is what the real dialog function returns on cancel, as the last test here
    // checks.
    chosenPath.clear();
    const QString message = DismissMessageBoxDuring([&] { form->SaveReportAction->trigger(); });
    EXPECT_TRUE(message.isNull());
    EXPECT_EQ(timesAsked, 1);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST_F(SaveReportTest, IsUnavailableWhileTheStreamTestRuns) {
    fakepa::Device device;
    // Starts as true, so the test also fails if the stream never starts and the callback below
    // never runs.
    bool enabledDuringRun = true;
    device.stream.onStart = [&] {
        // Widgets may be touched only on the GUI thread, so the check and the key press are handed
        // over to it.
        librarythread::OnGui([&] {
            enabledDuringRun = form->SaveReportAction->isEnabled();
            QTest::keyClick(form->Memo1, Qt::Key_S, Qt::ControlModifier);
        });
    };
    // The braces copy `device`, so `onStart` has to be set before this line.
    fakepa::Install(fakepa::OneHostApi({device}));
    QTest::mouseClick(form->Button9, Qt::LeftButton);
    EXPECT_FALSE(enabledDuringRun);
    EXPECT_EQ(timesAsked, 0);
    ASSERT_TRUE(form->SaveReportAction->isEnabled());
    QTest::keyClick(form->Memo1, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(timesAsked, 1);
    // The join puts newlines only between lines, and the added one ends the last line, as the file
    // format requires.
    EXPECT_EQ(QString::fromUtf8(Contents(chosenPath)), MemoLines().join(QLatin1Char('\n')) + "\n");
}

TEST_F(SaveReportTest, TheDialogIsASaveDialogSuggestingTheReportsNameAndCancelGivesNoPath) {
    QString suggested;
    bool saves = false;
    // Starts non-empty, so an empty result must have come from the cancelled dialog.
    QString answer = QStringLiteral("not asked");
    const bool shown = HandleDuring<QFileDialog>(
        [&](QFileDialog* dialog) {
            // `value(0)` gives an empty string if nothing is selected, so the name check fails
            // instead of the access going out of range.
            suggested = dialog->selectedFiles().value(0);
            saves = dialog->acceptMode() == QFileDialog::AcceptSave;
            dialog->reject();
        },
        [&] { answer = TForm1::AskReportPathByDialog(form.get()); });
    ASSERT_TRUE(shown);
    EXPECT_EQ(QFileInfo(suggested).fileName(), QStringLiteral("portaudio-report.txt"));
    EXPECT_TRUE(saves);
    EXPECT_TRUE(answer.isEmpty());
}

} // namespace
