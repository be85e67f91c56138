/*
 * Hands the first SIGINT or SIGTERM to an event loop as one byte in a pipe; `signalled` is shared
 * by both and never reset.
 */
#include "platform/interruptsignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

int pipeWriteEnd = -1;
std::atomic<bool> signalled{false};

void OnInterruptSignal(int signal) {
    if (signalled.exchange(true)) {
        ::signal(signal, SIG_DFL);
        // The signal is blocked while its handler runs, so the default action comes once the
        // handler returns.
        raise(signal);
        return;
    }
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(pipeWriteEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

int InstallInterruptSignals() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    pipeWriteEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = &OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return ends[0];
}

int TakeInterruptSignal(int pipeReadEnd) {
    unsigned char byte = 0;
    return read(pipeReadEnd, &byte, 1) == 1 ? byte : 0;
}

} // namespace platform
