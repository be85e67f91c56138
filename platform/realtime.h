#pragma once

// What decides whether audio threads keep up on this machine: the process's limits, the user's
// group, RTKit, the CPU governor, the kernel's preemption, threaded interrupts, the timer and
// swappiness. Each check is a pure function over the texts it reads (so that a test feeds it
// texts), and a thin reader of the real files beside it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::realtime {

enum class Verdict { Ready, NotReady, Unknown };

// One line of --realtime-check: "<id>:\t<verdict>\t<value>[; <remedy>]".
struct Check {
    std::string id;
    Verdict verdict = Verdict::Unknown;
    // What was read or measured; for unknown, why it could not be read.
    std::string value;
    // What to do; empty when ready.
    std::string remedy;
};

// A file's text, or why it could not be read (the system's words).
struct Text {
    std::optional<std::string> text;
    std::string why;
};
Text ReadText(const std::string& path);

// "ready", "not ready", "unknown".
const char* VerdictWord(Verdict verdict);
std::string Line(const Check& check);
// "Realtime:\t6 of 11 ready; not ready: governor, swappiness; unknown: rtkit".
std::string Summary(const std::vector<Check>& checks);

// "SCHED_FIFO", "SCHED_OTHER", ...
std::string PolicyText(int policy);

// The callback thread's scheduling as measured inside a callback; `why` when it could not be.
struct ThreadClass {
    std::optional<std::pair<int, int>> policyAndPriority;
    std::string why;
    // The stream would not start when real-time scheduling was asked for, as PortAudio's ALSA
    // host API fails when the raise is refused and errno, which it reads, is not EPERM.
    bool startRefused = false;
};
Check CallbackThreadCheck(const ThreadClass& measured, bool alsa);
// The same with PaAlsa_EnableRealtimeScheduling asked for; `why` says why it was not measured.
Check AlsaRealtimeCheck(const ThreadClass& measured);

// A resource limit's soft and hard values; nullopt for unlimited.
struct Limit {
    std::optional<std::uint64_t> soft;
    std::optional<std::uint64_t> hard;
};
// `sysNice`: the process holds CAP_SYS_NICE, which passes over RLIMIT_RTPRIO.
Check RtprioCheck(const std::optional<Limit>& limit, bool sysNice);
Check MemlockCheck(const std::optional<Limit>& limit);
// Whether CAP_SYS_NICE is in /proc/self/status's CapEff line.
std::optional<bool> SysNiceFrom(const std::string& status);

// `groupFile`: /etc/group's text; `processGroups`: this process's group ids; `user`: its name.
Check AudioGroupCheck(const Text& groupFile, const std::vector<unsigned>& processGroups,
                      const std::string& user);

// What was read about RTKit: whether the system bus's socket accepted a connection (or why
// not), the D-Bus service file, and a running rtkit-daemon.
struct RtkitReading {
    std::string socket;
    std::optional<std::string> busError; // none: the socket accepted a connection
    bool serviceFile = false;
    bool daemonRunning = false;
};
Check RtkitCheck(const RtkitReading& reading);

// Each CPU's scaling_governor, by CPU name ("cpu0"); no CPU at all: no cpufreq here.
Check GovernorCheck(const std::vector<std::pair<std::string, Text>>& governors);

// `version`: uname -v; `debugPreempt`: /sys/kernel/debug/sched/preempt ("none voluntary
// (full)"); `cmdline`: /proc/cmdline; `config`: the kernel's configuration at `configPath`
// (/boot/config-$(uname -r)).
Check PreemptionCheck(const std::string& version, const Text& debugPreempt, const Text& cmdline,
                      const Text& config, const std::string& configPath);
Check ThreadirqsCheck(const Text& cmdline, const std::string& version);
Check TimerCheck(const Text& config, const std::string& configPath);
Check SwappinessCheck(const Text& swappiness);

// The system's checks above, read from this machine, in the order the lines show them.
std::vector<Check> SystemChecks();

} // namespace platform::realtime
