// The main window: layout, buttons, what the text box keeps, closing, the error report.

#include "form_test.h"
#include "fpu_capability.h"

#include "app/application.h"
#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"
#include "platform/fpu.h"
#include "platform/librarythread.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace {

// Drives the main window through real widget events and checks its layout, caption fonts, memo
// content, button states, closing and fault reporting. The Controls table is the common reference:
// tests look widgets up by its names and compare geometry, captions and enabled state with it,
// both at the start and after a resize or a stream run. Clicks on the probe buttons reach the
// library's test double, whose hooks let a test act while a probe is running. Work for the GUI
// thread is then passed over by librarythread::OnGui or a queued call.
struct ControlRow {
    const char* name;
    const char* caption; // null for the text box
    QRect geometry;
    bool enabled;
};

// The order of the rows is also the expected tab order, so rows must not be sorted or regrouped.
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

// The focus chain is a ring, so the walk ends when it is back at the window. Unnamed widgets and
// Qt's internal ones, whose names begin with qt_, are passed over; the text box's scroll area
// brings some of these along.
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
        // Stops the test here, as the lines below use the pointer.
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
    // Waits for the new size, since it may arrive only through the event loop.
    QTRY_COMPARE(form->size(), QSize(700, 600));
    for (const ControlRow& row : Controls) {
        EXPECT_EQ(form->findChild<QWidget*>(QString::fromLatin1(row.name))->geometry(),
                  row.geometry)
            << row.name;
    }
}

// Every caption must fit its fixed-width button, whatever the application font.
struct FontCase {
    const char* name;
    const char* family; // null: the platform's default font
    // Zero means that the size is given in pixels instead.
    int points;
    int pixels;

    // The font is built on request because gtest creates the parameters before main has created
    // the application. Without a family the result is the application font of the moment, so call
    // this before changing that font.
    QFont Font() const {
        if (family == nullptr) {
            return QApplication::font();
        }
        QFont font(QString::fromLatin1(family));
        if (points > 0) {
            font.setPointSize(points);
        } else {
            font.setPixelSize(pixels);
        }
        return font;
    }
};

// gtest finds this overload when it prints a parameter; without it the output would be raw bytes.
void PrintTo(const FontCase& fontCase, std::ostream* out) {
    *out << fontCase.name;
}

// The font is changed before the base SetUp and put back after the base TearDown, so the form's
// whole life falls under the case's font and later tests do not inherit it.
class CaptionTest : public FormTest, public ::testing::WithParamInterface<FontCase> {
protected:
    void SetUp() override {
        saved_ = QApplication::font();
        QApplication::setFont(GetParam().Font());
        FormTest::SetUp();
    }
    void TearDown() override {
        FormTest::TearDown();
        QApplication::setFont(saved_);
    }

    // The caption's width plus what the style puts around it.
    static double NeededWidth(const QPushButton& button, const QFont& font) {
        // The style needs the button's own state to answer for its margins.
        QStyleOptionButton option;
        option.initFrom(&button);
        const QStyle* style = button.style();
        // With a text width of 110, a margin of 6 and a frame of 2 the sum is 110 + 6 + 4 = 120,
        // which fits a button 128 wide but not one of 104.
        return QFontMetricsF(font).horizontalAdvance(button.text()) +
               style->pixelMetric(QStyle::PM_ButtonMargin, &option, &button) +
               2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &button);
    }

private:
    QFont saved_;
};

