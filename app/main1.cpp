#include "app/main1.h"

#include "dialogs/loopbackdialog.h"
#include "platform/librarythread.h"

#include "app/placement.h"
#include "app/windowoutput.h"
#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"
#include "platform/librarywords.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QKeySequence>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTime>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>
#include <string>

TForm1* Form1 = nullptr;

void SetMainWindow(TForm1* form) {
    Form1 = form;
    SetOutputTextBox(form != nullptr ? form->Memo1 : nullptr);
}

namespace {

// Where the window's outer top-left corner goes when the screen has room for it there.
const QPoint DesignedPlace(619, 112);

// The width the caption needs in `font`: its own plus the margins and frame that the style
// puts around a push button's contents.
double CaptionWidth(const QPushButton& button, const QFont& font) {
    QStyleOptionButton option;
    option.initFrom(&button);
    const int around = button.style()
                           ->sizeFromContents(QStyle::CT_PushButton, &option, QSize(0, 0), &button)
                           .width();
    return QFontMetricsF(font).horizontalAdvance(button.text()) + around;
}

double FontSize(const QFont& font) {
    return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
}

QFont Resized(QFont font, double size) {
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(size);
    } else {
        font.setPixelSize(static_cast<int>(size));
    }
    return font;
}

// The layout's widths are fixed, so a caption that does not fit in the inherited font gets the
// largest smaller one it fits in, in steps of half a point (or a pixel). Below half the size it
// would not be legible anyway.
void FitCaption(QPushButton& button) {
    const QFont inherited = button.font();
    const double step = inherited.pointSizeF() > 0 ? 0.5 : 1;
    const double smallest = FontSize(inherited) / 2;
    QFont font = inherited;
    for (double size = FontSize(inherited);
         CaptionWidth(button, font) > button.width() && size - step >= smallest;) {
        size -= step;
        font = Resized(inherited, size);
    }
    if (font != inherited) {
        button.setFont(font);
    }
}

} // namespace

const char* const TForm1::ClosingMessage =
    "Portaudio.dll probably crashes the Application on Close if You only request "
    "informations.\rThe App does not chrash once You have opened any Output or Input. (Stream "
    "Test)\r\rThis is a known Bug of one specific Portaudio.dll !  Thanks";

QString (*TForm1::AskReportPath)(QWidget*) = &TForm1::AskReportPathByDialog;

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    // The layout's own position is ignored for a top-level window.
    move(DesignedPlace);
    resize(400, 401);
    PlaceOnScreen();
    SaveReportAction = new QAction(QStringLiteral("Save Report\u2026"), this);
    SaveReportAction->setObjectName(QStringLiteral("SaveReportAction"));
    SaveReportAction->setShortcut(QKeySequence::Save);
    connect(SaveReportAction, &QAction::triggered, this, &TForm1::SaveReport);
    LoopbackTestAction = new QAction(QStringLiteral("Loopback Test\u2026"), this);
    LoopbackTestAction->setObjectName(QStringLiteral("LoopbackTestAction"));
    LoopbackTestAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(LoopbackTestAction, &QAction::triggered, this, &TForm1::LoopbackTest);
    LibraryMessagesAction = new QAction(QStringLiteral("Library Messages\u2026"), this);
    LibraryMessagesAction->setObjectName(QStringLiteral("LibraryMessagesAction"));
    LibraryMessagesAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(LibraryMessagesAction, &QAction::triggered, this, &TForm1::ShowLibraryMessages);
    // The text box shows its actions in its context menu; the shortcuts work in the whole window.
    Memo1->addAction(SaveReportAction);
    Memo1->addAction(LoopbackTestAction);
    Memo1->addAction(LibraryMessagesAction);
    // What a screen reader says for the one place where the results are.
    Memo1->setAccessibleName(QStringLiteral("Results"));
    Memo1->setAccessibleDescription(
        QStringLiteral("The lines of the last probe or loopback test; Ctrl+S saves them"));
}

