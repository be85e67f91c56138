/*
 * Brings the main window up and takes it down around each test, and gives tests the texts they
 * compare: what the memo shows, what the output list holds and what a modal message box said. Both
 * SetUp and TearDown empty the output list, so no probe output passes from one test to the next.
 */
#include "gui_test_support.h"

#include "app/windowoutput.h"
#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

void FormFixture::SetUp() {
    form = std::make_unique<TForm1>();
    SetMainWindow(form.get());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    patests::ClearOutputList();
}

void FormFixture::TearDown() {
    // Unregistered before the form is destroyed, so that the registered main window is not left
    // dangling.
    SetMainWindow(nullptr);
    form.reset();
    patests::ClearOutputList();
    patests::StreamTestInterrupted = false;
}

QStringList FormFixture::MemoLines() const {
    return form->Memo1->Lines();
}

std::vector<std::string> FormFixture::Output() const {
    return patests::OutputList ? *patests::OutputList : std::vector<std::string>{};
}

QStringList LinesOf(const std::vector<std::string>& texts) {
    QStringList lines;
    for (const std::string& text : texts) {
        lines += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                     .split(QStringLiteral("\r\n"));
    }
    return lines;
}

QString DismissMessageBoxDuring(const std::function<void()>& action) {
    QString text;
    QTimer poll;
    poll.setInterval(10);
    // A modal box runs its own event loop inside `action`, which keeps this timer firing; that is
    // how the box can be closed while the call that opened it is still on the stack.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->accept();
        }
    });
    poll.start();
    action();
    return text;
}
