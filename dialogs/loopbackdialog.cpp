/*
 * Runs loopback tests, matrix runs and promise checks from one dialog and shows their results. The
 * three entry points go through RunWhileLocked, which copies the choices, locks the controls, runs
 * the given body on the library thread and unlocks them however the run ends. Bodies write text
 * lines from that thread but pass anything that touches widgets or results_ through OnGui. A row
 * of the settings table has the same index as its entry in results_, and shown_ names the one the
 * pictures and the save button refer to. Closing during a run is turned into a request to stop,
 * and the close follows when the run is over.
 */
#include "dialogs/loopbackdialog.h"

#include "diagnostics/patests.h"
#include "dialogs/routinggrid.h"
#include "dialogs/widgets.h"
#include "loopback/devices.h"
#include "loopback/engine.h"
#include "loopback/lines.h"
#include "loopback/matrix.h"
#include "loopback/recordingfile.h"
#include "outputlog/outputlog.h"
#include "platform/librarythread.h"
#include "promises/promises.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <portaudio.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

// The runs are on the library thread, with no event loop of their own to turn. Closing the
// dialog sets the interrupt flag, which a run takes to stop.
loopback::Waiting Interruptible() {
    // Taking the flag clears it in the same step, so one request is answered once and is not seen
    // again by a later question.
    return {{}, [] { return patests::StreamTestInterrupted.exchange(false); }};
}

} // namespace

// SaveRecording and LoadDevices call through these two pointers, so another function can stand in
// for the file dialog or for the look at the monitor sources.
QString (*LoopbackDialog::AskRecordingPath)(QWidget*) = &LoopbackDialog::AskRecordingPathByDialog;
loopback::MonitorContext (*LoopbackDialog::MonitorContextNow)() = &loopback::CurrentMonitorContext;

LoopbackDialog::LoopbackDialog(QWidget* parent, TextBoxLink textBox)
    : QDialog(parent), settings_(this), table_(this), pictures_(this),
      textBox_(std::move(textBox)) {
    setObjectName(QStringLiteral("LoopbackDialog"));
    setWindowTitle(QStringLiteral("Loopback Test"));
    // These pointers are second names for controls that the three parts built. They are filled
    // before BuildButtons and LayOut, which connect and place them, and LoadDevices comes last
    // because it switches the finished buttons on or off.
    Output = settings_.Output;
    Input = settings_.Input;
    Format = settings_.Format;
    Rate = settings_.Rate;
    Frames = settings_.Frames;
    Channels = settings_.Channels;
    LatencyChoice = settings_.LatencyChoice;
    ModeChoice = settings_.ModeChoice;
    NoDither = settings_.NoDither;
    NoClip = settings_.NoClip;
    Monitor = settings_.Monitor;
    Progress = table_.Progress;
    Rows = table_.Rows;
    SortedRows = table_.SortedRows;
    MatrixView = table_.MatrixView;
    PromiseRows = table_.PromiseRows;
    PromisesView = table_.PromisesView;
    Summary = table_.Summary;
    Pictures = pictures_.Pictures;
    Plot = pictures_.Plot;
    Routing = pictures_.Routing;
    ShownChannel = pictures_.ShownChannel;
    Spectrum = pictures_.Spectrum;
    BuildButtons();
    LayOut();
    LoadDevices();
}

LoopbackDialog::~LoopbackDialog() {
    // The parts go before the controls that could still signal them.
    Output->disconnect(this);
    Input->disconnect(this);
}

void LoopbackDialog::BuildButtons() {
    StartButton = Button(this, QStringLiteral("&Start"), "Start",
                         "Plays the test signal and records it at the chosen setting, then shows "
                         "what came back");
    MatrixButton = Button(this, QStringLiteral("Run Ma&trix"), "RunMatrix",
                          "Runs every format, rate, buffer size and mode in turn from the chosen "
                          "setting, a row each");
    PromisesButton = Button(this, QStringLiteral("Chec&k Promises"), "CheckPromises",
                            "Checks what the library promises of a running stream on the chosen "
                            "devices, a row each");
    SaveRecordingButton = Button(this, QStringLiteral("Save &Recording\u2026"), "SaveRecording",
                                 "Saves the shown run's received signal as a WAV file");
    // There is nothing to save yet; SetIdle enables it once a result with a recording is shown.
    SaveRecordingButton->setEnabled(false);
    CloseButton = Button(this, QStringLiteral("&Close"), "Close",
                         "Closes the dialog; a running test is stopped first");
    connect(StartButton, &QPushButton::clicked, this, &LoopbackDialog::Start);
    connect(MatrixButton, &QPushButton::clicked, this, &LoopbackDialog::RunMatrix);
    connect(PromisesButton, &QPushButton::clicked, this, &LoopbackDialog::CheckPromises);
    connect(SaveRecordingButton, &QPushButton::clicked, this, &LoopbackDialog::SaveRecording);
    connect(CloseButton, &QPushButton::clicked, this, &LoopbackDialog::close);
    // The connection is to the view's present selection model. Giving the view another model would
    // replace that object, and rows would no longer be followed.
    connect(MatrixView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &LoopbackDialog::RowChosen);
    connect(ShownChannel, &QComboBox::currentIndexChanged, this, &LoopbackDialog::ShowSpectrum);
}

