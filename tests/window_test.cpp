// The main window: layout, buttons, what the text box keeps, closing, the error report.

#include "form_test.h"
#include "fpu_capability.h"

#include "app/application.h"
#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"
#include "platform/fpu.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

struct ControlRow {
    const char* name;
    const char* caption; // null for the text box
    QRect geometry;
    bool enabled;
};

const ControlRow Controls[] = {
    {"Button1", "Close", {8, 367, 382, 25}, true},
    {"Button2", "GetPreferredApiIndex", {8, 8, 128, 25}, true},
    {"Button3", "TestInitTerminate", {8, 40, 128, 25}, true},
    {"Button4", "TestErrorText", {8, 72, 128, 25}, true},
    {"Memo1", nullptr, {8, 104, 382, 256}, true},
    {"Button5", "TestVersion", {148, 8, 104, 25}, true},
    {"Button6", "TestApiInfo", {148, 40, 104, 25}, true},
    {"Button7", "TestDeviceInfo", {148, 72, 104, 25}, true},
    {"Button8", "TestFormatInfo", {262, 8, 128, 25}, true},
    {"Button9", "TestStreams", {262, 40, 128, 25}, true},
    {"Button10", "interrupt Stream Test", {262, 72, 128, 25}, false},
};

QStringList TabOrder(QWidget* window) {
    QStringList names;
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) {
            names << w->objectName();
        }
    }
    return names;
}

using WindowTest = FormTest;

