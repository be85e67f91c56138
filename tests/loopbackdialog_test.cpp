// The loopback test in the window: the devices it starts with, its lines in the text box, its
// picture, closing it during a test, and its recording saved as a WAV file.

#include "form_test.h"

#include "app/loopbackdialog.h"
#include "diagnostics/patests.h"
#include "loopback/devices.h"
#include "loopback/engine.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sndfile.h>

namespace {

loopback::Endpoint Device(PaDeviceIndex device, const char* name, int inputs, int outputs) {
    return {device, device, name, name, inputs, outputs, {}};
}

TEST(LoopbackPreselection, TheDefaultOutputAndItsMonitorElseTheDefaultInput) {
    const struct {
        const char* name;
        std::vector<loopback::Endpoint> devices;
        PaDeviceIndex defaultOutput;
        PaDeviceIndex defaultInput;
        int output;
        int input;
    } cases[] = {
        {"a monitor named <output>.monitor",
         {Device(0, "mic", 2, 0), Device(1, "speakers", 0, 2), Device(2, "speakers.monitor", 2, 0)},
         1,
         0,
         1,
         2},
        {"a monitor named Monitor of <output>",
         {Device(0, "Monitor of Built-in", 2, 0), Device(1, "Built-in", 0, 2),
          Device(2, "mic", 1, 0)},
         1,
         2,
         1,
         0},
        {"another output's monitor is not this one's",
         {Device(0, "hdmi.monitor", 2, 0), Device(1, "speakers", 0, 2), Device(2, "mic", 1, 0)},
         1,
         2,
         1,
         2},
        {"no monitor: the default input",
         {Device(0, "pulse", 2, 2), Device(1, "default", 2, 2)},
         1,
         1,
         1,
         1},
        {"no input device at all", {Device(0, "out", 0, 2)}, 0, paNoDevice, 0, -1},
        {"a default output the host API lacks: its first output",
         {Device(3, "in", 1, 0), Device(4, "out", 0, 2)},
         9,
         3,
         1,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const loopback::Preselection chosen =
            loopback::Preselect(c.devices, c.defaultOutput, c.defaultInput);
        EXPECT_EQ(chosen.output, c.output);
        EXPECT_EQ(chosen.input, c.input);
    }
}

// The window with a device whose output loops back to its input, and a plain one.
class LoopbackDialogTest : public FormFixture {
protected:
    void SetUp() override {
        fakepa::Device loop;
        loop.name = "loop";
        loop.maxInputChannels = 2;
        loop.defaultSampleRate = 48000.0;
        loop.stream.callbackPeriodMs = 5;
        loop.stream.loop = fakepa::LoopPath{};
        loop.stream.loop->latencyFrames = 900;
        loop.stream.loop->popsAt = {20000};
        fakepa::Device speakers;
        speakers.name = "speakers";
        fakepa::Scenario scenario = fakepa::OneHostApi({speakers, loop});
        scenario.defaultOutputDevice = 1;
        scenario.defaultInputDevice = 1;
        fakepa::Install(scenario);
        FormFixture::SetUp();
    }
};

TEST_F(LoopbackDialogTest, RunsThePreselectedDevicesAndShowsTheEnginesLinesAndPicture) {
    LoopbackDialog dialog(form.get());
    EXPECT_EQ(dialog.Output->currentText(), QStringLiteral("[1] loop"));
    EXPECT_EQ(dialog.Input->currentText(), QStringLiteral("[1] loop"));
    EXPECT_EQ(dialog.Output->count(), 2);
    EXPECT_EQ(dialog.Input->count(), 1);
    EXPECT_FALSE(dialog.SaveRecordingButton->isEnabled());

    QTest::mouseClick(dialog.StartButton, Qt::LeftButton);

    ASSERT_NE(dialog.LastResult(), nullptr);
    const loopback::Result& result = *dialog.LastResult();
    EXPECT_EQ(loopback::VerdictOf(result), loopback::Verdict::Findings);
    EXPECT_EQ(MemoLines(), LinesOf(loopback::Lines(result)));
    EXPECT_EQ(dialog.Progress->value(), 100);
    EXPECT_TRUE(dialog.SaveRecordingButton->isEnabled());
    EXPECT_EQ(fakepa::OpenStreamCount(), 0);
    // The picture: the recording, the pop where the analysis found it, the correlation's peak.
    EXPECT_FALSE(dialog.Plot->Envelope().empty());
    ASSERT_EQ(dialog.Plot->GlitchSeconds().size(), 1u);
    EXPECT_NEAR(dialog.Plot->GlitchSeconds()[0], 20000.0 / 48000.0, 2.0 / 48000.0);
    EXPECT_NEAR(dialog.Plot->LatencyMs(), 900.0 / 48.0, 0.05);
    EXPECT_TRUE(dialog.Plot->accessibleDescription().startsWith(
        QStringLiteral("Glitches found: 1. Measured latency 18.8 milliseconds.")))
        << dialog.Plot->accessibleDescription().toStdString();
}

TEST_F(LoopbackDialogTest, ClosingDuringATestStopsItAndClosesTheStreams) {
    LoopbackDialog dialog(form.get());
    dialog.show();
    // Handled while the test waits for its recording.
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_TRUE(dialog.Running());
        dialog.close();
    });
    dialog.Start();
    QCoreApplication::processEvents();
    ASSERT_NE(dialog.LastResult(), nullptr);
    EXPECT_TRUE(dialog.LastResult()->interrupted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.Running());
    EXPECT_FALSE(patests::StreamTestInterrupted);
    EXPECT_EQ(fakepa::OpenStreamCount(), 0);
}

