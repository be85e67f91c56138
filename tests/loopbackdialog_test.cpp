// The loopback test in the window: the devices and setting it starts with, the setting reaching
// the streams, its lines in the text box, the matrix's table, the promises' table, the pictures
// (signal, routing grid, spectrum), closing it during a test, the matrix or the promises, and its
// recording saved as a WAV file.

#include "form_test.h"

#include "diagnostics/patests.h"
#include "dialogs/frequencyplot.h"
#include "dialogs/loopbackdialog.h"
#include "dialogs/loopbackplot.h"
#include "dialogs/matrixtable.h"
#include "dialogs/promisestable.h"
#include "dialogs/routinggrid.h"
#include "dialogs/widgets.h"
#include "loopback/devices.h"
#include "loopback/engine.h"
#include "loopback/matrix.h"
#include "loopback/monitor.h"
#include "platform/librarythread.h"
#include "promises/promises.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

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
    LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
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

// A run that closing stopped: its result marked, the dialog gone, no stream left open.
void ExpectStoppedAndClosed(const LoopbackDialog& dialog) {
    ASSERT_NE(dialog.LastResult(), nullptr);
    EXPECT_TRUE(dialog.LastResult()->interrupted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.Running());
    EXPECT_FALSE(patests::StreamTestInterrupted);
    EXPECT_EQ(fakepa::OpenStreamCount(), 0);
}

TEST_F(LoopbackDialogTest, ClosingDuringATestStopsItAndClosesTheStreams) {
    LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
    dialog.show();
    // Handled while the test waits for its recording.
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_TRUE(dialog.Running());
        dialog.close();
    });
    dialog.Start();
    QCoreApplication::processEvents();
    ExpectStoppedAndClosed(dialog);
}

TEST_F(LoopbackDialogTest, SavesTheRecordingAsAWavFileThatReadsBackTheSame) {
    LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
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
    LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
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

// The next widget that Tab reaches, apart from a tab widget's own bar and its scroll buttons.
QWidget* NextTabStop(QWidget* from) {
    for (QWidget* w = from->nextInFocusChain(); w != from; w = w->nextInFocusChain()) {
        const bool bar = qobject_cast<QTabBar*>(w) != nullptr ||
                         qobject_cast<QTabBar*>(w->parentWidget()) != nullptr;
        if ((w->focusPolicy() & Qt::TabFocus) != 0 && !bar) {
            return w;
        }
    }
    return nullptr;
}

TEST_F(LoopbackDialogTest, EveryControlHasANameForAScreenReaderAndTheTextBoxToo) {
    LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
    const std::vector<QWidget*> order{
        dialog.Output,         dialog.Input,          dialog.Format,
        dialog.Rate,           dialog.Frames,         dialog.Channels,
        dialog.LatencyChoice,  dialog.ModeChoice,     dialog.NoDither,
        dialog.NoClip,         dialog.Monitor,        dialog.StartButton,
        dialog.MatrixButton,   dialog.PromisesButton, dialog.SaveRecordingButton,
        dialog.MatrixView,     dialog.PromisesView,   dialog.Pictures,
        dialog.Routing->Cells, dialog.ShownChannel,   dialog.CloseButton};
    std::set<QChar> mnemonics;
    for (QWidget* control : order) {
        const auto* button = qobject_cast<QAbstractButton*>(control);
        const QString name = control->accessibleName().isEmpty() && button != nullptr
                                 ? button->text()
                                 : control->accessibleName();
        EXPECT_FALSE(name.isEmpty()) << control->objectName().toStdString();
        EXPECT_FALSE(control->accessibleDescription().isEmpty())
            << control->objectName().toStdString();
        if (button != nullptr) {
            const qsizetype amp = button->text().indexOf(QLatin1Char('&'));
            ASSERT_GE(amp, 0) << button->text().toStdString();
            EXPECT_TRUE(mnemonics.insert(button->text().at(amp + 1).toLower()).second)
                << button->text().toStdString();
        }
    }
    // Labels name the choices; their mnemonics differ from each other and the buttons'.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->buddy() != nullptr) {
            const qsizetype amp = label->text().indexOf(QLatin1Char('&'));
            ASSERT_GE(amp, 0) << label->text().toStdString();
            EXPECT_TRUE(mnemonics.insert(label->text().at(amp + 1).toLower()).second)
                << label->text().toStdString();
        }
    }
    EXPECT_EQ(form->Memo1->accessibleName(), QStringLiteral("Results"));
    EXPECT_FALSE(form->Memo1->accessibleDescription().isEmpty());
    // The keyboard reaches every control in the order of the layout.
    for (std::size_t i = 1; i < order.size(); ++i) {
        EXPECT_EQ(NextTabStop(order[i - 1]), order[i]) << order[i - 1]->objectName().toStdString();
    }
}

