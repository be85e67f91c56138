#include "platform/librarywords.h"

#include "platform/foreigncall.h"
#include "platform/signalsafe.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

// Where a sanitizer's run-time library writes its reports; present only in a sanitizer build.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace platform {

struct DeviceScopeAccess {
    static const DeviceScope* Innermost();
    static int Index(const DeviceScope& scope) { return scope.index_; }
    static const std::string& Name(const DeviceScope& scope) { return scope.name_; }
};

namespace {

std::atomic<int> toolStdout{STDOUT_FILENO};
std::atomic<int> toolStderr{STDERR_FILENO};
thread_local DeviceScope* innermostDevice = nullptr;
thread_local std::uint64_t lastEndedCall = 0;
std::atomic<librarywords::ExitTeller> exitTeller{nullptr};

// A line without its newline is cut here, so that a library that never ends one cannot grow it
// without bound.
constexpr std::size_t kLongestLine = 64 * 1024;
// A failure is noted right after its call, but reading the host error is a call of its own: a
// few calls that said nothing are kept for it.
constexpr std::size_t kQuietKept = 4;
// What one pass reads of one pipe at most, so that a library that writes without pause cannot
// keep a call's end waiting.
constexpr int kReadsPerPass = 32;

// One record as it is being caught; identical lines fold into the first.
struct Building {
    std::uint64_t serial = 0;
    CaughtCall call;
    std::unordered_map<std::string, std::size_t> index;

    void Add(std::string text, std::int64_t timeMs) {
        const auto [found, added] = index.try_emplace(text, call.lines.size());
        if (added) {
            call.lines.push_back({std::move(text), timeMs, 1});
        } else {
            ++call.lines[found->second].count;
        }
    }
    // A failure alone is the probe's line already; what the library said about it is not.
    bool Worth() const { return !call.lines.empty() || call.hostError; }
};

struct Pipe {
    int target = -1; // the fd it stands in for
    int read = -1;
    int saved = -1; // the original, for the program's own lines
    std::string partial;
};

class Catcher {
public:
    bool Start();
    void Stop();
    bool Catching() const noexcept { return catching_.load(std::memory_order_acquire); }
    std::uint64_t Begin(const char* name);
    void End(std::uint64_t serial);
    void NoteFailure(std::uint64_t serial, long answer, std::optional<HostError> hostError);
    std::vector<CaughtCall> Take(bool withRunning = false);

private:
    void ReadLoop();
    // The rest, with the mutex held.
    void ReadAvailable();
    void AddText(Pipe& pipe, const char* data, std::size_t size);
    void EndPartials(Building& into);
    Building& Current();
    void Keep(Building&& record);
    void CloseBetween();
    std::int64_t Now() const { return MonotonicMs() - startMs_; }

    std::mutex mutex_;
    Pipe pipes_[2];
    int wake_[2] = {-1, -1};
    std::thread reader_;
    std::atomic<bool> catching_{false};
    std::int64_t startMs_ = 0;
    std::uint64_t nextSerial_ = 1;
    std::vector<Building> running_;
    std::optional<Building> between_;
    std::deque<Building> quiet_;
    std::vector<Building> kept_; // to be taken
    char buffer_[64 * 1024];
};

// Never destroyed: its reader thread may still wait in poll() while the process exits.
Catcher& TheCatcher() {
    static Catcher* catcher = new Catcher;
    return *catcher;
}

// A sanitizer's report is the program's to show, and it may end the process before the pipe is
// read. (GCC links UBSan's run-time library apart from ASan's, and UBSan's does not keep an fd
// set this way: its reports still go to fd 2, so into the pipe.)
void SanitizerReportsTo(int fd) {
    if (&__sanitizer_set_report_fd != nullptr) {
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::uintptr_t>(fd)));
    }
}

