#include "platform/librarythread.h"

#include "platform/faults.h"
#include "platform/foreigncall.h"
#include "platform/fpu.h"
#include "platform/hangwatch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace librarythread {
namespace {

thread_local bool onLibraryThread = false;

// How the library thread reaches the GUI thread: tasks under a mutex of ours, and an eventfd
// that wakes the GUI's event loop. Not Qt's queued events: Qt hands them over through futexes
// that ThreadSanitizer cannot see. Created on the GUI thread, never destroyed.
class GuiDoor {
public:
    GuiDoor() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), notifier_(fd_, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { RunPending(); });
    }

    // From the library thread: `task` runs on the GUI thread once its loop turns.
    void Post(std::function<void()>* task) {
        {
            const std::lock_guard lock(mutex_);
            pending_.push_back(task);
        }
        Knock();
    }

    // Wakes the GUI thread's loop.
    void Knock() {
        const std::uint64_t one = 1;
        (void)!write(fd_, &one, sizeof one);
    }

private:
    void RunPending() {
        std::uint64_t count = 0;
        (void)!read(fd_, &count, sizeof count);
        for (;;) {
            std::function<void()>* task = nullptr;
            {
                const std::lock_guard lock(mutex_);
                if (pending_.empty()) {
                    return;
                }
                task = pending_.front();
                pending_.pop_front();
            }
            (*task)();
        }
    }

    int fd_;
    QSocketNotifier notifier_;
    std::mutex mutex_;
    std::deque<std::function<void()>*> pending_;
};

GuiDoor* door = nullptr; // set on the GUI thread before the library thread first runs

// Never destroyed: a thread given up on stays parked in it until the process ends, and an idle
// one waits on it then.
class Worker {
public:
    Worker() {
        std::thread([this] { Loop(); }).detach();
    }

    void Post(std::function<void()> task) {
        {
            const std::lock_guard lock(mutex_);
            task_ = std::move(task);
        }
        wake_.notify_one();
    }

    platform::Abandonable abandonable;

private:
    void Loop() {
        onLibraryThread = true;
        platform::PrepareLibraryThread();
        platform::MarkAbandonable(&abandonable);
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return static_cast<bool>(task_); });
                task = std::exchange(task_, nullptr);
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> task_;
};

// The hand-overs between the threads go through mutexes of ours rather than Qt's events alone:
// Qt synchronises through futexes that ThreadSanitizer cannot see.
struct Running {
    std::mutex mutex;
    bool done = false; // under the mutex, with `error`
    bool givenUp = false;
    bool giveUpOnceHanging = false;
    std::exception_ptr error;
    // The hung call, once announced; `returned` is the thread's count of returned calls then.
    bool announced = false;
    std::uint64_t returned = 0;
    QString call;
    QString since;
};

// The GUI thread's alone.
Worker* worker = nullptr;
Running* running = nullptr;
// Kept where a leak checker sees them.
std::vector<Worker*> givenUp;

bool Done(Running& run) {
    const std::lock_guard lock(run.mutex);
    return run.done;
}

QString Seconds(std::int64_t ms) {
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1);
}

void Watch(Running& run, const std::function<void(const std::string&)>& announce) {
    if (Done(run)) {
        return;
    }
    // Read first: a call that returns after this cannot be mistaken for the hung one.
    const std::uint64_t returned = worker->abandonable.Returned();
    if (run.announced) {
        if (returned == run.returned) {
            return;
        }
        // It returned after all; a later call of the run may hang in turn.
        run.announced = false;
    }
    const platform::CallSnapshot call = platform::LastGuiCall();
    if (!call.running || call.name == nullptr || call.elapsedMs < platform::HangThresholdMs()) {
        return;
    }
    run.announced = true;
    run.returned = returned;
    run.call = QString::fromLatin1(call.name);
    run.since =
        QDateTime::currentDateTime().addMSecs(-call.elapsedMs).toString(QStringLiteral("HH:mm:ss"));
    announce(QStringLiteral("%1 has not returned since %2 (for %3 s)")
                 .arg(run.call, run.since, Seconds(call.elapsedMs))
                 .toStdString());
    if (run.giveUpOnceHanging) {
        GiveUp();
    }
}

} // namespace

bool Run(const std::function<void()>& work,
         const std::function<void(const std::string&)>& announce) {
    if (running != nullptr) {
        return false;
    }
    if (door == nullptr) {
        door = new GuiDoor;
    }
    if (worker == nullptr) {
        worker = new Worker;
    }
    Running run;
    running = &run;
    struct Clear {
        ~Clear() { running = nullptr; }
    } clear;
    // A run given up never comes back here: its thread parks when its call returns.
    worker->Post([&run, &work] {
        try {
            platform::FaultReportScope scope;
            platform::RestoreGuiExceptionMask();
            work();
        } catch (...) {
            const std::lock_guard lock(run.mutex);
            run.error = std::current_exception();
        }
        {
            const std::lock_guard lock(run.mutex);
            run.done = true;
        }
        door->Knock();
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&run, &announce] { Watch(run, announce); });
    watch.start(100);
    // Not a nested QEventLoop: the application's quit would end that early, and a run must be
    // waited for (or given up) whatever else happens.
    while (!run.givenUp && !Done(run)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (run.givenUp) {
        return false;
    }
    if (run.error) {
        std::rethrow_exception(run.error);
    }
    return true;
}

bool Hanging() {
    return running != nullptr && running->announced && !Done(*running);
}

std::string GiveUp() {
    if (!Hanging() || !worker->abandonable.TryGiveUp(running->returned)) {
        return {};
    }
    platform::ForgetRunningCall();
    givenUp.push_back(std::exchange(worker, nullptr));
    running->givenUp = true;
    return QStringLiteral("Given up on %1, running since %2: the call stays in the library, and "
                          "the next test runs on a new thread")
        .arg(running->call, running->since)
        .toStdString();
}

void GiveUpOnceHanging() {
    if (running != nullptr) {
        running->giveUpOnceHanging = true;
        GiveUp();
    }
}

bool AnyGivenUp() {
    return !givenUp.empty();
}

void OnGui(const std::function<void()>& task) {
    if (!onLibraryThread) {
        task();
        return;
    }
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::function<void()> call = [&] {
        // A task that throws (reported by the application) must still let this thread go.
        struct Release {
            std::mutex& mutex;
            std::condition_variable& ended;
            bool& done;
            ~Release() {
                const std::lock_guard lock(mutex);
                done = true;
                ended.notify_one();
            }
        } release{mutex, ended, done};
        task();
    };
    door->Post(&call);
    std::unique_lock lock(mutex);
    ended.wait(lock, [&done] { return done; });
}

} // namespace librarythread