// Chooses `text` in `box`; fails the test when it offers no such entry.
void Choose(QComboBox* box, const QString& text) {
    const int at = box->findText(text);
    ASSERT_GE(at, 0) << box->objectName().toStdString() << ": " << text.toStdString();
    box->setCurrentIndex(at);
}

TEST_F(LoopbackDialogTest, TheChosenSettingReachesTheStreams) {
    fakepa::Current().devices[1].stream.loop->popsAt.clear();
    {
        // The command line's defaults, and what the devices allow.
        LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
        EXPECT_EQ(dialog.ChosenSetting(), loopback::Setting{});
        EXPECT_EQ(dialog.Rate->currentText(), QStringLiteral("the output's default (48000 Hz)"));
        EXPECT_EQ(dialog.Rate->count(), 14);
        EXPECT_EQ(dialog.Channels->itemText(dialog.Channels->count() - 1), QStringLiteral("2"));
    }
    const struct {
        const char* format;
        const char* rate;
        const char* frames;
        const char* channels;
        const char* latency;
        const char* mode;
        bool noDither;
        bool noClip;
        std::vector<std::string> lines;
        const char* openCall; // as the double records it
    } cases[] = {
        {"int16",
         "44100 Hz",
         "512",
         "1",
         "high (the devices' default)",
         "duplex",
         true,
         true,
         {"Format:\tint16", "Sample rate:\t44100", "Frames per buffer:\t512", "Channels:\t1",
          "Mode:\tduplex", "Flags:\tpaDitherOff, paClipOff"},
         "Pa_OpenStream(ptr,in:1/1/8,out:1/1/8,44100"},
        {"int24",
         "the output's default (48000 Hz)",
         "0 (the library's choice)",
         "2",
         "low",
         "separate",
         false,
         false,
         {"Format:\tint24", "Mode:\tseparate",
          "Latency:\tlow (input 10.0 ms, output 10.0 ms asked)", "Flags:\tnone"},
         "Pa_OpenStream(ptr,in:null,out:1/2/4,48000"},
        {"uint8",
         "96000 Hz",
         "256",
         "2",
         "0.100 s",
         "blocking",
         false,
         true,
         {"Format:\tuint8", "Sample rate:\t96000", "Mode:\tblocking", "Latency:\t0.100 s",
          "Flags:\tpaClipOff"},
         "Pa_OpenStream(ptr,in:1/2/32,out:1/2/32,96000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front() + " " + c.mode);
        LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
        Choose(dialog.Format, QString::fromLatin1(c.format));
        Choose(dialog.Rate, QString::fromLatin1(c.rate));
        Choose(dialog.Frames, QString::fromLatin1(c.frames));
        Choose(dialog.Channels, QString::fromLatin1(c.channels));
        Choose(dialog.LatencyChoice, QString::fromLatin1(c.latency));
        Choose(dialog.ModeChoice, QString::fromLatin1(c.mode));
        dialog.NoDither->setChecked(c.noDither);
        dialog.NoClip->setChecked(c.noClip);
        fakepa::ClearCalls();
        QTest::mouseClick(dialog.StartButton, Qt::LeftButton);
        ASSERT_NE(dialog.LastResult(), nullptr);
        const QStringList memo = MemoLines();
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(memo.contains(QString::fromStdString(line))) << line;
        }
        EXPECT_TRUE(memo.contains(QStringLiteral("Verdict:\tSound flows")))
            << memo.join(QLatin1Char('\n')).toStdString();
        const std::vector<std::string> calls = fakepa::Calls();
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& call) {
            return call.starts_with(c.openCall);
        })) << c.openCall;
    }
}

