#include "audio_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace realaudio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kReadyTimeout = 10s;
constexpr auto kStopTimeout = 5s;
constexpr auto kPollInterval = 50ms;

std::optional<std::string> findInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (;;) {
        const auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        dirs.remove_prefix(colon + 1);
    }
}

// What a short command prints on stdout, or nothing when it did not end by the deadline (it is
// killed then).
std::optional<std::string> outputBy(const std::string& path, const std::vector<std::string>& args,
                                    Clock::time_point deadline) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t pid = spawn(path, args, fds[1], -1);
    close(fds[1]);
    std::string out;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd readable{fds[0], POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready == 0) {
            timedOut = true;
            break;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    if (pid > 0) {
        if (timedOut) {
            kill(pid, SIGKILL);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (timedOut) {
        return std::nullopt;
    }
    return out;
}

// jack_wait -c prints "running" or "not running" and never starts a server. It can hang on a
// server that is shutting down after a client was killed; past the deadline it counts as not
// running.
bool jackServerRunning(const std::string& jackWait, Clock::time_point deadline) {
    return outputBy(jackWait, {"jack_wait", "-c"}, deadline) == "running\n";
}

// The server lets clients in before its driver has registered the ports that the bed's devices
// connect to; waits for those.
bool jackPortsReady(const std::string& jackLsp, Clock::time_point deadline) {
    for (;;) {
        const std::optional<std::string> ports = outputBy(jackLsp, {"jack_lsp"}, deadline);
        if (ports && ports->find("system:capture_2") != std::string::npos &&
            ports->find("system:playback_2") != std::string::npos) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, offset);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            offset += n;
        } else if (n == 0 || errno != EINTR) {
            return text;
        }
    }
}