void LoopbackDialog::LayOut() {
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(StartButton);
    buttons->addWidget(MatrixButton);
    buttons->addWidget(PromisesButton);
    buttons->addWidget(SaveRecordingButton);
    buttons->addStretch();
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(table_.Table(this));
    split->addWidget(Pictures);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setChildrenCollapsible(false);
    // These are the starting heights, about nine table rows against 320 pixels; the 2 to 3 stretch
    // factors share out the space gained or lost by later resizing.
    split->setSizes({MatrixView->verticalHeader()->defaultSectionSize() * 9, 320});

    auto* closing = new QHBoxLayout;
    closing->addStretch();
    closing->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(settings_.SettingsRow());
    layout->addLayout(settings_.FlagsRow());
    layout->addLayout(buttons);
    layout->addWidget(Progress);
    layout->addWidget(split, 1);
    layout->addLayout(closing);
    // The order the Tab key follows, linked pair by pair below. A control added to the dialog
    // needs its place in this list, or it keeps the position its creation gave it. The casts are
    // there because setTabOrder takes non-const widgets.
    const QWidget* order[] = {
        Output,     Input,         Format,       Rate,           Frames,
        Channels,   LatencyChoice, ModeChoice,   NoDither,       NoClip,
        Monitor,    StartButton,   MatrixButton, PromisesButton, SaveRecordingButton,
        MatrixView, PromisesView,  Pictures,     Routing->Cells, ShownChannel,
        CloseButton};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
    }
    StartButton->setDefault(true);
    resize(860, 760);
}

// Lists the devices on the library thread and then fills the controls on the calling thread. What
// the library owns is copied into the locals while the session is open, since its records do not
// outlive it.
void LoopbackDialog::LoadDevices() {
    bool opened = false;
    std::vector<loopback::Endpoint> devices;
    std::vector<double> defaultRates;
    loopback::MonitorContext monitorContext;
    loopback::Preselection chosen;
    const bool ended = librarythread::Run(
        [&] {
            const loopback::LibrarySession library;
            if (library.Error() != paNoError) {
                return;
            }
            opened = true;
            devices = loopback::HostApiDevices();
            monitorContext = MonitorContextNow();
            for (const loopback::Endpoint& device : devices) {
                // The rates run parallel to the devices by index, so a device without a record
                // gets 0.0 instead of being left out.
                const PaDeviceInfo* info = Pa_GetDeviceInfo(device.device);
                defaultRates.push_back(info != nullptr ? info->defaultSampleRate : 0.0);
            }
            chosen = loopback::Preselect(devices, Pa_GetDefaultOutputDevice(),
                                         Pa_GetDefaultInputDevice());
        },
        [this](const std::string& line) {
            TellHang(QString::fromStdString(line) +
                     QStringLiteral("; interrupt Stream Test gives up on it"));
        });
    // Tells a listing that was given up on from one where the library merely failed to start; the
    // three run buttons are off in both cases.
    listingGivenUp_ = !ended;
    if (!ended || !opened) {
        StartButton->setEnabled(false);
        MatrixButton->setEnabled(false);
        PromisesButton->setEnabled(false);
        return;
    }
    // The devices have to be in the controls before SetIdle, which enables the run buttons only if
    // a choice has been made.
    settings_.ShowDevices(std::move(devices), std::move(defaultRates), std::move(monitorContext),
                          chosen.output, chosen.input);
    SetIdle(true);
}

loopback::Setting LoopbackDialog::ChosenSetting() const {
    return settings_.ChosenSetting();
}

const loopback::Result* LoopbackDialog::LastResult() const {
    return results_.empty() ? nullptr : &results_.back();
}