TEST_F(LoopbackDialogTest, TheMatrixFillsASortableTableWithTheCommandLinesLines) {
    // A round trip longer than the largest buffer, as any real one is.
    fakepa::Current().devices[1].stream.loop->popsAt.clear();
    fakepa::Current().devices[1].stream.loop->latencyFrames = 2400;
    LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
    Choose(dialog.Channels, QStringLiteral("1"));
    std::size_t rowsWhileRunning = 0;
    QStringList titles;
    fakepa::Current().devices[1].stream.onStart = [&] {
        librarythread::OnGui([&] {
            rowsWhileRunning = std::max<std::size_t>(rowsWhileRunning, dialog.Rows->rowCount());
            titles.append(dialog.windowTitle());
            EXPECT_FALSE(dialog.MatrixButton->isEnabled());
            EXPECT_FALSE(dialog.Format->isEnabled());
        });
    };
    QTest::mouseClick(dialog.MatrixButton, Qt::LeftButton);
    EXPECT_EQ(fakepa::OpenStreamCount(), 0);
    EXPECT_FALSE(dialog.Running());

    // The same run's lines, as the command line writes them: heading, rows, summary.
    const QStringList memo = MemoLines();
    ASSERT_GT(memo.size(), 7);
    EXPECT_EQ(memo.front(), QStringLiteral("*** Loopback matrix ***"));
    const int rows = dialog.Rows->rowCount();
    EXPECT_EQ(rows, 34);
    EXPECT_GT(rowsWhileRunning, 10u); // rows come in as their settings end
    // The title says how far it has come, and that it has ended.
    EXPECT_TRUE(titles.contains(QStringLiteral("Loopback Test: setting 1 of 34")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Loopback Test: setting 34 of 34")));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Loopback Test"));
    EXPECT_EQ(memo.size(), 5 + rows + 1);
    for (int row = 0; row < rows; ++row) {
        const QString line =
            dialog.Rows->index(row, MatrixModel::Setting).data(MatrixModel::LineRole).toString();
        EXPECT_EQ(line, memo[5 + row]);
        // Each cell is a piece of the line.
        for (int column = 0; column < MatrixModel::ColumnCount; ++column) {
            EXPECT_TRUE(line.contains(dialog.Rows->index(row, column).data().toString()));
        }
    }
    EXPECT_EQ(memo.back(), QStringLiteral("Summary:\t") + dialog.Summary->text().mid(9));
    EXPECT_EQ(dialog.Summary->text().toStdString(), "Summary: 34 of 34 settings: sound flows");
    const QModelIndex verdict = dialog.Rows->index(0, MatrixModel::Verdict);
    EXPECT_EQ(verdict.data().toString(), QStringLiteral("Sound flows"));
    EXPECT_TRUE(verdict.data(Qt::DecorationRole).value<QColor>().isValid());

    // Sorted by THD+N, worst last; the first row shown.
    dialog.MatrixView->sortByColumn(MatrixModel::Thdn, Qt::AscendingOrder);
    double before = -1e9;
    for (int row = 0; row < rows; ++row) {
        const double thdn =
            dialog.SortedRows->index(row, MatrixModel::Thdn).data(MatrixModel::SortRole).toDouble();
        EXPECT_GE(thdn, before);
        before = thdn;
    }
    // Choosing a row shows that setting's run, and Save Recording keeps its recording.
    dialog.MatrixView->selectRow(rows - 1);
    const int source = dialog.SortedRows->mapToSource(dialog.SortedRows->index(rows - 1, 0)).row();
    ASSERT_NE(dialog.ShownResult(), nullptr);
    EXPECT_EQ(loopback::MatrixLine(*dialog.ShownResult()),
              dialog.Rows->index(source, 0).data(MatrixModel::LineRole).toString().toStdString());
    EXPECT_TRUE(dialog.SaveRecordingButton->isEnabled());
    EXPECT_EQ(dialog.ShownChannel->count(), 1);
}