// Runs a short command to its end; its exit status, -1 when it could not run or took too long.
int runToEnd(const std::string& path, const std::vector<std::string>& args, int outFd = -1) {
    const pid_t pid = spawn(path, args, outFd, outFd);
    if (pid <= 0) {
        return -1;
    }
    const auto deadline = Clock::now() + kReadyTimeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string describeExit(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("signal ") + strsignal(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

} // namespace

pid_t spawn(const std::string& path, const std::vector<std::string>& args, int outFd, int errFd) {
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
            _exit(127);
        }
        dup2(devNull, STDIN_FILENO);
        dup2(outFd >= 0 ? outFd : devNull, STDOUT_FILENO);
        dup2(errFd >= 0 ? errFd : devNull, STDERR_FILENO);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    const int forkErrno = errno;
    close(devNull);
    errno = forkErrno;
    return pid;
}

int stopProcess(pid_t& pid, const char* name) {
    if (pid <= 0) {
        return -1;
    }
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + kStopTimeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            std::cerr << name << " ignored SIGTERM for " << kStopTimeout.count()
                      << " s; killing it\n";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    pid = -1;
    return status;
}

void RealAudioEnvironment::SetUp() {
    // Replaces the system's configuration for alsa-lib's first load, which happens in the
    // first Pa_Initialize.
    const char* const alsaConf = REAL_AUDIO_ALSA_CONF;
    ASSERT_EQ(access(alsaConf, R_OK), 0)
        << "cannot read the ALSA configuration " << alsaConf << ": " << std::strerror(errno);
    ASSERT_EQ(setenv("ALSA_CONFIG_PATH", alsaConf, 1), 0);
    // A server of the bed's own, named after this process: nothing else on the machine meets
    // it, and two test processes run side by side. A name the caller gives is kept.
    const std::string ownServer = "padiag-real-" + std::to_string(getpid());
    ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", ownServer.c_str(), 0), 0);

    const auto jackWait = findInPath("jack_wait");
    const auto jackLsp = findInPath("jack_lsp");
    ASSERT_TRUE(jackWait && jackLsp)
        << "jack_wait or jack_lsp not found in PATH; install the Debian package jackd2";
    if (!jackServerRunning(*jackWait, Clock::now() + kReadyTimeout)) {
        const auto jackd = findInPath("jackd");
        ASSERT_TRUE(jackd) << "jackd not found in PATH; install the Debian package jackd2";
        if (const auto failure = startServer(*jackd, *jackWait)) {
            FAIL() << *failure;
        }
    }
    ASSERT_TRUE(jackPortsReady(*jackLsp, Clock::now() + kReadyTimeout))
        << "the JACK server's system ports did not appear within " << kReadyTimeout.count() << " s";
}

std::optional<std::string> RealAudioEnvironment::startServer(const std::string& jackd,
                                                             const std::string& jackWait) {
    std::string logTemplate = temporaryFolder() + "/real_tests-jackd-XXXXXX";
    const int logFd = mkostemp(logTemplate.data(), O_CLOEXEC);
    if (logFd < 0) {
        return "cannot create " + logTemplate + ": " + std::strerror(errno);
    }
    // Read back through the descriptor, so the file can go at once and no run leaves it behind.
    unlink(logTemplate.c_str());

    // No realtime scheduling: containers and CI runners usually refuse it.
    // A loaded machine (the tests run side by side) may answer a client later than the default
    // client timeout of 500 ms.
    const std::vector<std::string> args{"jackd", "--no-realtime",
                                        "-t",    "5000",
                                        "-d",    "dummy",
                                        "-r",    std::to_string(kJackSampleRate),
                                        "-p",    std::to_string(kJackPeriodFrames),
                                        "-C",    "2",
                                        "-P",    "2"};
    const auto deadline = Clock::now() + kReadyTimeout;
    std::string lastEnd;
    // A server whose client was killed can take seconds to shut down, and until then a new
    // jackd exits at once ("server already active"); so one that ends early is started again.
    while (Clock::now() < deadline) {
        if (ftruncate(logFd, 0) != 0 || lseek(logFd, 0, SEEK_SET) != 0) {
            break;
        }
        jackd_ = spawn(jackd, args, logFd, logFd);
        if (jackd_ <= 0) {
            const int spawnErrno = errno;
            close(logFd);
            return "cannot start " + jackd + ": " + std::strerror(spawnErrno);
        }
        for (;;) {
            int status = 0;
            if (waitpid(jackd_, &status, WNOHANG) == jackd_) {
                jackd_ = -1;
                lastEnd = describeExit(status);
                break;
            }
            if (jackServerRunning(jackWait, deadline)) {
                close(logFd);
                return std::nullopt;
            }
            if (Clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    stopServer();
    const std::string output = readAll(logFd);
    close(logFd);
    const std::string why = lastEnd.empty() ? "jackd was not ready within " +
                                                  std::to_string(kReadyTimeout.count()) + " s"
                                            : "jackd ended (" + lastEnd + ") before it was ready";
    return why + "; its output:\n" + output;
}

void RealAudioEnvironment::stopServer() {
    stopProcess(jackd_, "jackd");
}

void RealAudioEnvironment::TearDown() {
    stopServer();
}

Bed CurrentBed() {
    const char* bed = std::getenv("REAL_AUDIO_BED");
    return bed != nullptr && std::string_view(bed) == "pulse" ? Bed::Pulse : Bed::Jack;
}

std::vector<std::string_view> PromisedDeviceNames() {
    if (CurrentBed() == Bed::Pulse) {
        return {"pulse", "default"};
    }
    std::vector<std::string_view> names;
    for (const PromisedDevice& device : kPromisedDevices) {
        names.push_back(device.name);
    }
    return names;
}

void PulseAudioEnvironment::SetUp() {
    // alsa-lib's own configuration: the "pulse" device and "default" routed to it.
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("PULSE_SERVER");
    // alsa-lib's jack device must not find a JACK server that happens to run: the bed's
    // devices are pulse and default alone.
    setenv("JACK_DEFAULT_SERVER", "padiag-pulse-bed-has-no-jack", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    std::string folder = temporaryFolder() + "/real_tests-pulse-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr) << folder << ": " << std::strerror(errno);
    runtimeDir_ = folder;
    ASSERT_EQ(setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1), 0);

    StartServer();
    restartable_ = this;
}

void PulseAudioEnvironment::StartServer() {
    const auto pulseaudio = findInPath("pulseaudio");
    const auto pactl = findInPath("pactl");
    ASSERT_TRUE(pulseaudio && pactl) << "pulseaudio or pactl not found in PATH; install the "
                                        "Debian package pulseaudio";
    const std::string logPath = runtimeDir_ + "/pulseaudio.log";
    const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(logFd, 0) << logPath << ": " << std::strerror(errno);
    server_ = spawn(*pulseaudio,
                    {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                     "--load=module-null-sink sink_name=" + std::string(kPulseSink),
                     "--load=module-native-protocol-unix"},
                    logFd, logFd);
    close(logFd);
    ASSERT_GT(server_, 0) << "cannot start " << *pulseaudio << ": " << std::strerror(errno);

    const auto deadline = Clock::now() + kReadyTimeout;
    while (runToEnd(*pactl, {"pactl", "info"}) != 0) {
        int status = 0;
        if (waitpid(server_, &status, WNOHANG) == server_) {
            server_ = -1;
            std::ifstream log(logPath);
            FAIL() << "pulseaudio ended (" << describeExit(status) << ") before it was ready:\n"
                   << log.rdbuf();
        }
        ASSERT_LT(Clock::now(), deadline)
            << "pulseaudio was not ready within " << kReadyTimeout.count() << " s";
        std::this_thread::sleep_for(kPollInterval);
    }
    const std::string sink(kPulseSink);
    ASSERT_EQ(runToEnd(*pactl, {"pactl", "set-default-sink", sink}), 0);
    ASSERT_EQ(runToEnd(*pactl, {"pactl", "set-default-source", sink + ".monitor"}), 0);
}

void PulseAudioEnvironment::RestartIfGone() {
    PulseAudioEnvironment* const bed = restartable_;
    int status = 0;
    if (bed == nullptr || bed->server_ <= 0 ||
        waitpid(bed->server_, &status, WNOHANG) != bed->server_) {
        return;
    }
    // PulseAudio 16 has been seen to end under a test (its log: a memfd it could not send); the
    // tests after it deserve a server, and the one that saw it fails or skips on its own.
    std::fprintf(stderr, "the bed's pulseaudio ended (%s); starting it again\n",
                 describeExit(status).c_str());
    bed->server_ = -1;
    bed->StartServer();
}

void PulseAudioEnvironment::TearDown() {
    stopProcess(server_, "pulseaudio");
    if (!runtimeDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
    }
}

} // namespace realaudio
