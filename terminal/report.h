#pragma once

// The report mode and the informational modes: no window, no display; the probes' lines go to
// stdout, everything else to stderr. Each returns the process's exit status.

#include "terminal/commandline.h"

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

// Needs the application object and the probe module's start-up.
int RunReport(const CommandLine& command);
int ListHostApis();
int PrintVersion();

// Applies --library, if given, before anything else uses the library: the file must open. Returns
// the usage error's status when it does not, with the loader's reason on stderr.
std::optional<int> ApplyLibraryChoice(const std::string& path);

// Applies --host-api (not "all") for the window or the report: the probes then use that host
// API. Returns an exit status when the program cannot go on: the library does not offer it
// (with the line that lists what it offers on stderr), or a library call failed or crashed.
std::optional<int> ApplyHostApiChoice(const std::string& name);

// Runs `call` as a button's handler would be run; a fault that ends it is reported on stderr.
// Returns false after a fault.
bool RunReported(const std::function<void()>& call);

// Unless --library-output raw: from now on what the library writes to stdout and stderr is
// caught (platform/librarywords.h), Qt's messages go to the real stderr, and what is left at the
// exit is told there. Call before the library is loaded. Returns whether it catches.
bool CatchLibraryOutput(const CommandLine& command);
// The same for the window, from the library's first use on (portaudiolibrary::BeforeFirstUse):
// the window's start-up, which calls no library, pays nothing for it.
void CatchLibraryOutputFromFirstUse(const CommandLine& command);
// Catches from now on, as above, whatever the command line said; for tests.
bool StartCatchingLibraryOutput();
// Tells what the library said since the last time: on stderr under each call's heading, and into
// the running probe of the JSON document.
void TellLibraryMessages();
// At the run's end: what the told lines and host errors point to, as "Findings:" on stderr and
// `findings` in the JSON document.
void TellFindings();

// The output log's texts go to stdout as the text box would show them, flushed line by line.
void UseStdoutSink();

// SIGINT and SIGTERM while one lives: the handler only notes the signal, which then sets the
// stream test's interrupt flag, as the interrupt button does.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Whether a signal has come, once the event loop has had a look at the pipe.
    bool Interrupted();
    // `status`, or 128 + the signal's number once one has come.
    int StatusWith(int status) const;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    int signal_ = 0;
};