TEST_F(LoopbackDialogTest, AFailingSettingIsShownFirstAndClosingStopsTheMatrix) {
    fakepa::Current().devices[1].stream.loop->popsAt.clear();
    fakepa::Current().devices[1].stream.loop->latencyFrames = 2400;
    fakepa::Current().devices[1].stream.loop->converterFault =
        fakepa::ConverterFault{paInt8, fakepa::ConverterFault::Kind::Silence};
    {
        LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
        dialog.RunMatrix();
        ASSERT_NE(dialog.ShownResult(), nullptr);
        EXPECT_EQ(loopback::SettingLabel(*dialog.ShownResult()),
                  "int8, 48000 Hz, 0 frames, duplex");
        EXPECT_EQ(dialog.Summary->text().toStdString(),
                  "Summary: 32 of 34 settings: sound flows; failed: int8, 48000 Hz, 0 frames, "
                  "duplex; int8 (paDitherOff), 48000 Hz, 0 frames, duplex");
        const QModelIndex verdict =
            dialog.SortedRows->index(dialog.MatrixView->currentIndex().row(), MatrixModel::Verdict);
        EXPECT_EQ(verdict.data().toString(), QStringLiteral("No signal received"));
        EXPECT_NE(verdict.data(Qt::DecorationRole).value<QColor>(),
                  dialog.SortedRows->index(0, MatrixModel::Verdict)
                      .data(Qt::DecorationRole)
                      .value<QColor>());
    }
    // Escape during the fourth setting: the matrix ends after it, no stream stays open.
    LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
    dialog.show();
    int started = 0;
    fakepa::Current().devices[1].stream.onStart = [&] {
        if (++started == 5) {
            librarythread::OnGui([&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
        }
    };
    dialog.RunMatrix();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.Rows->rowCount(), 4);
    ExpectStoppedAndClosed(dialog);
}

// The double's loop device, as the promises' own tests set up their device (32 kHz, so that 256
// frames are its 8 ms period; a loop as long as the streams report, 0.1 s each way): its stream
// keeps every promise unless `change` says how not. Installed anew, as a planned fault is armed
// then.
void KeepingPromises(
    const std::function<void(fakepa::Scenario&, fakepa::StreamBehaviour&)>& change =
        [](fakepa::Scenario&, fakepa::StreamBehaviour&) {}) {
    fakepa::Scenario scenario = fakepa::Current();
    scenario.devices[1].defaultSampleRate = 32000.0;
    fakepa::StreamBehaviour& loop = scenario.devices[1].stream;
    loop.loop->popsAt.clear();
    loop.loop->latencyFrames = 6400;
    loop.callbackPeriodMs = 8;
    change(scenario, loop);
    fakepa::Install(scenario);
}

// Lines one to a line, for a failure's message.
std::string Joined(const QStringList& lines) {
    return lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(LoopbackDialogTest, CheckPromisesFillsATableAndTheTextBoxWithTheCommandLinesLines) {
    using Behaviour = fakepa::StreamBehaviour;
    const struct {
        const char* knob;
        std::function<void(fakepa::Scenario&, Behaviour&)> change;
        std::set<std::string> broken;
    } cases[] = {
        {"none", [](fakepa::Scenario&, Behaviour&) {}, {}},
        {"stream time stuck, a crash in Pa_WriteStream",
         [](fakepa::Scenario& s, Behaviour& b) {
             b.streamTimeStuck = true;
             s.faults.push_back({"Pa_WriteStream", fakepa::Fault::Segv, 1, 0});
         },
         {"stream-time", "callback-time", "blocking-write"}},
    };
    const std::span<const promises::Promise> table = promises::Table();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob);
        LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
        KeepingPromises(c.change);
        QStringList titles;
        fakepa::Current().devices[1].stream.onStart = [&] {
            librarythread::OnGui([&] {
                titles.append(dialog.windowTitle());
                EXPECT_FALSE(dialog.PromisesButton->isEnabled());
                EXPECT_FALSE(dialog.MatrixButton->isEnabled());
                EXPECT_FALSE(dialog.Output->isEnabled());
            });
        };
        QTest::mouseClick(dialog.PromisesButton, Qt::LeftButton);
        EXPECT_FALSE(dialog.Running());
        EXPECT_TRUE(dialog.PromisesButton->isEnabled());
        EXPECT_EQ(fakepa::OpenStreamCount(), 0);
        EXPECT_TRUE(titles.contains(
            QStringLiteral("Loopback Test: promise 1 of %1").arg(static_cast<int>(table.size()))))
            << Joined(titles);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Loopback Test"));
        EXPECT_TRUE(dialog.PromisesView->isVisibleTo(&dialog));
        EXPECT_FALSE(dialog.MatrixView->isVisibleTo(&dialog));

        // A row per promise, in the table's order, with the verdict the double gives; the text
        // box has each row's line, then the summary, as the command line writes them.
        ASSERT_EQ(dialog.PromiseRows->rowCount(), static_cast<int>(table.size()));
        std::vector<promises::Outcome> outcomes;
        QStringList lines;
        for (int row = 0; row < dialog.PromiseRows->rowCount(); ++row) {
            const promises::Promise& promise = table[static_cast<std::size_t>(row)];
            const auto cell = [&](int column, int role = Qt::DisplayRole) {
                return dialog.PromiseRows->index(row, column).data(role);
            };
            const bool broken = c.broken.contains(promise.id);
            outcomes.emplace_back().verdict =
                broken ? promises::Verdict::Broken : promises::Verdict::Kept;
            EXPECT_EQ(cell(PromisesModel::Promise).toString(), QString::fromLatin1(promise.id));
            EXPECT_EQ(cell(PromisesModel::Verdict).toString(),
                      QString::fromLatin1(promises::VerdictWord(outcomes.back().verdict)));
            EXPECT_EQ(cell(PromisesModel::Verdict, Qt::DecorationRole).value<QColor>(),
                      MarkColour(broken ? Mark::Failed : Mark::Passed));
            const QString line = cell(PromisesModel::Promise, PromisesModel::LineRole).toString();
            EXPECT_EQ(line, cell(PromisesModel::Promise).toString() + QStringLiteral(":\t") +
                                cell(PromisesModel::Verdict).toString() + QLatin1Char('\t') +
                                cell(PromisesModel::Figure).toString());
            EXPECT_EQ(cell(PromisesModel::Verdict, Qt::AccessibleDescriptionRole).toString(), line);
            const QString tip = cell(PromisesModel::Figure, Qt::ToolTipRole).toString();
            EXPECT_TRUE(tip.contains(QString::fromUtf8(promise.promise)) &&
                        tip.contains(QString::fromUtf8(promise.threshold)))
                << tip.toStdString();
            lines.append(line);
        }
        lines.append(QString::fromStdString(promises::Summary(table, outcomes)));
        EXPECT_EQ(Joined(MemoLines()), Joined(lines));
        EXPECT_EQ(dialog.Summary->text(),
                  lines.back().replace(QLatin1Char('\t'), QLatin1Char(' ')));
        if (c.broken.contains("blocking-write")) {
            EXPECT_EQ(MemoLines()
                          .filter(QRegularExpression(QStringLiteral(
                              "^blocking-write:\tbroken\tfault in Pa_WriteStream: ")))
                          .size(),
                      1)
                << Joined(MemoLines());
        }
    }
}

