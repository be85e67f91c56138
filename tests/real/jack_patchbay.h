#pragma once

// A patchbay, as a JACK user keeps one: while it runs, the newest output ports of PortAudio's
// JACK client are connected to its newest input ports, channel by channel, as soon as both exist.
// It is a JACK client of its own in this process, opened once: no JACK tool is started beside the
// library's threads, and no client comes and goes every few milliseconds (libjack's client has
// been seen to deadlock in jack_client_close when jack_lsp ran that often).

#include <atomic>
#include <string>
#include <thread>

struct _jack_client;

namespace realaudio {

class JackPatchbay {
public:
    // Connects up to `channels` ports of each direction. Opens its client on the bed's server
    // (JACK_DEFAULT_SERVER) and never starts one.
    explicit JackPatchbay(int channels);
    // Stops the patchbay and closes its client: before the bed's server stops.
    ~JackPatchbay();
    JackPatchbay(const JackPatchbay&) = delete;
    JackPatchbay& operator=(const JackPatchbay&) = delete;

    // Empty once the client is open; else why it is not.
    const std::string& Failure() const { return failure_; }
    // Connections made so far.
    int Connections() const { return connections_; }

private:
    void Run();
    void ConnectNewest();

    int channels_;
    _jack_client* client_ = nullptr;
    std::string failure_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

} // namespace realaudio
