#pragma once

// The JACK bed's patchbay (jack_patchbay_main.cpp) run beside a test: a JACK client in a process
// of its own, so that libjack's second client neither shares this process's libjack state with
// PortAudio's nor runs under its sanitizers, and a hang in its jack_client_close (seen in JACK's
// own tools) ends with a kill. Started once for a test: no client comes and goes every few
// milliseconds, as jack_lsp run in a loop did.

#include <optional>
#include <string>
#include <sys/types.h>

namespace realaudio {

class JackPatchbay {
public:
    // Connects up to `channels` ports of each direction once it is ready (at most 10 s).
    explicit JackPatchbay(int channels);
    ~JackPatchbay();
    JackPatchbay(const JackPatchbay&) = delete;
    JackPatchbay& operator=(const JackPatchbay&) = delete;

    // Empty once the patchbay's client is open; else why it is not.
    const std::string& Failure() const { return failure_; }

    struct Ended {
        int connections = 0;
        // The exit status, 128 + the signal's number when a signal ended it; none when it had to
        // be killed.
        std::optional<int> status;
    };
    // Stops the patchbay (SIGTERM; a kill after 5 s): before the bed's server stops.
    Ended Stop();

private:
    pid_t pid_ = -1;
    int out_ = -1; // the patchbay's standard output
    std::string failure_;
};

} // namespace realaudio