TEST_F(LoopbackDialogTest, ClosingDuringThePromisesStopsAfterTheOneInProgress) {
    KeepingPromises();
    LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
    dialog.show();
    fakepa::Current().devices[1].stream.onStart = [&] {
        librarythread::OnGui([&] {
            if (dialog.Running()) {
                QTest::keyClick(&dialog, Qt::Key_Escape);
            }
        });
    };
    dialog.CheckPromises();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.PromiseRows->rowCount(), 1);
    const QStringList memo = MemoLines();
    ASSERT_EQ(memo.size(), 2) << Joined(memo);
    EXPECT_TRUE(memo[0].startsWith(QStringLiteral("stream-time:\tkept\t")));
    EXPECT_EQ(memo[1], QStringLiteral("Promises:\t1 of 1 kept"));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.Running());
    EXPECT_FALSE(patests::StreamTestInterrupted);
    EXPECT_EQ(fakepa::OpenStreamCount(), 0);
}

// How the double's "loop" records, for the monitor check box.
loopback::AlsaCapture::Kind g_loopCaptures = loopback::AlsaCapture::Kind::Hardware;

loopback::MonitorContext LoopContext() {
    loopback::MonitorContext context;
    context.hostApiType = paALSA;
    context.hostApiName = "ALSA";
    context.alsaCapture = [](const std::string&) {
        return loopback::AlsaCapture{g_loopCaptures, "hw:0,0"};
    };
    return context;
}

