// The loopback engine on PortAudio's JACK host API, the loop closed by hand with jack_connect
// while the streams run, as a user patches a JACK graph: a connection made late must still be
// heard (the burst repeats until it is), and on JACK the round trip of a client's own output to
// its own input is exactly one period.

#include "audio_server.h"
#include "jack_patchbay.h"
#include "program_run.h"

#include "loopback/engine.h"
#include "loopback/lines.h"
#include "promises/promises.h"

#include <gtest/gtest.h>
#include <portaudio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <optional>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Finished {
    int status = -1; // the exit status; -1 when the command could not run or was signalled
    std::string out;
};

// Runs a JACK tool to its end; its standard output, its error output dropped. posix_spawn, not
// system(): this runs beside the engine's thread and must not touch the process's signals.
Finished RunTool(const std::vector<std::string>& arguments) {
    Finished finished;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return finished;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned == 0) {
        char buffer[4096];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
            if (n > 0) {
                finished.out.append(buffer, static_cast<std::size_t>(n));
            } else if (errno != EINTR) {
                break;
            }
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(pipeFds[0]);
    return finished;
}

std::set<std::string> JackPorts() {
    std::set<std::string> ports;
    const std::string out = RunTool({"jack_lsp"}).out;
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = std::min(out.find('\n', start), out.size());
        if (end > start) {
            ports.insert(out.substr(start, end - start));
        }
        start = end + 1;
    }
    return ports;
}

// A stream's ports on PortAudio's JACK client: "<client>:in_<n>" and "<client>:out_<n>", n
// counting on over the streams of a session, the client "PortAudio" (or "PortAudio-01" and so
// on beside another PortAudio client).
struct StreamPorts {
    std::string client;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

// The number of a port "<client>:<direction>_<n>", or none.
std::optional<int> PortNumber(const std::string& port, const std::string& client,
                              const std::string& direction) {
    const std::string prefix = client + ":" + direction + "_";
    if (!port.starts_with(prefix) || port.size() == prefix.size()) {
        return std::nullopt;
    }
    const std::string digits = port.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoi(digits);
}

// The ports that appeared since `before`, in channel order, of the one client that has new
// inputs and outputs; none while there are none, or when several clients have.
std::optional<StreamPorts> NewStreamPorts(const std::set<std::string>& before,
                                          const std::set<std::string>& now) {
    std::vector<StreamPorts> found;
    for (const std::string& port : now) {
        const std::size_t colon = port.rfind(':');
        if (before.contains(port) || colon == std::string::npos) {
            continue;
        }
        const std::string client = port.substr(0, colon);
        auto stream = std::find_if(found.begin(), found.end(),
                                   [&](const StreamPorts& s) { return s.client == client; });
        if (stream == found.end()) {
            found.push_back({client, {}, {}});
            stream = found.end() - 1;
        }
        if (PortNumber(port, client, "in")) {
            stream->inputs.push_back(port);
        } else if (PortNumber(port, client, "out")) {
            stream->outputs.push_back(port);
        }
    }
    std::erase_if(found,
                  [](const StreamPorts& s) { return s.inputs.empty() || s.outputs.empty(); });
    if (found.size() != 1) {
        return std::nullopt;
    }
    StreamPorts& stream = found.front();
    for (auto* ports : {&stream.inputs, &stream.outputs}) {
        const std::string direction = ports == &stream.inputs ? "in" : "out";
        std::sort(ports->begin(), ports->end(), [&](const std::string& a, const std::string& b) {
            return PortNumber(a, stream.client, direction) <
                   PortNumber(b, stream.client, direction);
        });
    }
    return stream;
}

// Waits for the stream's ports, then after `delay` connects output k to input `into[k]`. What
// went wrong, if anything, is in `failure` once the thread is joined.
struct LateConnection {
    std::chrono::milliseconds delay;
    std::vector<int> into;
    std::string client;
    std::string failure;
    // When the jack_connects started and when the last ended, since the ports appeared.
    double firstSeconds = 0.0;
    double lastSeconds = 0.0;

