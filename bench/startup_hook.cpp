// Preloaded into a program started by bench/startup_bench.py: reports on stdout when the
// program's application object is built, when its first window is exposed and when that expose
// has been handled (the window painted), in CLOCK_MONOTONIC nanoseconds, then ends the process at
// once. Being preloaded, it measures the shipped program unchanged.
//
//   STARTUP_HOOK_END=exposed   ends the process at the first exposure, before it is handled, so
//                              that the process's lifetime is the time to exposure (no painted_ns)

#include "bench/support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

class ExposeWatcher : public QObject {
public:
    ExposeWatcher(std::int64_t applicationNs, bool endAtExposure)
        : applicationNs_(applicationNs), endAtExposure_(endAtExposure) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (exposedNs_ == 0 && event->type() == QEvent::Expose) {
            const auto* window = qobject_cast<QWindow*>(watched);
            if (window != nullptr && window->isExposed()) {
                exposedNs_ = bench::MonotonicNs();
                if (endAtExposure_) {
                    Report(0);
                }
                // Runs once the expose, and with it the first paint, has been handled.
                QTimer::singleShot(0, [this] { Report(bench::MonotonicNs()); });
            }
        }
        return false;
    }

private:
    void Report(std::int64_t paintedNs) const {
        char line[160];
        int length = std::snprintf(line, sizeof line, "application_ns=%lld exposed_ns=%lld",
                                   static_cast<long long>(applicationNs_),
                                   static_cast<long long>(exposedNs_));
        if (paintedNs != 0) {
            length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                    " painted_ns=%lld", static_cast<long long>(paintedNs));
        }
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                " peak_kib=%ld\n", bench::PeakRssKib());
        if (write(STDOUT_FILENO, line, static_cast<std::size_t>(length)) != length) {
            _exit(3);
        }
        // No close: the program's closing message box would wait for a click.
        _exit(0);
    }

    std::int64_t applicationNs_;
    bool endAtExposure_;
    std::int64_t exposedNs_ = 0;
};

// Runs inside the application object's constructor.
void InstallWatcher() {
    const char* end = std::getenv("STARTUP_HOOK_END");
    const bool endAtExposure = end != nullptr && std::strcmp(end, "exposed") == 0;
    QCoreApplication::instance()->installEventFilter(
        new ExposeWatcher(bench::MonotonicNs(), endAtExposure));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallWatcher)
