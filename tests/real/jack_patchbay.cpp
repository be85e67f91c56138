/*
 * Runs the patchbay program as a child process and follows it through a pipe on its standard
 * output. The constructor starts it and waits for "ready"; Stop ends it, then takes the connection
 * count from the same pipe, as the program prints that only on its way out. The destructor's Stop
 * also closes the pipe after a failed spawn.
 */
#include "jack_patchbay.h"

#include "audio_server.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace realaudio {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What `fd` gives until it has said `enough` (or to its end when that is empty), or `limit` has
// passed.
std::string ReadFor(int fd, std::chrono::milliseconds limit, std::string_view enough) {
    std::string said;
    const auto deadline = Clock::now() + limit;
    // find("") matches at 0, so without the empty check a read to the end would stop before it
    // began.
    while (enough.empty() || said.find(enough) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            break;
        }
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            said.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return said;
}

} // namespace

JackPatchbay::JackPatchbay(int channels) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "no pipe for jack_patchbay";
        return;
    }
    pid_ = spawn(JACK_PATCHBAY, {"jack_patchbay", std::to_string(channels)}, fds[1], STDERR_FILENO);
    // While this process held a write end, reads would never meet the pipe's end.
    close(fds[1]);
    out_ = fds[0];
    if (pid_ <= 0) {
        failure_ = "cannot start " JACK_PATCHBAY;
        return;
    }
    // ReadFor also returns at a timeout or the pipe's end, hence the second search.
    if (ReadFor(out_, 10s, "ready\n").find("ready\n") == std::string::npos) {
        failure_ = "jack_patchbay's client was not open within 10 s";
        Stop();
    }
}

JackPatchbay::~JackPatchbay() {
    Stop();
}

JackPatchbay::Ended JackPatchbay::Stop() {
    Ended ended;
    if (pid_ > 0) {
        const int status = stopProcess(pid_, "jack_patchbay");
        if (status >= 0) {
            // Exit code 1 gives 1; death by SIGSEGV (11) gives 139.
            ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    if (out_ >= 0) {
        // The patchbay is gone: what it said is all there, up to the pipe's end.
        const std::string said = ReadFor(out_, 1s, "");
        const std::size_t at = said.find("connections ");
        if (at != std::string::npos) {
            // 12 is the length of "connections ": "connections 4" gives 4.
            ended.connections = std::atoi(said.c_str() + at + 12);
        }
        close(out_);
        out_ = -1;
    }
    return ended;
}

} // namespace realaudio