TEST_F(LoopbackDialogTest, SavesTheRecordingAsAWavFileThatReadsBackTheSame) {
    LoopbackDialog dialog(form.get());
    dialog.Start();
    const loopback::Result& result = *dialog.LastResult();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("recording.wav"));
    ASSERT_TRUE(dialog.SaveRecordingTo(path));

    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::vector<float> read(result.recording.size() + 2);
    const sf_count_t frames =
        sf_readf_float(file, read.data(), static_cast<sf_count_t>(read.size() / 2));
    sf_close(file);
    read.resize(static_cast<std::size_t>(frames) * 2);
    EXPECT_EQ(read, result.recording);
}

TEST_F(LoopbackDialogTest, AFailingPathShowsAMessageAndLeavesNoFile) {
    LoopbackDialog dialog(form.get());
    dialog.Start();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("missing/recording.wav"));
    bool saved = true;
    const QString message = DismissMessageBoxDuring([&] { saved = dialog.SaveRecordingTo(path); });
    EXPECT_FALSE(saved);
    EXPECT_TRUE(message.startsWith(QStringLiteral("The recording could not be saved to ") +
                                   QDir::toNativeSeparators(path)))
        << message.toStdString();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList());
}

TEST_F(LoopbackDialogTest, EveryControlHasANameForAScreenReaderAndTheTextBoxToo) {
    LoopbackDialog dialog(form.get());
    for (QWidget* control : std::initializer_list<QWidget*>{
             dialog.Output, dialog.Input, dialog.Progress, dialog.Plot, dialog.StartButton,
             dialog.SaveRecordingButton, dialog.CloseButton}) {
        const QString name = control->accessibleName().isEmpty()
                                 ? qobject_cast<QPushButton*>(control) != nullptr
                                       ? static_cast<QPushButton*>(control)->text()
                                       : QString()
                                 : control->accessibleName();
        EXPECT_FALSE(name.isEmpty()) << control->objectName().toStdString();
        EXPECT_FALSE(control->accessibleDescription().isEmpty())
            << control->objectName().toStdString();
    }
    EXPECT_EQ(form->Memo1->accessibleName(), QStringLiteral("Results"));
    EXPECT_FALSE(form->Memo1->accessibleDescription().isEmpty());
    // The keyboard reaches every action in order.
    EXPECT_EQ(dialog.Output->nextInFocusChain(), dialog.Input);
    EXPECT_EQ(dialog.StartButton->nextInFocusChain(), dialog.SaveRecordingButton);
}

} // namespace

namespace {

TEST_F(LoopbackDialogTest, TheMenuEntryHasCtrlLAndIsDisabledWhileTestStreamsRuns) {
    EXPECT_EQ(form->LoopbackTestAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    EXPECT_TRUE(form->Memo1->actions().contains(form->LoopbackTestAction));
    bool enabledDuring = true;
    fakepa::Current().devices[0].stream.onStart = [&] {
        enabledDuring = form->LoopbackTestAction->isEnabled();
    };
    QTest::mouseClick(form->Button9, Qt::LeftButton);
    EXPECT_FALSE(enabledDuring);
    EXPECT_TRUE(form->LoopbackTestAction->isEnabled());
}

} // namespace