    void Run(const std::set<std::string>& before) {
        const auto deadline = Clock::now() + 10s;
        // The stream registers its ports one by one.
        const auto complete = [&](const std::optional<StreamPorts>& p) {
            return p && p->inputs.size() == into.size() && p->outputs.size() == into.size();
        };
        std::optional<StreamPorts> ports;
        while (!complete(ports) && Clock::now() < deadline) {
            ports = NewStreamPorts(before, JackPorts());
            if (!complete(ports)) {
                std::this_thread::sleep_for(10ms);
            }
        }
        if (!complete(ports)) {
            failure = "the stream's JACK ports, " + std::to_string(into.size()) +
                      " in and out on one new client, did not appear within 10 s";
            return;
        }
        const auto appeared = Clock::now();
        client = ports->client;
        std::this_thread::sleep_until(appeared + delay);
        // All at once, so that on a loaded machine the connections still land between the same
        // two bursts, as a patchbay's do.
        firstSeconds = std::chrono::duration<double>(Clock::now() - appeared).count();
        std::vector<int> statuses(into.size(), -1);
        std::vector<std::thread> connects;
        for (std::size_t k = 0; k < into.size(); ++k) {
            connects.emplace_back([&, k] {
                const std::string& to = ports->inputs[static_cast<std::size_t>(into[k])];
                statuses[k] = RunTool({"jack_connect", ports->outputs[k], to}).status;
            });
        }
        for (std::thread& connect : connects) {
            connect.join();
        }
        lastSeconds = std::chrono::duration<double>(Clock::now() - appeared).count();
        for (std::size_t k = 0; k < into.size(); ++k) {
            if (statuses[k] != 0) {
                const std::string& from = ports->outputs[k];
                const bool gone = !JackPorts().contains(from);
                failure += "jack_connect " + from + " " +
                           ports->inputs[static_cast<std::size_t>(into[k])] + " failed" +
                           (gone ? " (the client's ports are gone already); " : "; ");
            }
        }
    }
};

class RealJackLoop : public ::testing::Test {
protected:
    void SetUp() override {
        if (realaudio::CurrentBed() != realaudio::Bed::Jack) {
            GTEST_SKIP() << "the JACK host API needs the JACK bed";
        }
        ASSERT_EQ(Pa_Initialize(), paNoError);
        initialised_ = true;
        const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(paJACK);
        if (api < 0) {
            GTEST_SKIP() << "the installed PortAudio has no JACK host API";
        }
        const PaHostApiInfo* apiInfo = Pa_GetHostApiInfo(api);
        ASSERT_NE(apiInfo, nullptr);
        ASSERT_GT(apiInfo->deviceCount, 0) << "PortAudio's JACK host API lists no device";
        const PaDeviceIndex device = Pa_HostApiDeviceIndexToDeviceIndex(api, 0);
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        ASSERT_NE(info, nullptr);
        system_ = {
            device, 0, info->name, info->name, info->maxInputChannels, info->maxOutputChannels, {}};
        ASSERT_GE(system_.inputs, 2) << system_.name;
        ASSERT_GE(system_.outputs, 2) << system_.name;
        ASSERT_EQ(RunTool({"jack_lsp"}).status, 0)
            << "jack_lsp did not run; install the Debian package jackd2";
    }
    void TearDown() override {
        if (initialised_) {
            Pa_Terminate();
        }
    }