// The pointer leads into results_, so it holds until a result is added or the results are cleared.
// With shown_ at -1, as at the start of a run, there is none.
const loopback::Result* LoopbackDialog::ShownResult() const {
    return shown_ >= 0 && shown_ < static_cast<int>(results_.size())
               ? &results_[static_cast<std::size_t>(shown_)]
               : nullptr;
}

// The one place that decides what can be clicked. Running needs an idle dialog and chosen devices;
// saving needs an idle dialog and a shown result that recorded something, so a setting that failed
// to open leaves the save button off.
void LoopbackDialog::SetIdle(bool idle) {
    const bool chosen = settings_.Chosen();
    settings_.SetEnabled(idle);
    StartButton->setEnabled(idle && chosen);
    MatrixButton->setEnabled(idle && chosen);
    PromisesButton->setEnabled(idle && chosen);
    const loopback::Result* shown = ShownResult();
    SaveRecordingButton->setEnabled(idle && shown != nullptr && !shown->recording.empty());
}

// Wraps a run: checks, clears the old results, locks, calls `body` on the library thread and
// restores the dialog. `body` must send its widget work through OnGui. Returns after the run has
// ended or been given up on.
template <typename Body> void LoopbackDialog::RunWhileLocked(RunKind kind, Body&& body) {
    // The dialog still handles events during a run, closing among them, so a second run could
    // otherwise begin inside the first and clear the results it is filling.
    if (running_ || !settings_.Chosen()) {
        return;
    }
    // The choices are read here, before the controls are locked, and handed to the body as values;
    // it has no need to touch a control from the library thread.
    const loopback::Endpoint output = settings_.ChosenOutput();
    loopback::Endpoint input = settings_.ChosenInput();
    const loopback::MonitorChoice monitor =
        Monitor->isChecked() ? settings_.MonitorNow() : loopback::MonitorChoice{};
    // A monitor of the output takes the place of the chosen input, so the run records what is
    // played without a cable between the two.
    if (monitor.kind != loopback::MonitorChoice::Kind::None) {
        input = monitor.input;
    }
    const loopback::Setting setting = ChosenSetting();
    running_ = true;
    // Emptied before the table, so that a row change signalled while the table is cleared finds no
    // result to show.
    results_.clear();
    shown_ = -1;
    table_.Clear(kind == RunKind::Promises ? LoopbackResults::Shown::Promises
                                           : LoopbackResults::Shown::Settings);
    SetIdle(false);
    pictures_.Clear();
    // As a probe's, the lines replace what the text box showed.
    if (textBox_.clear) {
        textBox_.clear();
    }
    // A fault in the library ends this handler; the dialog must be usable again after it.
    struct BackToIdle {
        LoopbackDialog* dialog;
        ~BackToIdle() {
            dialog->running_ = false;
            patests::StreamTestInterrupted = false;
            dialog->SetTitle({});
            dialog->SetIdle(true);
            if (std::exchange(dialog->closeWhenStopped_, false)) {
                QMetaObject::invokeMethod(dialog, &QDialog::close, Qt::QueuedConnection);
            }
        }
    } backToIdle{this};
    // Set before the library starts its threads, taken back after it has stopped them.
    std::optional<loopback::MonitorSource> source;
    if (monitor.kind == loopback::MonitorChoice::Kind::Server) {
        source.emplace();
    }
    // On the library thread: what touches the dialog goes back to the GUI thread.
    const bool ended = librarythread::Run(
        [&] {
            // A promise check gets no session from here, unlike the loopback and matrix bodies,
            // which call the library within the one opened below.
            if (kind == RunKind::Promises) {
                body(output, input, setting);
                return;
            }
            const loopback::LibrarySession library;
            // If the library fails to initialise, the body is not called and the run ends without
            // a row.
            if (library.Error() == paNoError) {
                body(output, input, setting);
            }
        },
        [this](const std::string& line) {
            const QString told =
                QString::fromStdString(line) + QStringLiteral("; Close gives up on it");
            TellHang(told);
            table_.SetSummary(told);
        });
    // Each body closes its output with ClearOutputList as it finishes. One that was given up on
    // has not got that far, so it is done here.
    if (!ended) {
        patests::ClearOutputList();
    }
}

// Both text box functions are optional; without one the line is dropped here.
void LoopbackDialog::TellHang(const QString& line) {
    if (textBox_.append) {
        textBox_.append(line.toStdString());
    }
}

void LoopbackDialog::SetTitle(const QString& doing) {
    // Seen in the task bar while the dialog is behind, and by scripts that drive the window.
    setWindowTitle(doing.isEmpty() ? QStringLiteral("Loopback Test")
                                   : QStringLiteral("Loopback Test: ") + doing);
}

