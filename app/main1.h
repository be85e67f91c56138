#pragma once

#include "dialogs/librarymessagesview.h"
#include "dialogs/loopbackdialog.h"
#include "ui_TForm1.h"

#include <QAction>
#include <QDialog>
#include <QString>
#include <QWidget>

#include <functional>

// The main window. Its controls come from the layout TForm1.ui, which also binds each
// button's click to its handler by name.
class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    // The message shown when the window closes.
    static const char* const ClosingMessage;

    // Asks where to save the report; an empty path for none. Replaceable for tests.
    static QString (*AskReportPath)(QWidget* parent);
    static QString AskReportPathByDialog(QWidget* parent);

    // Writes the text box's lines to `path` as UTF-8, each ended by "\n", replacing the file
    // whole or not at all. A failure is shown in a message box. Returns whether it was written.
    bool SaveReportTo(const QString& path);

    // "Save Report…": the text box's context menu and Ctrl+S.
    QAction* SaveReportAction = nullptr;
    // "Loopback Test…": the text box's context menu and Ctrl+L; opens the loopback dialog.
    QAction* LoopbackTestAction = nullptr;
    // "Library Messages…": the text box's context menu and Ctrl+M; shows what the library
    // wrote during the runs.
    QAction* LibraryMessagesAction = nullptr;

    // The view of what the library wrote, made when first needed; in a dialog of its own.
    LibraryMessagesView* LibraryMessages();
    QDialog* LibraryMessagesDialog();

public slots:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void SaveReport();
    void LoopbackTest();
    void ShowLibraryMessages();

public:
    // Where the loopback dialog's runs are told: this window's text box.
    LoopbackDialog::TextBoxLink LoopbackTextBox();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PlaceOnScreen();
    // Gives each caption that does not fit its fixed-width button the largest smaller font it
    // fits in; once, before the window's first paint.
    void FitCaptions();
    void FitFrameOnScreen();
    void FormClose();
    void ShowOutputList();
    void EnableTestButtons(bool Enable);
    // Runs a button's probe on the library thread with the other buttons disabled meanwhile;
    // a `listed` probe's lines are shown when it ends. Returns false when it was given up.
    bool RunProbe(const QPushButton* button, const std::function<void()>& probe,
                  bool listed = false);
    // A probe whose output list the text box shows when it ends.
    void RunListedProbe(const QPushButton* button, void (*probe)());
    // What the library wrote since the last take, as the run `title`'s in the messages view.
    void TakeLibraryMessages(const QString& title);

    QDialog* messagesDialog_ = nullptr;
    LibraryMessagesView* messagesView_ = nullptr;
    bool frameFitted_ = false;
    bool captionsFitted_ = false;
};

// The one main window, set when it is created at start-up.
extern TForm1* Form1;

// Makes `form` the main window Form1 and its text box the output log's sink; null for none.
void SetMainWindow(TForm1* form);
