#include "app/application.h"

#include "diagnostics/faultreport.h"
#include "platform/fpu.h"

#include <QMessageBox>
#include <QThread>

#include <exception>

void (*TApplication::ReportError)(const QString&) = &TApplication::ShowErrorReport;

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    static int nesting = 0;
    const bool guiThread = QThread::currentThread() == thread();
    if (guiThread && nesting == 0) {
        // A fault in foreign code leaves the GUI thread fully masked; put the mask back.
        platform::RestoreGuiExceptionMask();
    }
    struct Nesting {
        bool counted;
        explicit Nesting(bool gui) : counted(gui) { nesting += counted ? 1 : 0; }
        ~Nesting() { nesting -= counted ? 1 : 0; }
    } level(guiThread);
    try {
        platform::FaultReportScope scope;
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ReportFault(error.what());
    } catch (...) {
        ReportFault("Unknown error");
    }
    return false;
}

void TApplication::ReportFault(const char* message) {
    ReportEscapedFault(message);
    ReportError(QString::fromLocal8Bit(message));
}

void TApplication::ShowErrorReport(const QString& message) {
    QMessageBox box(QMessageBox::Critical, applicationName(), message, QMessageBox::Ok,
                    activeWindow());
    // A report that names a broken library call is worth copying into a bug report.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}
