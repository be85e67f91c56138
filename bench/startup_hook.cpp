// Preloaded into a program started by bench_startup: reports on stdout when the program's
// application object is built, when its first window is exposed and when that expose has been
// handled (the window painted), in CLOCK_MONOTONIC nanoseconds, then ends the process at once.
// Being preloaded, it measures the shipped program unchanged.

#include "bench/support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

namespace {

class ExposeWatcher : public QObject {
public:
    explicit ExposeWatcher(std::int64_t applicationNs) : applicationNs_(applicationNs) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (exposedNs_ == 0 && event->type() == QEvent::Expose) {
            const auto* window = qobject_cast<QWindow*>(watched);
            if (window != nullptr && window->isExposed()) {
                exposedNs_ = bench::MonotonicNs();
                // Runs once the expose, and with it the first paint, has been handled.
                QTimer::singleShot(0, [this] { Report(); });
            }
        }
        return false;
    }

private:
    void Report() const {
        const std::int64_t paintedNs = bench::MonotonicNs();
        char line[160];
        const int length = std::snprintf(
            line, sizeof line, "application_ns=%lld exposed_ns=%lld painted_ns=%lld peak_kib=%ld\n",
            static_cast<long long>(applicationNs_), static_cast<long long>(exposedNs_),
            static_cast<long long>(paintedNs), bench::PeakRssKib());
        if (write(STDOUT_FILENO, line, static_cast<std::size_t>(length)) != length) {
            _exit(3);
        }
        // No close: the program's closing message box would wait for a click.
        _exit(0);
    }

    std::int64_t applicationNs_;
    std::int64_t exposedNs_ = 0;
};

// Runs inside the application object's constructor.
void InstallWatcher() {
    QCoreApplication::instance()->installEventFilter(new ExposeWatcher(bench::MonotonicNs()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallWatcher)
