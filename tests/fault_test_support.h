#pragma once

// What tests of faults in library calls share: stderr and the error reports captured, and a
// button pressed as the event loop runs its handler.

#include "app/application.h"
#include "app/main1.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <string>
#include <unistd.h>

// What the process writes to stderr while one of these lives.
class CapturedStderr {
public:
    CapturedStderr() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        dup2(fileno(file_), STDERR_FILENO);
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    ~CapturedStderr() {
        Restore();
        std::fclose(file_);
    }

    std::string Text() {
        std::fflush(stderr);
        std::string text;
        std::rewind(file_);
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) {
            text += static_cast<char>(c);
        }
        return text;
    }

    void Restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }

private:
    std::FILE* file_;
    int saved_;
};

class ReportSink {
public:
    ReportSink() : previous_(TApplication::ReportError) {
        sink = &reports;
        TApplication::ReportError = [](const QString& message) { sink->append(message); };
    }
    ReportSink(const ReportSink&) = delete;
    ReportSink& operator=(const ReportSink&) = delete;
    ~ReportSink() { TApplication::ReportError = previous_; }

    QStringList reports;

private:
    static inline QStringList* sink = nullptr;
    void (*previous_)(const QString&);
};

// A button's handler, run by the event loop as a click's is. Called by name rather than through
// the button: Qt's own frames are not built for unwinding and would leak their guards.
inline void Press(int button) {
    const QByteArray handler = "Button" + QByteArray::number(button) + "Click";
    QMetaObject::invokeMethod(Form1, handler.constData(), Qt::QueuedConnection);
    QCoreApplication::processEvents();
}