TEST_F(LoopbackDialogTest, TheMonitorBoxIsChosenWhereItAppliesAndRecordsTheSinksMonitor) {
    fakepa::Current().devices[1].stream.loop->popsAt.clear();
    const std::optional<std::string> saved =
        std::getenv("PULSE_SOURCE") ? std::optional<std::string>(std::getenv("PULSE_SOURCE"))
                                    : std::nullopt;
    unsetenv("PULSE_SOURCE");
    const auto before = LoopbackDialog::MonitorContextNow;
    LoopbackDialog::MonitorContextNow = &LoopContext;
    const struct {
        loopback::AlsaCapture::Kind captures;
        bool offered;
        const char* inputLine;
        const char* sourceWhileRunning; // PULSE_SOURCE while the streams run; null for unset
    } cases[] = {
        {loopback::AlsaCapture::Kind::DefaultSource, true,
         "Input:\t[1] loop (the default sink's monitor)", "@DEFAULT_MONITOR@"},
        {loopback::AlsaCapture::Kind::Hardware, false, "Input:\t[1] loop", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputLine);
        g_loopCaptures = c.captures;
        LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
        EXPECT_EQ(dialog.Monitor->isChecked(), c.offered);
        EXPECT_EQ(dialog.Monitor->isEnabled(), c.offered);
        EXPECT_EQ(dialog.Monitor->accessibleDescription().contains(QStringLiteral("Not here: ")),
                  !c.offered)
            << dialog.Monitor->accessibleDescription().toStdString();
        std::optional<std::string> whileRunning;
        fakepa::Current().devices[1].stream.onStart = [&] {
            const char* value = std::getenv("PULSE_SOURCE");
            whileRunning = value ? std::optional<std::string>(value) : std::nullopt;
        };
        dialog.Start();
        EXPECT_TRUE(MemoLines().contains(QString::fromLatin1(c.inputLine)))
            << MemoLines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(whileRunning, c.sourceWhileRunning
                                    ? std::optional<std::string>(c.sourceWhileRunning)
                                    : std::nullopt);
        // Only for the test: the process's environment is as it was.
        EXPECT_EQ(std::getenv("PULSE_SOURCE"), nullptr);
    }
    LoopbackDialog::MonitorContextNow = before;
    if (saved) {
        setenv("PULSE_SOURCE", saved->c_str(), 1);
    }
}

