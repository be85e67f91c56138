// A library call that never returns (a sound server gone mid-test): the window goes on
// answering, says which call hangs and since when, gives up on it when asked, and the next test
// runs while the wedged call stays where it is.

#include "form_test.h"

#include "dialogs/loopbackdialog.h"
#include "platform/hangwatch.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

fakepa::Scenario Devices() {
    fakepa::Device loop;
    loop.name = "loop";
    loop.maxInputChannels = 2;
    loop.stream.callbackPeriodMs = 5;
    loop.stream.loop = fakepa::LoopPath{};
    loop.stream.loop->latencyFrames = 900;
    fakepa::Scenario scenario = fakepa::OneHostApi({loop});
    scenario.hostApis[0].defaultOutputDevice = 0;
    scenario.hostApis[0].defaultInputDevice = 0;
    return scenario;
}

class GiveUpTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        platform::StartHangWatch(200);
    }
    void TearDown() override {
        fakepa::ReleaseHangs();
        platform::StartHangWatch(10000);
        FormFixture::TearDown();
    }

    QStringList LinesMatching(const QString& pattern) const {
        return MemoLines().filter(QRegularExpression(pattern));
    }
};

struct GiveUpCase {
    const char* name;
    const char* function; // the call that never returns
    // Starts the test; it returns once the test has ended or been given up.
    std::function<void(GiveUpTest&, TForm1&, std::unique_ptr<LoopbackDialog>&)> start;
    // What the user does to give up.
    std::function<void(TForm1&, LoopbackDialog*)> giveUp;
    const char* hint;
};

void Interrupt(TForm1& form, LoopbackDialog*) {
    QTest::mouseClick(form.Button10, Qt::LeftButton);
}

// Starts `run` in a loopback dialog whose streams' close never returns; the devices are listed
// before the hang is installed.
std::function<void(GiveUpTest&, TForm1&, std::unique_ptr<LoopbackDialog>&)>
InHangingDialog(void (LoopbackDialog::*run)()) {
    return [run](GiveUpTest&, TForm1& form, std::unique_ptr<LoopbackDialog>& dialog) {
        fakepa::Install(Devices());
        dialog = std::make_unique<LoopbackDialog>(&form, form.LoopbackTextBox());
        fakepa::Scenario hanging = Devices();
        hanging.faults.push_back({"Pa_CloseStream", fakepa::Fault::Hang, 1, -1});
        fakepa::Install(hanging);
        dialog->show();
        (dialog.get()->*run)();
    };
}

void Escape(TForm1&, LoopbackDialog* dialog) {
    QTest::keyClick(dialog, Qt::Key_Escape);
}

TEST_F(GiveUpTest, TheWindowAnswersNamesTheHungCallAndGoesOnWithoutIt) {
    const GiveUpCase cases[] = {
        {"TestStreams in Pa_CloseStream", "Pa_CloseStream",
         [](GiveUpTest&, TForm1& form, auto&) { form.Button9Click(); }, Interrupt,
         "interrupt Stream Test gives up on it"},
        {"TestVersion in Pa_Initialize", "Pa_Initialize",
         [](GiveUpTest&, TForm1& form, auto&) { form.Button5Click(); }, Interrupt,
         "interrupt Stream Test gives up on it"},
        {"the loopback dialog listing the devices", "Pa_GetDefaultOutputDevice",
         [](GiveUpTest&, TForm1& form, auto&) { form.LoopbackTest(); }, Interrupt,
         "interrupt Stream Test gives up on it"},
        {"the loopback test in Pa_CloseStream", "Pa_CloseStream",
         InHangingDialog(&LoopbackDialog::Start), Escape, "Close gives up on it"},
        {"the promises in Pa_CloseStream", "Pa_CloseStream",
         InHangingDialog(&LoopbackDialog::CheckPromises), Escape, "Close gives up on it"},
    };
    for (const GiveUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        form->Memo1->ClearLines();
        fakepa::Scenario scenario = Devices();
        scenario.faults.push_back({c.function, fakepa::Fault::Hang, 1, -1});
        fakepa::Install(scenario);
        std::unique_ptr<LoopbackDialog> dialog;
        const QString hung =
            QStringLiteral(
                "^%1 has not returned since \\d\\d:\\d\\d:\\d\\d \\(for \\d+\\.\\d s\\); %2$")
                .arg(QString::fromLatin1(c.function), QString::fromLatin1(c.hint));
        // Fires while the test waits for the hung call: the window's event loop turns meanwhile.
        bool toldAndGivenUp = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (!toldAndGivenUp && !LinesMatching(hung).isEmpty()) {
                toldAndGivenUp = true;
                EXPECT_TRUE(form->Button10->isEnabled() || dialog != nullptr);
                c.giveUp(*form, dialog.get());
            }
        });
        user.start(20);
        c.start(*this, *form, dialog);
        user.stop();
        ASSERT_TRUE(toldAndGivenUp) << MemoLines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(LinesMatching(QStringLiteral("^Given up on %1, running since "
                                               "\\d\\d:\\d\\d:\\d\\d: the call stays in the "
                                               "library, and the next test runs on a new thread$")
                                    .arg(QString::fromLatin1(c.function)))
                      .size(),
                  1);
        EXPECT_TRUE(form->Button9->isEnabled());
        if (dialog != nullptr) {
            QTest::qWait(50);
            EXPECT_FALSE(dialog->isVisible());
            dialog.reset();
        }

        // A later test runs on a new thread and is answered.
        fakepa::Install(Devices());
        form->Button5Click();
        EXPECT_FALSE(MemoLines().filter(QStringLiteral("Pa_GetVersion:")).isEmpty());

        // The call given up on goes no further than its own return once the library lets it go.
        const QStringList shown = MemoLines();
        const std::size_t made = fakepa::CallNames().size();
        fakepa::ReleaseHangs();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QTest::qWait(50);
        EXPECT_EQ(MemoLines(), shown);
        const std::vector<std::string> calls = fakepa::CallNames();
        for (std::size_t i = made; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i], c.function);
        }
    }
}

} // namespace