// Called from the library thread during a run; the value is captured by copy and the progress bar
// is set on the GUI thread.
void LoopbackDialog::ShowProgress(double done) {
    librarythread::OnGui([this, done] { table_.SetProgress(done); });
}

void LoopbackDialog::Start() {
    RunWhileLocked(RunKind::Loopback, [this](const loopback::Endpoint& output,
                                             const loopback::Endpoint& input,
                                             const loopback::Setting& setting) {
        librarythread::OnGui([this] { SetTitle(QStringLiteral("running")); });
        loopback::Result result = loopback::Run(output, input, setting, Interruptible(),
                                                [this](double done) { ShowProgress(done); });
        // The lambda borrows `result` from the library thread's stack and moves it out, which
        // works because OnGui does not return before the lambda has run.
        librarythread::OnGui([this, &result] {
            // Stored before the row is added or selected: the lines, the row and ShowResult(0) all
            // read it from results_.
            results_.push_back(std::move(result));
            Progress->setValue(100);
            patests::WriteLines(loopback::Lines(results_.back()));
            patests::ClearOutputList();
            // One setting, one row: its figures at a glance, as the matrix shows them.
            table_.Append(results_.back());
            table_.SelectFirstRow();
            ShowResult(0);
        });
    });
}

void LoopbackDialog::RunMatrix() {
    RunWhileLocked(RunKind::Loopback, [this](const loopback::Endpoint& output,
                                             const loopback::Endpoint& input,
                                             const loopback::Setting& base) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(output.device);
        // The list of settings is built here for its length alone, to give the title and the bar
        // their total. It starts from the same base setting the run gets; 0.0 stands for an
        // unknown default rate.
        const std::size_t total =
            loopback::MatrixSettings(base, info != nullptr ? info->defaultSampleRate : 0.0).size();
        // `done` counts finished settings, so the title names the next one. With 10 of 40 done it
        // reads "setting 11 of 40" at 25 percent; after the last, the minimum holds it at "setting
        // 40 of 40" and the bar is at 100. The maximum avoids dividing by zero for an empty list.
        const auto setting = [this, total](std::size_t done) {
            SetTitle(QStringLiteral("setting %1 of %2").arg(std::min(done + 1, total)).arg(total));
            Progress->setValue(static_cast<int>(done * 100 / std::max<std::size_t>(total, 1)));
        };
        librarythread::OnGui([&] { setting(0); });
        patests::WriteLines(loopback::MatrixHeading(output, input, base));
        std::size_t notRun = 0;
        const std::vector<loopback::Result> results = loopback::RunMatrix(
            output, input, base, Interruptible(),
            [&](const loopback::Result& row) {
                patests::WriteLine(loopback::MatrixLine(row));
                librarythread::OnGui([&] {
                    // A copy is kept, since RunMatrix goes on to return its own list for the
                    // closing lines. The new size is also the number of settings done.
                    results_.push_back(row);
                    table_.Append(row);
                    setting(results_.size());
                    // The first row is selected only while nothing is shown, so rows that arrive
                    // later do not take the selection away from one the user has picked.
                    if (shown_ < 0) {
                        table_.SelectFirstRow();
                    }
                });
            },
            &notRun);
        // notRun carries the settings an interruption left out, so the closing lines can count
        // them beside the finished ones.
        patests::WriteLines(loopback::MatrixEnd(results, notRun));
        patests::ClearOutputList();
        librarythread::OnGui([&] { table_.ShowMatrixEnd(results); });
    });
}

