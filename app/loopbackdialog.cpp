/*
 * Runs one loopback test between a chosen output and input device, shows the result as a plot and
 * as text lines, and saves the recording on request. Start holds the whole test, and running_
 * marks that span: it blocks a second start and turns an attempt to close into a request to stop.
 * When the test ends by whatever path, a guard object brings the controls back, and SetIdle works
 * out which are enabled from the selections and the stored result. A close put off during a
 * completed test then follows through the event loop.
 */
#include "app/loopbackdialog.h"

#include "app/main1.h"
#include "app/recordingfile.h"
#include "loopback/engine.h"
#include "loopback/devices.h"
#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <portaudio.h>

namespace {

// The name is put in last, so a device name that itself contains something like %1 is not taken
// for a placeholder.
QString Shown(const loopback::Endpoint& device) {
    return QStringLiteral("[%1] %2").arg(device.index).arg(QString::fromStdString(device.name));
}

} // namespace

QString (*LoopbackDialog::AskRecordingPath)(QWidget*) = &LoopbackDialog::AskRecordingPathByDialog;

LoopbackDialog::LoopbackDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LoopbackDialog"));
    setWindowTitle(QStringLiteral("Loopback Test"));
    Output = new QComboBox(this);
    Output->setObjectName(QStringLiteral("Output"));
    Output->setAccessibleName(QStringLiteral("Output device"));
    Output->setAccessibleDescription(QStringLiteral("The device that plays the test signal"));
    Input = new QComboBox(this);
    Input->setObjectName(QStringLiteral("Input"));
    Input->setAccessibleName(QStringLiteral("Input device"));
    Input->setAccessibleDescription(QStringLiteral("The device that records it"));
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setAccessibleName(QStringLiteral("Test progress"));
    Progress->setAccessibleDescription(QStringLiteral("How far the recording has come"));
    Plot = new LoopbackPlot(this);
    StartButton = new QPushButton(QStringLiteral("&Start"), this);
    StartButton->setObjectName(QStringLiteral("Start"));
    StartButton->setAccessibleDescription(
        QStringLiteral("Plays the test signal and records it, then shows what came back"));
    SaveRecordingButton = new QPushButton(QStringLiteral("Save &Recording\u2026"), this);
    SaveRecordingButton->setObjectName(QStringLiteral("SaveRecording"));
    SaveRecordingButton->setAccessibleDescription(
        QStringLiteral("Saves the received signal as a WAV file"));
    SaveRecordingButton->setEnabled(false);
    CloseButton = new QPushButton(QStringLiteral("&Close"), this);
    CloseButton->setObjectName(QStringLiteral("Close"));
    CloseButton->setAccessibleDescription(
        QStringLiteral("Closes the dialog; a running test is stopped first"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Output:"), Output);
    form->addRow(QStringLiteral("&Input:"), Input);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(StartButton);
    buttons->addWidget(SaveRecordingButton);
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(Progress);
    // The stretch factor gives the plot the extra height when the dialog grows.
    layout->addWidget(Plot, 1);
    layout->addLayout(buttons);
    setTabOrder(Output, Input);
    setTabOrder(Input, StartButton);
    setTabOrder(StartButton, SaveRecordingButton);
    setTabOrder(SaveRecordingButton, CloseButton);
    StartButton->setDefault(true);

    connect(StartButton, &QPushButton::clicked, this, &LoopbackDialog::Start);
    connect(SaveRecordingButton, &QPushButton::clicked, this, &LoopbackDialog::SaveRecording);
    connect(CloseButton, &QPushButton::clicked, this, &LoopbackDialog::close);
    // This comes last because it fills the two combo boxes and decides whether StartButton is
    // enabled.
    LoadDevices();
}

// Defined here because the header only declares loopback::Result, and the unique_ptr needs the
// complete type to delete it.
LoopbackDialog::~LoopbackDialog() = default;

void LoopbackDialog::LoadDevices() {
    // PortAudio must be initialised while the devices and the defaults are queried, so the session
    // lasts for the whole function.
    const loopback::LibrarySession library;
    if (library.Error() != paNoError) {
        StartButton->setEnabled(false);
        return;
    }
    devices_ = loopback::HostApiDevices();
    const loopback::Preselection chosen =
        loopback::Preselect(devices_, Pa_GetDefaultOutputDevice(), Pa_GetDefaultInputDevice());
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        // Each item carries its position in devices_, since a row number would not do. With an
        // output-only, an input-only and a two-way device, the second row of Input is devices_[2].
        const auto position = static_cast<int>(i);
        if (devices_[i].outputs > 0) {
            Output->addItem(Shown(devices_[i]), position);
        }
        if (devices_[i].inputs > 0) {
            Input->addItem(Shown(devices_[i]), position);
        }
    }
    // The preselection is looked up as positions in devices_, not as PortAudio indices. If
    // findData finds nothing it returns -1, which leaves the box without a selection and, below,
    // the start button disabled.
    Output->setCurrentIndex(Output->findData(chosen.output));
    Input->setCurrentIndex(Input->findData(chosen.input));
    StartButton->setEnabled(Output->currentIndex() >= 0 && Input->currentIndex() >= 0);
}