TEST_P(CaptionTest, EveryCaptionFitsItsButtonInTheLargestFontItFitsIn) {
    const QFont application = QApplication::font();
    for (const ControlRow& row : Controls) {
        auto* button = form->findChild<QPushButton*>(QString::fromLatin1(row.name));
        // The text box has a row too but is no push button, so the lookup gives null.
        if (button == nullptr) {
            continue;
        }
        SCOPED_TRACE(row.name);
        EXPECT_EQ(button->geometry(), row.geometry);
        const QFont font = button->font();
        EXPECT_LE(NeededWidth(*button, font), button->width());
        if (NeededWidth(*button, application) <= button->width()) {
            EXPECT_EQ(font, application) << "a caption that fits keeps the application font";
            continue;
        }
        EXPECT_EQ(font.family(), application.family());
        // Only as much smaller as needed: the next size up would not fit.
        QFont larger = font;
        // Qt gives a point size of -1 for a font set in pixels. Such fonts are compared and
        // enlarged by 1 pixel, the others by half a point.
        if (font.pointSizeF() > 0) {
            EXPECT_LT(font.pointSizeF(), application.pointSizeF());
            larger.setPointSizeF(font.pointSizeF() + 0.5);
        } else {
            EXPECT_LT(font.pixelSize(), application.pixelSize());
            larger.setPixelSize(font.pixelSize() + 1);
        }
        // One step larger must overflow; otherwise the caption was shrunk further than needed.
        EXPECT_GT(NeededWidth(*button, larger), button->width()) << font.toString().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, CaptionTest,
    ::testing::Values(FontCase{"PlatformDefault", nullptr, 0, 0},
                      // Qt's default on an X11 desktop without a desktop environment.
                      FontCase{"SansSerif9", "Sans Serif", 9, 0},
                      FontCase{"Serif11", "Serif", 11, 0}, FontCase{"Sans14", "DejaVu Sans", 14, 0},
                      FontCase{"Pixels17", "DejaVu Sans", 0, 17}),
    [](const ::testing::TestParamInfo<FontCase>& info) { return std::string(info.param.name); });

// The font each button has when it is first painted.
class FirstPaintFonts : public QObject {
public:
    std::map<QPushButton*, QFont> fonts;

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* button = qobject_cast<QPushButton*>(watched);
        // Only the first paint is recorded. The filter sees the event before the button does, so
        // this is the font the button is about to be drawn with.
        if (button != nullptr && event->type() == QEvent::Paint && !fonts.contains(button)) {
            fonts.emplace(button, button->font());
        }
        // Returning false passes the event on, so the button still gets painted.
        return false;
    }
};

// The captions are fitted once the window shows, yet no button is ever painted in the font its
// caption does not fit in.
TEST(FirstPaintTest, EveryButtonIsFirstPaintedInItsFittedFont) {
    // The destructor puts the font back even when an ASSERT leaves the test early.
    struct ApplicationFont {
        const QFont saved = QApplication::font();
        ~ApplicationFont() { QApplication::setFont(saved); }
    } restore;
    // Too large for several captions.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
    // Declared before the form, so the filter outlives the buttons it is installed on.
    FirstPaintFonts painted;
    TForm1 form;
    const QList<QPushButton*> buttons = form.findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        button->installEventFilter(&painted);
    }
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Exposure of the window does not mean that each button has been painted, so this waits for
    // the full count.
    QTRY_COMPARE(painted.fonts.size(), static_cast<std::size_t>(buttons.size()));
    int smaller = 0;
    for (const auto& [button, font] : painted.fonts) {
        EXPECT_EQ(font, button->font()) << button->objectName().toStdString();
        smaller += font != QApplication::font() ? 1 : 0;
    }
    // At least one caption must have been shrunk, or the comparison above would prove nothing.
    EXPECT_GT(smaller, 0);
}

