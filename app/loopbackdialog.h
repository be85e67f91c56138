#pragma once

// The loopback test in the window: the output and the input device of the chosen host API, a
// progress bar while the test runs, the picture of what came back, and the recording saved as
// a WAV file. The results go into the main window's text box as the same lines that --loopback
// prints.

#include "app/loopbackplot.h"

#include <QDialog>

#include <memory>
#include <vector>

namespace loopback {
struct Endpoint;
struct Result;
} // namespace loopback

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

class LoopbackDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoopbackDialog(QWidget* parent = nullptr);
    ~LoopbackDialog() override;

    QComboBox* Output = nullptr;
    QComboBox* Input = nullptr;
    QPushButton* StartButton = nullptr;
    QPushButton* SaveRecordingButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QProgressBar* Progress = nullptr;
    LoopbackPlot* Plot = nullptr;

    // Asks where to save the recording; an empty path for none. Replaceable for tests.
    static QString (*AskRecordingPath)(QWidget* parent);
    static QString AskRecordingPathByDialog(QWidget* parent);

    // Writes the last recording to `path`; a failure is shown in a message box.
    bool SaveRecordingTo(const QString& path);

    bool Running() const { return running_; }
    // The last test's result; null before the first.
    const loopback::Result* LastResult() const { return result_.get(); }

public slots:
    void Start();
    void SaveRecording();

protected:
    // During a test, closing stops it first and closes once the streams are closed.
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void LoadDevices();
    // Whether a test runs and is now asked to stop, the dialog to close once it has.
    bool StopBeforeClosing();
    void SetIdle(bool idle);

    std::vector<loopback::Endpoint> devices_;
    std::unique_ptr<loopback::Result> result_;
    bool running_ = false;
    bool closeWhenStopped_ = false;
};
