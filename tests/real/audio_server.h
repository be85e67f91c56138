#pragma once

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace realaudio {

// The JACK server's settings; the "jack" device inherits them.
inline constexpr int kJackSampleRate = 48000;
inline constexpr int kJackPeriodFrames = 1024;

struct PromisedDevice {
    std::string_view name;
    int maxInputChannels;
    int maxOutputChannels;
    double defaultSampleRate;
    // False for a device that calls back as fast as it can instead of once per period.
    bool clocked;
};

// What PortAudio's ALSA host API lists while the environment is up, in its order. Every one of
// them opens, starts, runs and stops a callback stream. "default" is another name for "jack";
// the 128 channels are PortAudio's cap for plugin devices.
inline constexpr std::array<PromisedDevice, 3> kPromisedDevices{{
    {"jack", 2, 2, kJackSampleRate, true},
    {"silence", 128, 128, 44100.0, false},
    {"default", 2, 2, kJackSampleRate, true},
}};

// The ALSA host API's default input and output device.
inline constexpr std::string_view kDefaultDeviceName = "default";

// The second bed: a PulseAudio server whose null sink's monitor is the default source, reached
// through alsa-lib's own configuration, whose "pulse" device libasound2-plugins provides.
inline constexpr std::string_view kPulseSink = "loopback_test";

// Runs `path` with stdin from /dev/null and stdout and stderr on the given descriptors (-1 for
// /dev/null). The child is sent SIGTERM when the calling thread dies, so a test run that
// crashes or is killed by its timeout leaves no process behind.
pid_t spawn(const std::string& path, const std::vector<std::string>& args, int outFd, int errFd);
// Sends SIGTERM and waits; SIGKILL after 5 s. The wait status; -1 when it had to be killed.
int stopProcess(pid_t& pid, const char* name);

enum class Bed { Jack, Pulse };

// The bed this run uses: REAL_AUDIO_BED=pulse for the PulseAudio one, else the JACK one.
Bed CurrentBed();

// The names PortAudio's ALSA host API lists on the current bed, in its order.
std::vector<std::string_view> PromisedDeviceNames();

// Starts a PulseAudio server on a private XDG_RUNTIME_DIR with a null sink and the native
// protocol, sets the sink and its monitor as the defaults, and stops it in TearDown. alsa-lib
// reads the system's configuration. Must be registered before anything in the process
// initialises PortAudio.
class PulseAudioEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    // Before each test: a server that ended under the last one is started again.
    static void RestartIfGone();

private:
    void StartServer();
    static inline PulseAudioEnvironment* restartable_ = nullptr;
    std::string runtimeDir_;
    pid_t server_ = -1;
};

// Points alsa-lib at the tests' own configuration and makes sure a JACK server with the dummy
// driver runs, named after the process (JACK_DEFAULT_SERVER, unless the caller set it). A server
// of that name that already runs is used and left alone; one started here is stopped in
// TearDown. Must be registered before anything in the process initialises PortAudio.
class RealAudioEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    // Returns why no server could be started, or nothing once it is ready.
    std::optional<std::string> startServer(const std::string& jackd, const std::string& jackWait);
    void stopServer();

    pid_t jackd_ = -1;
};

} // namespace realaudio