void TForm1::PlaceOnScreen() {
    if (const QScreen* screen = this->screen()) {
        move(
            PlaceWithin(QRect(DesignedPlace, frameGeometry().size()), screen->availableGeometry()));
    }
}

// The frame's size is known only once the window system has framed the window, which may be
// after it shows. The window is fitted once then, so that later it stays where the user puts it.
void TForm1::FitFrameOnScreen() {
    if (frameFitted_ || !isVisible() || frameGeometry().size() == size()) {
        return;
    }
    frameFitted_ = true;
    PlaceOnScreen();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Measuring the captions loads fonts and a text shaper, which the first paint needs anyway:
    // they are fitted when the window is first exposed, just before that paint, not earlier.
    if (!captionsFitted_ && windowHandle() != nullptr) {
        windowHandle()->installEventFilter(this);
    }
    FitFrameOnScreen();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle() &&
        windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        FitCaptions();
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::FitCaptions() {
    if (captionsFitted_) {
        return;
    }
    captionsFitted_ = true;
    for (QPushButton* button : findChildren<QPushButton*>()) {
        FitCaption(*button);
    }
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    FitFrameOnScreen();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Nothing waits for a hung call once the window is gone.
    librarythread::GiveUpOnceHanging();
    FormClose();
    event->accept();
}

void TForm1::FormClose() {
    QMessageBox::information(this, QString(), QString::fromLatin1(ClosingMessage));
}

void TForm1::ShowOutputList() {
    Memo1->ClearLines();
    if (patests::OutputList) {
        Memo1->SetLines(*patests::OutputList);
    }
    patests::ClearOutputList();
}

void TForm1::EnableTestButtons(bool Enable) {
    for (QPushButton* button :
         {Button1, Button2, Button3, Button4, Button5, Button6, Button7, Button8, Button9}) {
        button->setEnabled(Enable);
    }
    Button10->setEnabled(!Enable);
    // A report saved now would lack the rest of the stream test's lines; a loopback test would
    // open a second stream beside the probe's.
    SaveReportAction->setEnabled(Enable);
    LoopbackTestAction->setEnabled(Enable);
}

void TForm1::Button1Click() {
    close();
}

bool TForm1::RunProbe(const QPushButton* button, const std::function<void()>& probe, bool listed) {
    // What came before the run is not the run's: the library's own threads, a loopback test.
    TakeLibraryMessages(QStringLiteral("Between runs"));
    EnableTestButtons(false);
    CollectWindowOutput(listed);
    // A fault that ends the probe must not leave every button disabled.
    struct BackToIdle {
        TForm1* form;
        ~BackToIdle() {
            CollectWindowOutput(false);
            patests::StreamTestInterrupted = false;
            form->EnableTestButtons(true);
        }
    } backToIdle{this};
    // What the probe wrote, shown as it would have come, where the probe does not end well.
    const auto showCollected = [this, listed] {
        if (listed) {
            for (const std::string& text : CollectedWindowOutput()) {
                Memo1->AppendText(text);
            }
            CollectWindowOutput(false);
        }
    };
    bool ended = false;
    try {
        ended = librarythread::Run(probe, [this, &showCollected](const std::string& line) {
            showCollected();
            Memo1->AppendText(line + "; interrupt Stream Test gives up on it");
        });
    } catch (...) {
        showCollected();
        // The crashed call's lines are the ones that may say why.
        TakeLibraryMessages(button->text());
        throw;
    }
    TakeLibraryMessages(button->text());
    if (!ended) {
        patests::ClearOutputList();
    }
    return ended;
}

void TForm1::Button2Click() {
    Memo1->ClearLines();
    RunProbe(Button2, [] {
        patests::WritePreferredApiIndex();
        patests::ClearOutputList();
    });
}

void TForm1::Button3Click() {
    RunListedProbe(Button3, &patests::TestInitTerminate);
}

void TForm1::Button4Click() {
    RunListedProbe(Button4, &patests::TestErrorText);
}

void TForm1::Button5Click() {
    RunListedProbe(Button5, &patests::TestVersion);
}

void TForm1::Button6Click() {
    RunListedProbe(Button6, &patests::TestApiInfo);
}

void TForm1::Button7Click() {
    RunListedProbe(Button7, &patests::TestDeviceInfo);
}

void TForm1::Button8Click() {
    RunListedProbe(Button8, &patests::TestFormatInfo);
}

void TForm1::RunListedProbe(const QPushButton* button, void (*probe)()) {
    if (RunProbe(button, probe, true)) {
        ShowOutputList();
    }
}

void TForm1::Button9Click() {
    Memo1->ClearLines();
    RunProbe(Button9, [] {
        patests::TestStreams();
        patests::ClearOutputList();
    });
}

void TForm1::Button10Click() {
    // A call that hangs is given up; else the stream test stops before its next device.
    const std::string givenUp = librarythread::GiveUp();
    if (!givenUp.empty()) {
        Memo1->AppendText(givenUp);
        return;
    }
    patests::StreamTestInterrupted = true;
}

LoopbackDialog::TextBoxLink TForm1::LoopbackTextBox() {
    return {[this] { Memo1->ClearLines(); },
            [this](const std::string& text) { Memo1->AppendText(text); }};
}

void TForm1::LoopbackTest() {
    // The dialog lists the devices before it shows: a hang there is given up by the interrupt.
    EnableTestButtons(false);
    TakeLibraryMessages(QStringLiteral("Between runs"));
    struct BackToIdle {
        TForm1* form;
        ~BackToIdle() { form->EnableTestButtons(true); }
    } backToIdle{this};
    LoopbackDialog dialog(this, LoopbackTextBox());
    if (!dialog.ListingGivenUp()) {
        dialog.exec();
    }
    TakeLibraryMessages(QStringLiteral("Loopback Test"));
}

void TForm1::TakeLibraryMessages(const QString& title) {
    const std::vector<platform::CaughtCall> calls = platform::librarywords::TakeCaught();
    if (!calls.empty()) {
        LibraryMessages()->AddRun(title + QStringLiteral(", ") +
                                      QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
                                  calls);
    }
}

// A dialog, not a part of the window: the window's layout is fixed, and the messages are
// wanted beside it while the buttons are pressed, as long as the user likes.
QDialog* TForm1::LibraryMessagesDialog() {
    if (messagesDialog_ == nullptr) {
        messagesDialog_ = new QDialog(this);
        messagesDialog_->setObjectName(QStringLiteral("LibraryMessagesDialog"));
        messagesDialog_->setWindowTitle(QStringLiteral("Library Messages"));
        messagesDialog_->resize(640, 360);
        messagesView_ = new LibraryMessagesView(messagesDialog_);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, messagesDialog_);
        connect(buttons, &QDialogButtonBox::rejected, messagesDialog_, &QDialog::close);
        auto* layout = new QVBoxLayout(messagesDialog_);
        layout->addWidget(messagesView_);
        layout->addWidget(buttons);
    }
    return messagesDialog_;
}

LibraryMessagesView* TForm1::LibraryMessages() {
    LibraryMessagesDialog();
    return messagesView_;
}

void TForm1::ShowLibraryMessages() {
    QDialog* dialog = LibraryMessagesDialog();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

QString TForm1::AskReportPathByDialog(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Save Report"),
                                        QStringLiteral("portaudio-report.txt"),
                                        QStringLiteral("Text files (*.txt);;All files (*)"));
}

void TForm1::SaveReport() {
    const QString path = AskReportPath(this);
    if (!path.isEmpty()) {
        SaveReportTo(path);
    }
}

bool TForm1::SaveReportTo(const QString& path) {
    const QByteArray report = Memo1->ReportText().toUtf8();
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(report) == report.size() && file.commit()) {
        return true;
    }
    const QString reason = file.errorString();
    // An earlier file of that name stays as it was, and no part of this one is left.
    file.cancelWriting();
    QMessageBox::critical(this, QStringLiteral("Save Report"),
                          QStringLiteral("The report could not be saved to %1.\n\n%2")
                              .arg(QDir::toNativeSeparators(path), reason));
    return false;
}