void LoopbackDialog::CheckPromises() {
    RunWhileLocked(RunKind::Promises, [this](const loopback::Endpoint& output,
                                             const loopback::Endpoint& input,
                                             const loopback::Setting&) {
        // The input is the one the loopback would record: it hears the output.
        const promises::Target target{output.device, input.device, true};
        const std::span<const promises::Promise> table = promises::Table();
        // The same reckoning as for the matrix: the title names the promise being checked, the bar
        // shows the share already finished.
        const auto checked = [this, total = table.size()](std::size_t done) {
            SetTitle(QStringLiteral("promise %1 of %2").arg(std::min(done + 1, total)).arg(total));
            Progress->setValue(static_cast<int>(done * 100 / std::max<std::size_t>(total, 1)));
        };
        librarythread::OnGui([&] { checked(0); });
        std::size_t done = 0;
        // The interrupt flag is read here without being cleared, so it gives the same answer
        // however often it is asked; BackToIdle resets it after the run.
        const std::vector<promises::Outcome> outcomes = promises::CheckAll(
            target,
            // Closing the dialog stops after the promise in progress, as the command line's
            // interrupt does.
            [] { return patests::StreamTestInterrupted.load(); },
            [&](const promises::Promise& promise, const promises::Outcome& outcome) {
                patests::WriteLine(promises::Line(promise, outcome));
                // Counted on the library thread before the GUI work, which then shows the outcome
                // and the new count together.
                ++done;
                librarythread::OnGui([&] {
                    table_.Append(promise, outcome);
                    checked(done);
                });
            });
        const std::string summary = promises::Summary(table, outcomes);
        patests::WriteLine(summary);
        patests::ClearOutputList();
        librarythread::OnGui([&] { table_.ShowPromisesEnd(summary); });
    });
}

// A negative row means that none is current, as after the table was cleared; the pictures are then
// left alone.
void LoopbackDialog::RowChosen() {
    if (const int row = table_.ChosenRow(); row >= 0) {
        ShowResult(row);
    }
}

// Makes a stored result the shown one. Table rows and results_ grow together, so a row number
// serves as the index; one out of range changes nothing.
void LoopbackDialog::ShowResult(int index) {
    if (index < 0 || index >= static_cast<int>(results_.size())) {
        return;
    }
    shown_ = index;
    pictures_.Show(results_[static_cast<std::size_t>(index)]);
    // Brings the save button in line with the newly shown result. Passing !running_ keeps the
    // controls locked when a row is picked during a matrix run.
    SetIdle(!running_);
}

// The channel list also signals while it is being filled or emptied, when there may be no shown
// result; the null check covers that.
void LoopbackDialog::ShowSpectrum() {
    if (const loopback::Result* result = ShownResult()) {
        pictures_.ShowSpectrum(*result);
    }
}

QString LoopbackDialog::AskRecordingPathByDialog(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Save Recording"),
                                        QStringLiteral("loopback-recording.wav"),
                                        QStringLiteral("WAV files (*.wav);;All files (*)"));
}

void LoopbackDialog::SaveRecording() {
    const QString path = AskRecordingPath(this);
    // An empty path means that the file dialog was cancelled.
    if (!path.isEmpty()) {
        SaveRecordingTo(path);
    }
}

// Returns true once the file is written. On failure the reason is shown in a message box before it
// returns false; having no shown result is reported the same way.
bool LoopbackDialog::SaveRecordingTo(const QString& path) {
    const loopback::Result* shown = ShownResult();
    // An empty optional means success. The path is converted to the encoding the system uses for
    // file names, as the writer takes plain bytes.
    const std::optional<std::string> failure =
        shown ? loopback::WriteRecording(QFile::encodeName(path).toStdString(), shown->recording,
                                         shown->channels, shown->sampleRate)
              : std::optional<std::string>("there is no recording to save");
    if (!failure) {
        return true;
    }
    QMessageBox::critical(
        this, QStringLiteral("Save Recording"),
        QStringLiteral("The recording could not be saved to %1.\n\n%2")
            .arg(QDir::toNativeSeparators(path), QString::fromStdString(*failure)));
    return false;
}

// Returns whether a run stands in the way, in which case the caller must drop its close. The close
// is only noted in closeWhenStopped_, and BackToIdle carries it out when the run has wound up.
bool LoopbackDialog::StopBeforeClosing() {
    if (!running_) {
        return false;
    }
    closeWhenStopped_ = true;
    // A call that hangs is given up on; else the run stops after the setting in progress.
    const std::string givenUp = librarythread::GiveUp();
    if (!givenUp.empty()) {
        TellHang(QString::fromStdString(givenUp));
    }
    // Asks the run to stop at its next check; a loopback or matrix run takes the flag through
    // Interruptible, a promise check reads it between promises.
    patests::StreamTestInterrupted = true;
    return true;
}

// Serves the window's close button and the Close button. During a run the event is ignored, so the
// dialog stays until the queued close comes through here again with running_ false.
void LoopbackDialog::closeEvent(QCloseEvent* event) {
    if (StopBeforeClosing()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// The Escape key arrives here without a close event, so the same check is needed; without it the
// dialog would vanish while its run went on. QDialog's closeEvent also calls this, by which time
// nothing is running and it passes straight through.
void LoopbackDialog::reject() {
    if (!StopBeforeClosing()) {
        QDialog::reject();
    }
}