    loopback::Endpoint system_;

private:
    bool initialised_ = false;
};

struct Patch {
    const char* what;
    std::chrono::milliseconds delay;
    std::vector<int> into; // the input each output is connected to
    std::vector<std::vector<int>> heardBy;
    const char* routing;
    const char* verdict;
};

TEST_F(RealJackLoop, ALateConnectionIsHeardOnePeriodLaterWithItsRouting) {
    // The burst plays at the start of every cycle (0.835 s at 48 kHz) for 0.085 s: the first
    // connection comes between the first and the second, the crossed one between the second and
    // the third, so that two bursts go unheard.
    const Patch patches[] = {
        {"straight, 300 ms late", 300ms, {0, 1}, {{0}, {1}}, "1 -> 1, 2 -> 2", "Sound flows"},
        {"crosswise, 1000 ms late",
         1000ms,
         {1, 0},
         {{1}, {0}},
         "1 -> 2, 2 -> 1",
         "Channels crossed"},
    };
    for (const Patch& patch : patches) {
        SCOPED_TRACE(patch.what);
        LateConnection connection{patch.delay, patch.into, {}, {}, 0.0, 0.0};
        const std::set<std::string> before = JackPorts();
        std::thread connector([&] { connection.Run(before); });
        const loopback::Result result = loopback::Run(system_, system_);
        connector.join();
        std::cout << patch.what << ": " << connection.client << " connected from "
                  << connection.firstSeconds << " to " << connection.lastSeconds
                  << " s after its ports appeared; the run took " << result.seconds << " s\n";
        for (const std::string& line : loopback::Lines(result)) {
            std::cout << line << "\n";
        }
        EXPECT_EQ(connection.failure, "");
        // The message is made only when the assertion fails, with a failure there.
        ASSERT_FALSE(result.failure.has_value()) << loopback::FailureLine(*result.failure);
        EXPECT_EQ(result.sampleRate, realaudio::kJackSampleRate);
        ASSERT_EQ(result.channels, 2);
        ASSERT_TRUE(result.analysis.latencyFrames.has_value());
        EXPECT_NEAR(*result.analysis.latencyFrames, realaudio::kJackPeriodFrames, 1);
        EXPECT_TRUE(loopback::MergedGlitches(result.analysis).empty());
        EXPECT_EQ(loopback::RoutingOf(result.analysis, result.channels).heardBy, patch.heardBy);
        EXPECT_EQ(loopback::RoutingLine(result), patch.routing);
        EXPECT_EQ(loopback::VerdictText(result), patch.verdict);
    }
}

// What PortAudio 19.6's JACK host API does on this bed (1024 frames a period at 48 kHz, no
// real-time scheduling), run after run and under load: each promise's verdict, and the figure it
// rests on where that is steady too. The other promises must only be judged, with a figure: under
// load JACK's clock has been seen to go back (stream-time, callback-time), an abort's end to come
// a period late (abort-result), and the callback's load to read high (cpu-load).
struct Settled {
    promises::Verdict verdict;
    // A number of the outcome and its range; none when the verdict says enough.
    const char* number = nullptr;
    double low = 0.0;
    double high = 0.0;
};

using promises::Verdict;
const std::map<std::string, Settled> kJackSettled = {
    // Two and a half periods ahead, while the stream reports one period of output latency.
    {"dac-time", {Verdict::Broken, "aheadMs", 52.3, 54.3}},
    // The input's latency is reported as none.
    {"adc-time", {Verdict::Broken, "latencyMs", 0.0, 0.0}},
    // A client's own output reaches its input one period later.
    {"reported-latency", {Verdict::Kept, "measuredMs", 21.3, 21.4}},
    // 0 frames asked: the period's.
    {"buffer-size", {Verdict::Kept, "unspecifiedFrames", 1024, 1024}},
    {"complete", {Verdict::Kept}},
    {"stop-drains", {Verdict::Kept}},
    // The abort waits for JACK's process thread, two periods or so.
    {"abort-discards", {Verdict::Broken, "returnedMs", 30.0, 500.0}},
    {"restart", {Verdict::Kept}},
    {"state-errors", {Verdict::Kept}},
    {"finished-callback", {Verdict::Kept}},
    // A late callback on an output-only stream is flagged an input underflow too, and on an
    // input-only stream an output overflow too.
    {"output-underflow", {Verdict::Broken, "wronglyFlagged", 1, 1000}},
    {"input-overflow", {Verdict::Broken, "wronglyFlagged", 1, 1000}},
    {"priming", {Verdict::Broken, "priming", 0, 0}},
    // A write or read after a pause answers no underflow or overflow.
    {"blocking-write", {Verdict::Broken, "afterPause", 0, 0}},
    {"blocking-read", {Verdict::Broken, "afterPause", 0, 0}},
    {"blocking-stop-drains", {Verdict::Kept}},
    // Without real-time scheduling: SCHED_OTHER.
    {"callback-thread", {Verdict::Kept, "policy", SCHED_OTHER, SCHED_OTHER}},
};

std::optional<double> NumberOf(const promises::Outcome& outcome, const std::string& name) {
    for (const promises::Number& number : outcome.numbers) {
        if (number.name == name) {
            return number.value;
        }
    }
    return std::nullopt;
}

// A promise judged on this bed: a verdict with a figure, and what kJackSettled says of it.
void ExpectSettled(const promises::Promise& promise, const promises::Outcome& outcome) {
    const std::string line = promises::Line(promise, outcome);
    const std::string verdict = promises::VerdictWord(outcome.verdict);
    EXPECT_NE(verdict, "untested") << line;
    EXPECT_NE(promises::FigureText(outcome), "") << line;
    const auto settled = kJackSettled.find(promise.id);
    if (settled == kJackSettled.end()) {
        return;
    }
    EXPECT_EQ(verdict, promises::VerdictWord(settled->second.verdict)) << line;
    if (settled->second.number != nullptr) {
        const std::optional<double> value = NumberOf(outcome, settled->second.number);
        ASSERT_TRUE(value.has_value()) << settled->second.number << " missing: " << line;
        EXPECT_GE(*value, settled->second.low) << settled->second.number << ": " << line;
        EXPECT_LE(*value, settled->second.high) << settled->second.number << ": " << line;
    }
}

// On a loaded machine JACK's client can fail to connect within one initialisation, and the library
// then lists no JACK device: only a promise whose stream was refused for that is checked again.
promises::Outcome CheckOnJack(const promises::Promise& promise, const promises::Target& target) {
    constexpr int kAttempts = 3;
    promises::Outcome outcome;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        outcome = promises::Check(promise, target);
        const bool noDevice = outcome.failure &&
                              outcome.failure->call == promises::Call::OpenStream &&
                              outcome.failure->error == paInvalidDevice;
        if (!noDevice) {
            break;
        }
        std::cout << promises::Line(promise, outcome) << "\t(checked again)" << std::endl;
    }
    return outcome;
}