void CloseAll(std::initializer_list<int> fds) {
    for (const int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool Catcher::Start() {
    if (Catching()) {
        return true;
    }
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    const int savedOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int savedErr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (savedOut < 0 || savedErr < 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        CloseAll({savedOut, savedErr, out[0], out[1], err[0], err[1], wake_[0], wake_[1]});
        wake_[0] = wake_[1] = -1;
        return false;
    }
    std::fflush(stdout);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    CloseAll({out[1], err[1]});
    pipes_[0] = Pipe{STDOUT_FILENO, out[0], savedOut, {}};
    pipes_[1] = Pipe{STDERR_FILENO, err[0], savedErr, {}};
    for (const Pipe& pipe : pipes_) {
        // Room for a burst, so that a writer seldom waits for the reader; the default if refused.
        ::fcntl(pipe.read, F_SETPIPE_SZ, 1 << 20);
        ::fcntl(pipe.read, F_SETFL, ::fcntl(pipe.read, F_GETFL) | O_NONBLOCK);
    }
    toolStdout.store(savedOut);
    toolStderr.store(savedErr);
    SanitizerReportsTo(savedErr);
    startMs_ = MonotonicMs();
    catching_.store(true, std::memory_order_release);
    reader_ = std::thread([this] { ReadLoop(); });
    return true;
}

void Catcher::Stop() {
    if (!Catching()) {
        return;
    }
    const char stop = 's';
    WriteFully(wake_[1], std::string_view(&stop, 1));
    reader_.join();
    std::fflush(stdout);
    for (Pipe& pipe : pipes_) {
        ::dup2(pipe.saved, pipe.target);
    }
    toolStdout.store(STDOUT_FILENO);
    toolStderr.store(STDERR_FILENO);
    SanitizerReportsTo(STDERR_FILENO);
    const std::lock_guard lock(mutex_);
    ReadAvailable();
    EndPartials(Current());
    catching_.store(false, std::memory_order_release);
    for (Pipe& pipe : pipes_) {
        CloseAll({pipe.read, pipe.saved});
        pipe = Pipe{};
    }
    CloseAll({wake_[0], wake_[1]});
    wake_[0] = wake_[1] = -1;
}

void Catcher::ReadLoop() {
    for (;;) {
        pollfd fds[3] = {
            {pipes_[0].read, POLLIN, 0}, {pipes_[1].read, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            continue; // EINTR: a signal came to this thread
        }
        if (fds[2].revents != 0) {
            return;
        }
        const std::lock_guard lock(mutex_);
        ReadAvailable();
    }
}

void Catcher::ReadAvailable() {
    for (Pipe& pipe : pipes_) {
        for (int pass = 0; pipe.read >= 0 && pass < kReadsPerPass; ++pass) {
            const ssize_t got = ::read(pipe.read, buffer_, sizeof buffer_);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            AddText(pipe, buffer_, static_cast<std::size_t>(got));
        }
    }
}

void Catcher::AddText(Pipe& pipe, const char* data, std::size_t size) {
    const std::string_view text(data, size);
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t newline = text.find('\n', begin);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        pipe.partial.append(text.substr(begin, end - begin));
        if (newline != std::string_view::npos || pipe.partial.size() >= kLongestLine) {
            Current().Add(std::move(pipe.partial), Now());
            pipe.partial.clear();
        }
        begin = newline == std::string_view::npos ? text.size() : newline + 1;
    }
}

void Catcher::EndPartials(Building& into) {
    for (Pipe& pipe : pipes_) {
        if (!pipe.partial.empty()) {
            into.Add(std::move(pipe.partial), Now());
            pipe.partial.clear();
        }
    }
}

Building& Catcher::Current() {
    if (!running_.empty()) {
        return running_.back();
    }
    if (!between_) {
        between_.emplace();
        between_->call.timeMs = Now();
    }
    return *between_;
}

void Catcher::Keep(Building&& record) {
    if (record.Worth()) {
        record.index.clear();
        kept_.push_back(std::move(record));
        return;
    }
    quiet_.push_back(std::move(record));
    if (quiet_.size() > kQuietKept) {
        quiet_.pop_front();
    }
}

void Catcher::CloseBetween() {
    if (between_) {
        EndPartials(*between_);
        if (between_->Worth()) {
            kept_.push_back(std::move(*between_));
        }
        between_.reset();
    }
}

std::uint64_t Catcher::Begin(const char* name) {
    const std::lock_guard lock(mutex_);
    if (!Catching()) {
        return 0;
    }
    // What came before the call is not the call's.
    ReadAvailable();
    if (running_.empty()) {
        CloseBetween();
    } else {
        EndPartials(running_.back());
    }
    Building record;
    record.serial = nextSerial_++;
    record.call.call = name;
    record.call.timeMs = Now();
    if (const DeviceScope* device = DeviceScopeAccess::Innermost()) {
        record.call.device = DeviceScopeAccess::Index(*device);
        record.call.deviceName = DeviceScopeAccess::Name(*device);
    }
    running_.push_back(std::move(record));
    return running_.back().serial;
}

void Catcher::End(std::uint64_t serial) {
    // The library's stdout is a pipe, so the C library buffers what it printed.
    std::fflush(stdout);
    const std::lock_guard lock(mutex_);
    ReadAvailable();
    const auto found = std::find_if(running_.begin(), running_.end(),
                                    [serial](const Building& b) { return b.serial == serial; });
    if (found == running_.end()) {
        return;
    }
    EndPartials(*found);
    Building record = std::move(*found);
    running_.erase(found);
    Keep(std::move(record));
    lastEndedCall = serial;
}

void Catcher::NoteFailure(std::uint64_t serial, long answer, std::optional<HostError> hostError) {
    const std::lock_guard lock(mutex_);
    const auto note = [&](CaughtCall& call) {
        call.failure = answer;
        call.hostError = std::move(hostError);
    };
    const auto quiet = std::find_if(quiet_.begin(), quiet_.end(),
                                    [serial](const Building& b) { return b.serial == serial; });
    if (quiet != quiet_.end()) {
        note(quiet->call);
        if (quiet->Worth()) {
            kept_.push_back(std::move(*quiet));
            quiet_.erase(quiet);
        }
        return;
    }
    const auto kept = std::find_if(kept_.rbegin(), kept_.rend(),
                                   [serial](const Building& b) { return b.serial == serial; });
    if (kept != kept_.rend()) {
        note(kept->call);
    }
}

std::vector<CaughtCall> Catcher::Take(bool withRunning) {
    std::fflush(stdout);
    const std::lock_guard lock(mutex_);
    if (Catching()) {
        ReadAvailable();
    }
    if (running_.empty()) {
        CloseBetween();
    }
    std::vector<CaughtCall> taken;
    taken.reserve(kept_.size());
    for (Building& record : kept_) {
        taken.push_back(std::move(record.call));
    }
    kept_.clear();
    if (withRunning) {
        for (Building& record : running_) {
            EndPartials(record);
            if (record.Worth()) {
                taken.push_back(record.call);
            }
        }
    }
    return taken;
}

} // namespace

const DeviceScope* DeviceScopeAccess::Innermost() {
    return innermostDevice;
}

int ToolStdout() noexcept {
    return toolStdout.load(std::memory_order_relaxed);
}

int ToolStderr() noexcept {
    return toolStderr.load(std::memory_order_relaxed);
}

void WriteToolStdout(std::string_view text) {
    if (!librarywords::Catching()) {
        // The library's own stdio text comes first, as when both shared stdio's buffer.
        std::fflush(stdout);
    }
    WriteFully(ToolStdout(), text);
}

void WriteToolStderr(std::string_view text) {
    WriteFully(ToolStderr(), text);
}

namespace librarywords {

bool StartCatching() {
    static const bool registered = std::atexit([] {
                                       StopCatching();
                                       if (const ExitTeller tell = exitTeller.load()) {
                                           tell(TakeCaught());
                                       }
                                   }) == 0;
    return registered && TheCatcher().Start();
}

void SetExitTeller(ExitTeller tell) {
    exitTeller.store(tell);
}

void TellBeforeGivingUp() {
    if (!Catching()) {
        return;
    }
    if (const ExitTeller tell = exitTeller.load()) {
        tell(TheCatcher().Take(true));
    }
}

void StopCatching() {
    TheCatcher().Stop();
}

bool Catching() noexcept {
    return TheCatcher().Catching();
}

std::vector<CaughtCall> TakeCaught() {
    return TheCatcher().Take();
}

std::uint64_t LastEndedCall() noexcept {
    return lastEndedCall;
}

void NoteFailure(std::uint64_t call, long answer, std::optional<HostError> hostError) {
    if (call != 0) {
        TheCatcher().NoteFailure(call, answer, std::move(hostError));
    }
}

} // namespace librarywords

CaughtCallScope::CaughtCallScope(const char* name) {
    lastEndedCall = 0;
    if (librarywords::Catching()) {
        serial_ = TheCatcher().Begin(name);
    }
}

CaughtCallScope::~CaughtCallScope() {
    if (serial_ != 0) {
        TheCatcher().End(serial_);
    }
}

DeviceScope::DeviceScope(int index) : outer_(innermostDevice), index_(index) {
    innermostDevice = this;
}

DeviceScope::~DeviceScope() {
    innermostDevice = outer_;
}

void DeviceScope::Name(std::string_view name) {
    if (innermostDevice != nullptr) {
        innermostDevice->name_ = name;
    }
}

} // namespace platform
