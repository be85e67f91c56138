#include "jack_patchbay.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace realaudio {

namespace {

using namespace std::chrono_literals;

// PortAudio's ports of one direction ("PortAudio:out_3", "PortAudio-01:in_0"), newest last: the
// number counts on over the streams of a session.
std::vector<std::string> PortAudioPorts(jack_client_t* client, const char* direction,
                                        unsigned long flags) {
    const std::string pattern = std::string("^PortAudio[^:]*:") + direction + "_[0-9]+$";
    std::vector<std::pair<long, std::string>> numbered;
    if (const char** ports = jack_get_ports(client, pattern.c_str(), nullptr, flags)) {
        for (const char** port = ports; *port != nullptr; ++port) {
            const std::string name = *port;
            numbered.emplace_back(std::stol(name.substr(name.rfind('_') + 1)), name);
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

} // namespace

JackPatchbay::JackPatchbay(int channels) : channels_(channels) {
    jack_status_t status{};
    client_ = jack_client_open("padiag-patchbay",
                               static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                               &status);
    if (client_ == nullptr) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(status));
        failure_ = std::string("jack_client_open failed, status ") + hex;
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

JackPatchbay::~JackPatchbay() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (client_ != nullptr) {
        jack_client_close(client_);
    }
}

// The graph is read from JACK's shared memory every 10 ms rather than waited for through a
// callback: nothing of libjack's threads enters this code, and a stop is seen within a round. A
// stream's stop disconnects its ports, so what is connected is asked each round, not remembered.
void JackPatchbay::Run() {
    while (!stop_) {
        ConnectNewest();
        std::this_thread::sleep_for(10ms);
    }
}

void JackPatchbay::ConnectNewest() {
    const std::vector<std::string> outputs = PortAudioPorts(client_, "out", JackPortIsOutput);
    const std::vector<std::string> inputs = PortAudioPorts(client_, "in", JackPortIsInput);
    const std::size_t n =
        std::min({outputs.size(), inputs.size(), static_cast<std::size_t>(channels_)});
    for (std::size_t k = 0; k < n; ++k) {
        const std::string& from = outputs[outputs.size() - n + k];
        const std::string& to = inputs[inputs.size() - n + k];
        const jack_port_t* port = jack_port_by_name(client_, from.c_str());
        if (port == nullptr || jack_port_connected_to(port, to.c_str()) != 0) {
            continue;
        }
        // A port gone meanwhile answers an error, and is no longer the newest next round.
        if (jack_connect(client_, from.c_str(), to.c_str()) == 0) {
            ++connections_;
        }
    }
}

} // namespace realaudio