// The stream's promises on PortAudio's JACK host API, its own ports connected to each other late
// by a patchbay: every promise is judged but init-cycles, whose hundred initialisations take
// half a minute on this bed and need no loop (RealJackPromiseCycles).
TEST_F(RealJackLoop, ThePromisesAreJudgedWithPortsConnectedLate) {
    // Each promise opens the library itself.
    Pa_Terminate();
    const promises::Target target{system_.device, system_.device, true};
    std::vector<std::pair<const promises::Promise*, promises::Outcome>> judged;
    // The promises' streams have two channels each.
    realaudio::JackPatchbay patchbay(2);
    ASSERT_EQ(patchbay.Failure(), "");
    for (const promises::Promise& promise : promises::Table()) {
        if (std::string_view(promise.id) != "init-cycles") {
            judged.emplace_back(&promise, CheckOnJack(promise, target));
            std::cout << promises::Line(promise, judged.back().second) << std::endl;
        }
    }
    const realaudio::JackPatchbay::Ended ended = patchbay.Stop();
    Pa_Initialize();
    EXPECT_GT(ended.connections, 0);
    // 0 once it ended by itself; none when libjack's close hung and it was killed, which is the
    // library's and is only said.
    if (ended.status) {
        EXPECT_EQ(*ended.status, 0) << "jack_patchbay failed";
    } else {
        std::cout << "jack_patchbay did not end within 5 s of SIGTERM and was killed\n";
    }
    ASSERT_EQ(judged.size() + 1, promises::Table().size());
    for (const auto& [promise, outcome] : judged) {
        SCOPED_TRACE(promise->id);
        ExpectSettled(*promise, outcome);
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A hundred initialisations of the library with JACK's host API: nothing left behind.
TEST(RealJackPromiseCycles, InitCyclesLeaveNoFileOrThread) {
    if (realaudio::CurrentBed() != realaudio::Bed::Jack) {
        GTEST_SKIP() << "the JACK host API needs the JACK bed";
    }
    for (const promises::Promise& promise : promises::Table()) {
        if (std::string_view(promise.id) == "init-cycles") {
            const promises::Outcome outcome = CheckOnJack(promise, {});
            std::cout << promises::Line(promise, outcome) << std::endl;
            ExpectSettled(promise, outcome);
            // No more: the earlier tests' threads and files may end meanwhile.
            EXPECT_LE(NumberOf(outcome, "files").value_or(1.0), 0.0)
                << promises::Line(promise, outcome);
            EXPECT_LE(NumberOf(outcome, "threads").value_or(1.0), 0.0)
                << promises::Line(promise, outcome);
            // A sanitizer's runtime keeps memory of its own (6 MiB more under TSan): only without
            // one is the verdict settled.
            if (!kSanitized) {
                EXPECT_STREQ(promises::VerdictWord(outcome.verdict), "kept")
                    << promises::Line(promise, outcome);
            }
        }
    }
}

// No device of the JACK bed records through libpulse, and JACK has no monitor: --monitor is a
// usage error that says why, before any stream is opened.
TEST(RealJackBedMonitor, IsAUsageErrorThatSaysWhy) {
    if (realaudio::CurrentBed() != realaudio::Bed::Jack) {
        GTEST_SKIP() << "JACK's host API needs the JACK bed";
    }
    const char* const noLibpulse =
        "no device here records through libpulse (no sound server reachable)";
    const struct {
        const char* what;
        QStringList arguments;
        std::string why;
    } cases[] = {
        {"JACK's host API",
         {"--host-api", "jack", "--loopback", "system", "system", "--monitor"},
         "JACK Audio Connection Kit has no monitor of an output: connect the output's ports to "
         "the input's instead (jack_connect)"},
        {"ALSA's default, an alias of its jack device",
         {"--loopback", "jack", "default", "--monitor"},
         "[2] default is an ALSA device of type jack, not of libpulse; " + std::string(noLibpulse)},
        {"alsa-lib's null device",
         {"--loopback", "jack", "silence", "--monitor", "--matrix"},
         "[1] silence is an ALSA device of type null, not of libpulse; " + std::string(noLibpulse)},
        {"a scan", {"--loopback", "scan", "--monitor"}, noLibpulse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const realaudio::ProgramRun run = realaudio::RunProgram(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out.toStdString(), "");
        EXPECT_TRUE(run.err.contains(
            QByteArray::fromStdString("portaudio-diagnostics: --monitor: " + c.why + "\n")))
            << run.err.toStdString();
    }
}

} // namespace
