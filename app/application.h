#pragma once

#include <QApplication>

// The application object. Whatever escapes an event handler ends that handler and is shown in
// an error report, also written to stderr as one line; the event loop then goes on.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the error report for a fault that escaped a handler. Replaceable for tests.
    static void (*ReportError)(const QString& message);
    static void ShowErrorReport(const QString& message);

private:
    static void ReportFault(const char* message);
};
