#pragma once

// The loopback test in the window: the settings panel (the output and the input device of the
// chosen host API, the stream's setting), one run or the matrix of settings (the results: a
// sortable table, a row as each setting ends), and the pictures of the shown run; the shown run's
// recording saved as a WAV file. The dialog assembles the three parts and runs the tests on the
// library thread. The results go into the main window's text box as the same lines that
// --loopback prints.

#include "dialogs/loopbackpictures.h"
#include "dialogs/loopbackresults.h"
#include "dialogs/loopbacksettings.h"
#include "loopback/monitor.h"
#include "loopback/settings.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

namespace loopback {
struct Endpoint;
struct Result;
} // namespace loopback

class QPushButton;

class LoopbackDialog : public QDialog {
    Q_OBJECT
public:
    // The main window's text box, where the runs' lines go: emptied as a run starts, told of a
    // call that hangs. The dialog's lines themselves come through the output log.
    struct TextBoxLink {
        std::function<void()> clear;
        std::function<void(const std::string&)> append;
    };
    explicit LoopbackDialog(QWidget* parent = nullptr, TextBoxLink textBox = {});
    ~LoopbackDialog() override;

    // The parts' controls, by name for tests and scripts.
    QComboBox* Output = nullptr;
    QComboBox* Input = nullptr;
    QComboBox* Format = nullptr;
    QComboBox* Rate = nullptr;
    QComboBox* Frames = nullptr;
    QComboBox* Channels = nullptr;
    QComboBox* LatencyChoice = nullptr;
    QComboBox* ModeChoice = nullptr;
    QCheckBox* NoDither = nullptr;
    QCheckBox* NoClip = nullptr;
    QCheckBox* Monitor = nullptr;
    QPushButton* StartButton = nullptr;
    QPushButton* MatrixButton = nullptr;
    QPushButton* SaveRecordingButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QProgressBar* Progress = nullptr;
    MatrixModel* Rows = nullptr;
    QSortFilterProxyModel* SortedRows = nullptr;
    QTableView* MatrixView = nullptr;
    QLabel* Summary = nullptr;
    QTabWidget* Pictures = nullptr;
    LoopbackPlot* Plot = nullptr;
    RoutingGrid* Routing = nullptr;
    QComboBox* ShownChannel = nullptr;
    SpectrumPlot* Spectrum = nullptr;

    // What decides whether the input can record what the output plays; read while the library
    // is initialised. Replaceable for tests.
    static loopback::MonitorContext (*MonitorContextNow)();

    // Asks where to save the recording; an empty path for none. Replaceable for tests.
    static QString (*AskRecordingPath)(QWidget* parent);
    static QString AskRecordingPathByDialog(QWidget* parent);

    // Writes the shown run's recording to `path`; a failure is shown in a message box.
    bool SaveRecordingTo(const QString& path);

    // The setting that the controls choose.
    loopback::Setting ChosenSetting() const;

    bool Running() const { return running_; }
    // Whether listing the devices was given up on (a call that hung): nothing to show then.
    bool ListingGivenUp() const { return listingGivenUp_; }
    // The last run's result, and the one the pictures show; null before the first.
    const loopback::Result* LastResult() const;
    const loopback::Result* ShownResult() const;

public slots:
    void Start();
    void RunMatrix();
    void SaveRecording();

protected:
    // During a test, closing stops it first and closes once the streams are closed.
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void BuildButtons();
    void LayOut();
    void LoadDevices();
    // Runs `body(output, input, setting)` on the library thread with the library initialised
    // and the controls locked, then unlocks them.
    template <typename Body> void RunWhileLocked(Body&& body);
    // A call that hangs, or the run given up, in the main window's text box.
    void TellHang(const QString& line);
    // From the library thread.
    void ShowProgress(double done);
    // "Loopback Test: setting 3 of 34" while it runs, plain when idle.
    void SetTitle(const QString& doing);
    void ShowResult(int index);
    void ShowSpectrum();
    void RowChosen();
    // Whether a test runs and is now asked to stop, the dialog to close once it has.
    bool StopBeforeClosing();
    void SetIdle(bool idle);

    LoopbackSettings settings_;
    LoopbackResults table_;
    LoopbackPictures pictures_;
    std::vector<loopback::Result> results_;
    int shown_ = -1;
    bool running_ = false;
    bool closeWhenStopped_ = false;
    bool listingGivenUp_ = false;
    TextBoxLink textBox_;
};
