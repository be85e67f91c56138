#pragma once

#include "ui_TForm1.h"

#include <QWidget>

// The main window. Its controls come from the layout TForm1.ui, which also binds each
// button's click to its handler by name.
class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    // The message shown when the window closes.
    static const char* const ClosingMessage;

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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormClose();
    void ShowOutputList();
    void EnableTestButtons(bool Enable);
};

// The one main window, set when it is created at start-up.
extern TForm1* Form1;
