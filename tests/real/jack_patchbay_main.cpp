// The JACK bed's patchbay, as a JACK user keeps one: a JACK client of its own that, until it is
// sent SIGTERM, connects the newest output ports of PortAudio's JACK client to its newest input
// ports, channel by channel, as soon as both exist. It prints "ready" once its client is open,
// and the connections it made before it closes the client.
//
// Usage: jack_patchbay CHANNELS (on the server JACK_DEFAULT_SERVER names; it never starts one).

#include <jack/jack.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStop(int) {
    g_stop = 1;
}

// The number that ends a port's name ("PortAudio:out_3"), or none.
std::optional<long> PortNumber(std::string_view name) {
    const std::size_t underscore = name.rfind('_');
    if (underscore == std::string_view::npos || underscore + 1 == name.size()) {
        return std::nullopt;
    }
    const char* const last = name.data() + name.size();
    long number = 0;
    const auto [end, error] = std::from_chars(name.data() + underscore + 1, last, number);
    if (error != std::errc{} || end != last) {
        return std::nullopt;
    }
    return number;
}

// PortAudio's ports of one direction ("PortAudio:out_3", "PortAudio-01:in_0"), newest last: the
// number counts on over the streams of a session. The names point into JACK's shared memory,
// where a port that goes meanwhile may change; such a name is left out.
std::vector<std::string> PortAudioPorts(jack_client_t* client, const char* direction,
                                        unsigned long flags) {
    const std::string pattern = std::string("^PortAudio[^:]*:") + direction + "_[0-9]+$";
    std::vector<std::pair<long, std::string>> numbered;
    if (const char** ports = jack_get_ports(client, pattern.c_str(), nullptr, flags)) {
        for (const char** port = ports; *port != nullptr; ++port) {
            std::string name = *port;
            if (const std::optional<long> number = PortNumber(name)) {
                numbered.emplace_back(*number, std::move(name));
            }
        }
        jack_free(static_cast<void*>(ports));
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> names;
    for (auto& [number, name] : numbered) {
        names.push_back(std::move(name));
    }
    return names;
}

// One round: the connections made. A stream's stop disconnects its ports, so what is connected
// is asked each round, not remembered.
int ConnectNewest(jack_client_t* client, std::size_t channels) {
    const std::vector<std::string> outputs = PortAudioPorts(client, "out", JackPortIsOutput);
    const std::vector<std::string> inputs = PortAudioPorts(client, "in", JackPortIsInput);
    const std::size_t n = std::min({outputs.size(), inputs.size(), channels});
    int made = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::string& from = outputs[outputs.size() - n + k];
        const std::string& to = inputs[inputs.size() - n + k];
        const jack_port_t* port = jack_port_by_name(client, from.c_str());
        if (port == nullptr || jack_port_connected_to(port, to.c_str()) != 0) {
            continue;
        }
        // A port gone meanwhile answers an error, and is no longer the newest next round.
        made += jack_connect(client, from.c_str(), to.c_str()) == 0 ? 1 : 0;
    }
    return made;
}

} // namespace

int main(int argc, char** argv) {
    const long channels = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (argc != 2 || channels <= 0) {
        std::fprintf(stderr, "usage: jack_patchbay CHANNELS\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    jack_status_t status{};
    jack_client_t* client = jack_client_open(
        "padiag-patchbay", static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
        &status);
    if (client == nullptr) {
        std::fprintf(stderr, "jack_patchbay: jack_client_open failed, status 0x%x\n",
                     static_cast<unsigned>(status));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    long connections = 0;
    // The graph is read from JACK's shared memory every 10 ms: a stop is seen within a round.
    while (g_stop == 0) {
        connections += ConnectNewest(client, static_cast<std::size_t>(channels));
        timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    // Before the close, which libjack has been seen to hang in: the count is told either way.
    std::printf("connections %ld\n", connections);
    std::fflush(stdout);
    jack_client_close(client);
    return 0;
}