TEST_F(LoopbackDialogTest, TheRoutingGridShowsEachOutputOnEachInput) {
    const struct {
        const char* name;
        std::vector<std::vector<double>> routing; // per input, each output's gain
        std::vector<std::pair<int, int>> heard;   // (output, input) cells outlined
        std::vector<int> crossedInputs;
        QStringList headers; // outputs', then inputs'
        const char* routingLine;
    } cases[] = {
        {"straight",
         {{1, 0}, {0, 1}},
         {{0, 0}, {1, 1}},
         {},
         {"Out 1", "Out 2", "In 1", "In 2"},
         "1 -> 1, 2 -> 2"},
        {"crossed",
         {{0, 1}, {1, 0}},
         {{1, 0}, {0, 1}},
         {0, 1},
         {"Out 1", "Out 2", "In 1 crossed", "In 2 crossed"},
         "1 -> 2, 2 -> 1"},
        {"one output nobody hears",
         {{1, 0}, {1, 0}},
         {{0, 0}, {0, 1}},
         {1},
         {"Out 1", "Out 2 silent", "In 1", "In 2 crossed"},
         "1 -> 1, 1 -> 2, 2 -> none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakepa::Current().devices[1].stream.loop->routing = c.routing;
        LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
        dialog.Start();
        const RoutingModel& grid = *dialog.Routing->Model;
        ASSERT_EQ(grid.rowCount(), 2);
        ASSERT_EQ(grid.columnCount(), 2);
        for (int output = 0; output < 2; ++output) {
            for (int input = 0; input < 2; ++input) {
                const QModelIndex cell = grid.index(output, input);
                const bool heard = std::find(c.heard.begin(), c.heard.end(),
                                             std::pair{output, input}) != c.heard.end();
                const double gain =
                    c.routing[static_cast<std::size_t>(input)][static_cast<std::size_t>(output)];
                EXPECT_EQ(cell.data(RoutingModel::HeardRole).toBool(), heard) << output << input;
                // The tone is sent at -6 dBFS.
                EXPECT_NEAR(cell.data(RoutingModel::LevelRole).toDouble(),
                            gain > 0 ? -6.0 : loopback::kLevelFloorDbfs, gain > 0 ? 0.2 : 25.0);
                EXPECT_TRUE(cell.data(Qt::ToolTipRole)
                                .toString()
                                .startsWith(QStringLiteral("Output %1 on input %2: ")
                                                .arg(output + 1)
                                                .arg(input + 1)));
                EXPECT_EQ(cell.data(Qt::AccessibleDescriptionRole), cell.data(Qt::ToolTipRole));
                EXPECT_EQ(cell.data(RoutingModel::CrossedRole).toBool(),
                          heard && std::find(c.crossedInputs.begin(), c.crossedInputs.end(),
                                             input) != c.crossedInputs.end());
            }
        }
        const QStringList headers{grid.headerData(0, Qt::Vertical, Qt::DisplayRole).toString(),
                                  grid.headerData(1, Qt::Vertical, Qt::DisplayRole).toString(),
                                  grid.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                                  grid.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString()};
        EXPECT_EQ(headers, c.headers);
        EXPECT_TRUE(dialog.Routing->Cells->accessibleDescription().contains(
            QStringLiteral("Routing: ") + QString::fromLatin1(c.routingLine)))
            << dialog.Routing->Cells->accessibleDescription().toStdString();
    }
    // The scale runs from dark to light.
    EXPECT_LT(LevelColour(loopback::kLevelFloorDbfs).lightnessF(), LevelColour(0.0).lightnessF());
}

TEST_F(LoopbackDialogTest, TheSpectrumMarksTheToneAndItsHarmonics) {
    LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
    dialog.Start();
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        dialog.ShownChannel->setCurrentIndex(channel);
        const double tone = loopback::kToneHz[channel];
        std::vector<double> marked;
        for (const SpectrumPlot::Marker& marker : dialog.Spectrum->Markers()) {
            EXPECT_DOUBLE_EQ(marker.hz, tone * marker.harmonic);
            marked.push_back(marker.hz);
        }
        EXPECT_EQ(marked.size(), 5u);
        // The curve's loudest point is the tone, near its level; the floor is far below.
        const auto& curve = dialog.Spectrum->Curve();
        ASSERT_FALSE(curve.empty());
        const auto loudest = std::max_element(curve.begin(), curve.end(),
                                              [](auto a, auto b) { return a.second < b.second; });
        EXPECT_NEAR(loudest->first, tone, 2.5);
        EXPECT_NEAR(loudest->second, -6.0, 0.5);
        EXPECT_LT(dialog.Spectrum->FloorDbfs(), -100.0);
        EXPECT_TRUE(dialog.Spectrum->Corner().contains(QStringLiteral("THD+N")));
        EXPECT_TRUE(dialog.Spectrum->accessibleDescription().startsWith(
            QStringLiteral("Spectrum of input %1: output %1's tone at ").arg(channel + 1)))
            << dialog.Spectrum->accessibleDescription().toStdString();
    }
}

} // namespace