TEST_F(WindowTest, GetPreferredApiIndexWritesTwoLinesStraightIntoTheMemo) {
    form->Memo1->AppendText("typed by the user");
    for (int press = 0; press < 2; ++press) {
        // The second press must leave the same two lines: each press replaces the content,
        // including the typed text.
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
    // The old line plus the heading and two result lines. Called directly, the probe only appends;
    // the clearing belongs to the buttons.
    EXPECT_EQ(MemoLines().size(), 4);
}

TEST_F(WindowTest, StreamButtonKeepsWhatTheProbeAppendedAndSwitchesTheButtons) {
    fakepa::Device device;
    std::vector<bool> enabledDuringRun;
    device.stream.onStart = [&] {
        librarythread::OnGui([&] {
            for (QPushButton* b :
                 {form->Button1, form->Button2, form->Button3, form->Button4, form->Button5,
                  form->Button6, form->Button7, form->Button8, form->Button9, form->Button10}) {
                // The states are taken in the order Button1 to Button10, so only the interrupt
                // button may be enabled during the run.
                enabledDuringRun.push_back(b->isEnabled());
            }
        });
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
    // After the run the states match the starting layout again, with the interrupt button
    // disabled.
    for (const ControlRow& row : Controls) {
        EXPECT_EQ(form->findChild<QWidget*>(QString::fromLatin1(row.name))->isEnabled(),
                  row.enabled)
            << row.name;
    }
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    EXPECT_EQ(MemoLines().size(), 3);
}

TEST_F(WindowTest, InterruptButtonOnlySetsTheFlag) {
    // The button starts disabled and would ignore a click.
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
        // The zero timer fires once exec is running. Closing before that would leave no loop to
        // end, and exec would then wait on.
        QTimer::singleShot(0, [&] {
            if (how == "Close button") {
                QTest::mouseClick(form->Button1, Qt::LeftButton);
            } else {
                form->windowHandle()->close();
            }
        });
        QApplication::exec();
    });
    // A null text means that no message box appeared.
    shown += text.isNull() ? 0 : 1;
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(text, QString::fromLatin1(TForm1::ClosingMessage));
    EXPECT_EQ(std::string(TForm1::ClosingMessage).size(), 230u);
    EXPECT_FALSE(form->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosingTest, ::testing::Values("Close button", "close box"));

TEST_F(WindowTest, CloseDuringTheStreamTestShowsTheMessageAtOnceAndEndsAfterTheProbe) {
    fakepa::Device first, second;
    // Atomic because the probe's hook reads it while the GUI thread writes it.
    std::atomic<bool> messageShown{false};
    first.stream.onStart = [&] {
        QMetaObject::invokeMethod(form.get(), "close", Qt::QueuedConnection);
        // The probe runs on while the window answers: the message must come during this device.
        for (int i = 0; i < 500 && !messageShown; ++i) {
            // Real time, at most 500 * 10 ms = 5 seconds, so a missing message fails the test
            // instead of hanging it.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    fakepa::Install(fakepa::OneHostApi({first, second}));
    qsizetype linesWhenMessageShown = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // The lines are counted before the flag is set, because the flag lets the first device
            // go on and write more.
            linesWhenMessageShown = MemoLines().size();
            messageShown = true;
            box->accept();
        }
    });
    poll.start();
    QTimer::singleShot(0, [&] { QTest::mouseClick(form->Button9, Qt::LeftButton); });
    QApplication::exec();
    // The message came during the first device; the second was still tested afterwards.
    EXPECT_TRUE(messageShown);
    EXPECT_GT(linesWhenMessageShown, 0);
    EXPECT_LT(linesWhenMessageShown, 8);
    EXPECT_EQ(MemoLines().back(), QStringLiteral("*** Test executed ***"));
    // Both devices were tested to the end although the window was closed during the first.
    EXPECT_EQ(MemoLines().filter(QStringLiteral("Success: Device works")).size(), 2);
    EXPECT_TRUE(form->Button1->isEnabled());
}

// A fault that escapes a handler is reported and the program goes on.
TEST_F(WindowTest, AFaultInAHandlerIsReportedAndTheNextClickWorks) {
    // Where the platform cannot turn a floating-point fault into an exception, there is nothing to
    // catch and the test is skipped.
    if (const auto reason = WhyFaultsAreNotThrown()) {
        GTEST_SKIP() << *reason;
    }
    QStringList reports;
    // The replacement reporter is a lambda without captures, so it reaches the local list through
    // a static pointer.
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
            // Volatile makes the division happen at run time; 0.0 / 0.0 is an invalid operation
            // and faults while that exception is unmasked.
            volatile double zero = 0.0;
            volatile double result = zero / zero;
            (void)result;
            afterFault = true;
        },
        Qt::QueuedConnection);
    QCoreApplication::processEvents();
    // Restored before the first ASSERT, which could leave the test and keep a reporter that points
    // to a dead list.
    TApplication::ReportError = previous;
    ASSERT_EQ(reports.size(), 1);
    EXPECT_FALSE(afterFault);
    // After the fault the GUI thread must have its usual set of trapped exceptions again, or later
    // faults would go unnoticed.
    EXPECT_EQ(platform::TrappedExceptions(), platform::GuiTrappedExceptions());
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    EXPECT_EQ(MemoLines().size(), 3);
}

} // namespace
