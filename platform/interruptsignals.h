#pragma once

// SIGINT and SIGTERM for a program that must stop at a safe point of its own: the handler only
// writes the signal's number to a pipe, which the event loop watches. A second signal ends the
// process at once, by that signal.

namespace platform {

// Installs the handlers; returns the pipe's reading end (non-blocking), or -1 on failure.
int InstallInterruptSignals();

// The signal read from the pipe, or 0 when none is pending.
int TakeInterruptSignal(int pipeReadEnd);

} // namespace platform