namespace {

TEST_F(LoopbackDialogTest, TheMenuEntryHasCtrlLAndIsDisabledWhileTestStreamsRuns) {
    EXPECT_EQ(form->LoopbackTestAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    EXPECT_TRUE(form->Memo1->actions().contains(form->LoopbackTestAction));
    bool enabledDuring = true;
    fakepa::Current().devices[0].stream.onStart = [&] {
        librarythread::OnGui([&] { enabledDuring = form->LoopbackTestAction->isEnabled(); });
    };
    QTest::mouseClick(form->Button9, Qt::LeftButton);
    EXPECT_FALSE(enabledDuring);
    EXPECT_TRUE(form->LoopbackTestAction->isEnabled());
}

} // namespace

namespace {

// A dark palette as a desktop's dark theme gives it.
QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Mid, QColor(0x60, 0x60, 0x60));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    return dark;
}

// How many of the image's pixels are within a few steps of `colour`.
long PixelsNear(const QImage& image, QColor colour) {
    long count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            count += std::abs(pixel.red() - colour.red()) +
                                 std::abs(pixel.green() - colour.green()) +
                                 std::abs(pixel.blue() - colour.blue()) <
                             24
                         ? 1
                         : 0;
        }
    }
    return count;
}

// Text and axes take the palette's colours, so that a dark theme keeps them readable; every
// scale draws the whole picture.
TEST_F(LoopbackDialogTest, ThePicturesDrawInThePalettesColoursAtEveryScale) {
    LoopbackDialog dialog(form.get(), form->LoopbackTextBox());
    dialog.Start();
    const loopback::Result& result = *dialog.ShownResult();
    LoopbackPlot plot;
    plot.SetResult(result);
    SpectrumPlot spectrum;
    spectrum.SetResult(result, 0);
    for (const bool dark : {false, true}) {
        const QPalette palette = dark ? DarkPalette() : QPalette();
        const QColor text = palette.color(QPalette::Text);
        const QColor base = palette.color(QPalette::Base);
        for (const qreal scale : {1.0, 1.5, 2.0}) {
            for (QWidget* picture : std::initializer_list<QWidget*>{&plot, &spectrum}) {
                SCOPED_TRACE(picture->objectName().toStdString() + (dark ? " dark " : " light ") +
                             std::to_string(scale));
                picture->setPalette(palette);
                picture->resize(520, 300);
                QImage image((QSizeF(picture->size()) * scale).toSize(),
                             QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(scale);
                image.fill(Qt::magenta);
                picture->render(&image);
                const long all = static_cast<long>(image.width()) * image.height();
                EXPECT_EQ(PixelsNear(image, Qt::magenta), 0); // all of it drawn
                EXPECT_GT(PixelsNear(image, base), all / 2);
                // The titles and numbers, more of them when larger.
                EXPECT_GT(PixelsNear(image, text), static_cast<long>(50 * scale * scale));
                if (dark) {
                    // No black text or axes left on the dark base.
                    EXPECT_LT(PixelsNear(image, Qt::black), all / 1000);
                }
            }
        }
    }
}

} // namespace