TEST_F(WindowTest, StartsWithTheLayoutsWindowAndControls) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Test Procedures for Portaudio DLL"));
    // The window's outer top-left corner; the client area has the layout's size.
    EXPECT_EQ(form->pos(), QPoint(619, 112));
    EXPECT_EQ(form->size(), QSize(400, 401));
    QStringList expectedOrder;
    for (const ControlRow& row : Controls) {
        SCOPED_TRACE(row.name);
        auto* control = form->findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), row.geometry);
        EXPECT_EQ(control->isEnabled(), row.enabled);
        if (row.caption != nullptr) {
            EXPECT_EQ(qobject_cast<QPushButton*>(control)->text(),
                      QString::fromLatin1(row.caption));
        }
        expectedOrder << QString::fromLatin1(row.name);
    }
    EXPECT_EQ(TabOrder(form.get()), expectedOrder);
    EXPECT_TRUE(MemoLines().isEmpty());
    EXPECT_FALSE(form->Memo1->isReadOnly());
    EXPECT_EQ(form->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(form->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

TEST_F(WindowTest, ResizingMovesNoControl) {
    form->resize(700, 600);
    QTRY_COMPARE(form->size(), QSize(700, 600));
    for (const ControlRow& row : Controls) {
        EXPECT_EQ(form->findChild<QWidget*>(QString::fromLatin1(row.name))->geometry(),
                  row.geometry)
            << row.name;
    }
}

TEST_F(WindowTest, GetPreferredApiIndexWritesTwoLinesStraightIntoTheMemo) {
    form->Memo1->AppendText("typed by the user");
    for (int press = 0; press < 2; ++press) {
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        // The library is not initialised here, so the choice is its not-initialised code.
        EXPECT_EQ(MemoLines(), QStringList({"*** test of GetPreferredApiIndex ***",
                                            "GetPreferredApiIndex = -10000"}));
        EXPECT_TRUE(Output().empty());
    }
    EXPECT_EQ(fakepa::CallNames(),
              std::vector<std::string>({"Pa_HostApiTypeIdToHostApiIndex", "Pa_GetDefaultHostApi",
                                        "Pa_HostApiTypeIdToHostApiIndex", "Pa_GetDefaultHostApi"}));
}

TEST_F(WindowTest, AProbeButtonShowsOnlyItsOwnRun) {
    form->Memo1->AppendText("typed by the user");
    QTest::mouseClick(form->Button4, Qt::LeftButton);
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    const QStringList versionRun = MemoLines();
    EXPECT_EQ(versionRun.size(), 3);
    EXPECT_EQ(versionRun.front(),
              QStringLiteral("*** Test of Pa_GetVersion and Pa_GetVersionText ***"));
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    EXPECT_EQ(MemoLines(), versionRun);
    EXPECT_TRUE(Output().empty());
}

TEST_F(WindowTest, ProbeLinesAreAppendedBelowTheOldContentWhileTheProbeRuns) {
    form->Memo1->AppendText("earlier");
    patests::TestVersion();
    EXPECT_EQ(MemoLines().front(), QStringLiteral("earlier"));
    EXPECT_EQ(MemoLines().size(), 4);
}

TEST_F(WindowTest, StreamButtonKeepsWhatTheProbeAppendedAndSwitchesTheButtons) {
    fakepa::Device device;
    std::vector<bool> enabledDuringRun;
    device.stream.onStart = [&] {
        for (QPushButton* b :
             {form->Button1, form->Button2, form->Button3, form->Button4, form->Button5,
              form->Button6, form->Button7, form->Button8, form->Button9, form->Button10}) {
            enabledDuringRun.push_back(b->isEnabled());
        }
    };
    fakepa::Install(fakepa::OneHostApi({device}));
    form->Memo1->AppendText("earlier");
    QTest::mouseClick(form->Button9, Qt::LeftButton);
    EXPECT_EQ(enabledDuringRun, std::vector<bool>({false, false, false, false, false, false, false,
                                                   false, false, true}));
    EXPECT_EQ(MemoLines().front(),
              QStringLiteral("*** Test of Pa_OpenStream and Pa_CloseStream ***"));
    EXPECT_EQ(MemoLines().back(), QStringLiteral("*** Test executed ***"));
    EXPECT_TRUE(Output().empty());
    for (const ControlRow& row : Controls) {
        EXPECT_EQ(form->findChild<QWidget*>(QString::fromLatin1(row.name))->isEnabled(),
                  row.enabled)
            << row.name;
    }
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    EXPECT_EQ(MemoLines().size(), 3);
}

TEST_F(WindowTest, InterruptButtonOnlySetsTheFlag) {
    form->Button10->setEnabled(true);
    QTest::mouseClick(form->Button10, Qt::LeftButton);
    EXPECT_TRUE(patests::StreamTestInterrupted);
    EXPECT_TRUE(fakepa::Calls().empty());
    EXPECT_TRUE(MemoLines().isEmpty());
}

// Closing shows the message once and then ends the event loop.
class ClosingTest : public FormTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ClosingTest, ShowsTheClosingMessageAndEndsTheEventLoop) {
    const std::string how = GetParam();
    int shown = 0;
    QString message;
    const QString text = DismissMessageBoxDuring([&] {
        QTimer::singleShot(0, [&] {
            if (how == "Close button") {
                QTest::mouseClick(form->Button1, Qt::LeftButton);
            } else {
                form->windowHandle()->close();
            }
        });
        QApplication::exec();
    });
    shown += text.isNull() ? 0 : 1;
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(text, QString::fromLatin1(TForm1::ClosingMessage));
    EXPECT_EQ(std::string(TForm1::ClosingMessage).size(), 230u);
    EXPECT_FALSE(form->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosingTest, ::testing::Values("Close button", "close box"));

TEST_F(WindowTest, CloseDuringTheStreamTestShowsTheMessageAtOnceAndEndsAfterTheProbe) {
    fakepa::Device first, second;
    first.stream.onStart = [&] {
        QMetaObject::invokeMethod(form.get(), "close", Qt::QueuedConnection);
    };
    fakepa::Install(fakepa::OneHostApi({first, second}));
    std::size_t linesWhenMessageShown = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            linesWhenMessageShown = Output().size();
            box->accept();
        }
    });
    poll.start();
    QTimer::singleShot(0, [&] { QTest::mouseClick(form->Button9, Qt::LeftButton); });
    QApplication::exec();
    // The message came during the first device; the second was still tested afterwards.
    EXPECT_GT(linesWhenMessageShown, 0u);
    EXPECT_LT(linesWhenMessageShown, 8u);
    EXPECT_EQ(MemoLines().back(), QStringLiteral("*** Test executed ***"));
    EXPECT_EQ(MemoLines().filter(QStringLiteral("Success: Device works")).size(), 2);
    EXPECT_TRUE(form->Button1->isEnabled());
}

// A fault that escapes a handler is reported and the program goes on.
TEST_F(WindowTest, AFaultInAHandlerIsReportedAndTheNextClickWorks) {
    if (const auto reason = WhyFaultsAreNotThrown()) {
        GTEST_SKIP() << *reason;
    }
    QStringList reports;
    static QStringList* sink = nullptr;
    sink = &reports;
    auto* previous = TApplication::ReportError;
    TApplication::ReportError = [](const QString& message) { sink->append(message); };
    bool afterFault = false;
    // Delivered by the event loop like a click; a queued call keeps Qt's own input state out
    // of the unwinding.
    QMetaObject::invokeMethod(
        form.get(),
        [&] {
            volatile double zero = 0.0;
            volatile double result = zero / zero;
            (void)result;
            afterFault = true;
        },
        Qt::QueuedConnection);
    QCoreApplication::processEvents();
    TApplication::ReportError = previous;
    ASSERT_EQ(reports.size(), 1);
    EXPECT_FALSE(afterFault);
    EXPECT_EQ(platform::TrappedExceptions(), platform::GuiTrappedExceptions());
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    EXPECT_EQ(MemoLines().size(), 3);
}

} // namespace