void LoopbackDialog::SetIdle(bool idle) {
    Output->setEnabled(idle);
    Input->setEnabled(idle);
    StartButton->setEnabled(idle && Output->currentIndex() >= 0 && Input->currentIndex() >= 0);
    SaveRecordingButton->setEnabled(idle && result_ && !result_->recording.empty());
}

void LoopbackDialog::Start() {
    // Start is a public slot and can be called without the button, so it checks for itself what
    // the button's enabled state otherwise ensures.
    if (running_ || Output->currentIndex() < 0 || Input->currentIndex() < 0) {
        return;
    }
    const loopback::Endpoint output = devices_[Output->currentData().toUInt()];
    const loopback::Endpoint input = devices_[Input->currentData().toUInt()];
    running_ = true;
    // The old result goes before the test begins. If the test then fails, SetIdle finds no result
    // and does not offer the previous recording for saving.
    result_.reset();
    SetIdle(false);
    Progress->setValue(0);
    Plot->Clear();
    // A fault in the library ends this handler; the dialog must be usable again after it.
    struct BackToIdle {
        LoopbackDialog* dialog;
        ~BackToIdle() {
            // This runs on a normal end, on the early return and on an exception. running_ and the
            // stop request are cleared before the controls come back, so a request made during
            // this test does not carry over to the next one.
            dialog->running_ = false;
            patests::StreamTestInterrupted = false;
            dialog->SetIdle(true);
        }
    } backToIdle{this};
    {
        // The inner block ends the library session before the results are shown. On the early
        // return result_ is still null, so nothing below may be reached without a result.
        const loopback::LibrarySession library;
        if (library.Error() != paNoError) {
            return;
        }
        result_ =
            std::make_unique<loopback::Result>(loopback::Run(output, input, {}, [this](double done) {
                // The value is a fraction of the whole: 0.427 shows as 42 on the bar's range of 0
                // to 100.
                Progress->setValue(static_cast<int>(done * 100.0));
            }));
    }
    Progress->setValue(100);
    Plot->SetResult(*result_);
    // As a probe's, the lines replace what the text box showed.
    if (Form1 != nullptr) {
        Form1->Memo1->ClearLines();
    }
    for (const std::string& line : loopback::Lines(*result_)) {
        patests::WriteLine(line);
    }
    patests::ClearOutputList();
    if (closeWhenStopped_) {
        // The call is queued so that it runs after Start has returned and the guard has cleared
        // running_. A direct close would still find the test running and merely ask it to stop
        // again.
        QMetaObject::invokeMethod(this, &QDialog::close, Qt::QueuedConnection);
    }
}

QString LoopbackDialog::AskRecordingPathByDialog(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Save Recording"),
                                        QStringLiteral("loopback-recording.wav"),
                                        QStringLiteral("WAV files (*.wav);;All files (*)"));
}

void LoopbackDialog::SaveRecording() {
    const QString path = AskRecordingPath(this);
    if (!path.isEmpty()) {
        SaveRecordingTo(path);
    }
}

// An empty optional means success, otherwise it holds the reason. A missing result is turned into
// such a reason too, so both cases end in the same message box.
bool LoopbackDialog::SaveRecordingTo(const QString& path) {
    const std::optional<QString> failure =
        result_
            ? WriteRecording(path, result_->recording, result_->channels, result_->sampleRate)
            : std::optional<QString>(QStringLiteral("there is no recording to save"));
    if (!failure) {
        return true;
    }
    QMessageBox::critical(this, QStringLiteral("Save Recording"),
                          QStringLiteral("The recording could not be saved to %1.\n\n%2")
                              .arg(QDir::toNativeSeparators(path), *failure));
    return false;
}

// A true return tells the caller to leave the dialog open for now. The test sees the flag and
// ends, and Start then closes the dialog.
bool LoopbackDialog::StopBeforeClosing() {
    if (!running_) {
        return false;
    }
    closeWhenStopped_ = true;
    patests::StreamTestInterrupted = true;
    return true;
}

void LoopbackDialog::closeEvent(QCloseEvent* event) {
    if (StopBeforeClosing()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// The Escape key comes here without a close event, so the check in closeEvent alone would let the
// dialog vanish during a test.
void LoopbackDialog::reject() {
    if (!StopBeforeClosing()) {
        QDialog::reject();
    }
}
