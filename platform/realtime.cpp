/*
 * Judges whether a Linux machine is set up for audio threads that must not be late, and words each
 * answer as one line with a verdict, a value and a remedy. The check functions work only on their
 * arguments: text already read, limits, group ids or a measured thread class. SystemChecks does
 * the reading, hands the results to the checks and fixes their order, while the two thread checks
 * wait for a caller that has measured a stream. A failed read travels as data, inside Text or as
 * an empty optional, and generally ends as an Unknown verdict carrying the reason.
 */
#include "platform/realtime.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform::realtime {
namespace {

// Where real-time rights are given on Debian and most distributions.
constexpr const char* kLimitsFile = "/etc/security/limits.d/audio.conf";
// Spliced into the remedies of both preemption and threadirqs, since each of them is changed
// through a boot parameter.
constexpr const char* kGrub = "GRUB_CMDLINE_LINUX in /etc/default/grub, then update-grub";
// Below this the memory a sound server or a large application locks may not fit.
constexpr std::uint64_t kMemlockEnough = 256ull << 20;

// Leaves the remedy empty, which the struct promises for a ready check; the value is moved in, so
// callers pass a string they are done with.
Check Ready(const char* id, std::string value) {
    return {id, Verdict::Ready, std::move(value), {}};
}

Check NotReady(const char* id, std::string value, std::string remedy) {
    return {id, Verdict::NotReady, std::move(value), std::move(remedy)};
}

// The reason goes into the value field, so Line prints it where a reading would stand, and no
// remedy is offered for something that was not judged.
Check Unknown(const char* id, std::string why) {
    return {id, Verdict::Unknown, std::move(why), {}};
}

// Splits on runs of whitespace, so a trailing newline, as files under /proc have, leaves no empty
// word behind.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// Compares whole words, which the kernel version tests rely on: "PREEMPT" must not be found inside
// "PREEMPT_DYNAMIC" or "PREEMPT_RT".
bool HasWord(const std::string& text, const std::string& word) {
    const std::vector<std::string> words = Words(text);
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    // For empty or all-blank text both searches give npos, so that case has to be answered before
    // the length is computed.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Accepts a number only when it fills the whole trimmed text: "60\n" gives 60, while "60 Hz",
// "0x17" in base 16 and an empty text give nothing. An out-of-range value gives nothing too, and
// an unsigned type rejects a minus sign. ReadGovernors uses this strictness to tell "cpu3" from
// "cpufreq".
template <typename Number> std::optional<Number> NumberOf(const std::string& text, int base = 10) {
    const std::string trimmed = Trimmed(text);
    Number number{};
    const auto [end, error] =
        std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number, base);
    if (error != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty()) {
        return std::nullopt;
    }
    return number;
}

// The value of "NAME=value" among a kernel configuration's lines.
std::optional<std::string> ConfigValue(const std::string& config, const std::string& name) {
    std::istringstream stream(config);
    for (std::string line; std::getline(stream, line);) {
        // The "=" belongs to the match: without it CONFIG_HZ would also take the line
        // CONFIG_HZ_1000=y. A line such as "# CONFIG_HZ_1000 is not set" does not match either, so
        // an option switched off reads as absent.
        if (line.starts_with(name + "=")) {
            return Trimmed(line.substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

// The value of "name=value" on the kernel's command line.
std::optional<std::string> CommandLineValue(const std::string& cmdline, const std::string& name) {
    for (const std::string& word : Words(cmdline)) {
        // Matching from the start of a word keeps a longer parameter that merely ends in the same
        // name from being taken.
        if (word.starts_with(name + "=")) {
            return word.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// An empty value means no limit, not a failed read; ReadLimit reports failure one level further
// out. Byte counts take the largest unit that divides them exactly, so nothing is rounded: 8388608
// becomes "8 MiB", 1572864 becomes "1536 KiB" because it is one and a half MiB, and 1000 stays
// "1000 bytes".
std::string LimitText(const std::optional<std::uint64_t>& value, bool bytes) {
    if (!value) {
        return "unlimited";
    }
    if (!bytes) {
        return std::to_string(*value);
    }
    if (*value >= (1u << 20) && *value % (1u << 20) == 0) {
        return std::to_string(*value >> 20) + " MiB";
    }
    if (*value >= 1024 && *value % 1024 == 0) {
        return std::to_string(*value >> 10) + " KiB";
    }
    return std::to_string(*value) + " bytes";
}

std::string LimitsText(const Limit& limit, bool bytes) {
    return "soft " + LimitText(limit.soft, bytes) + ", hard " + LimitText(limit.hard, bytes);
}

// The separator is added only once there is text before it, so an empty list gives an empty string
// and a single part stands alone.
std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

// The thread's class judged: real-time classes are ready.
Check ThreadCheck(const char* id, const ThreadClass& measured, std::string remedy) {
    // Without a measurement there is nothing to judge, so the caller's reason becomes the answer
    // and the remedy is dropped.
    if (!measured.policyAndPriority) {
        return Unknown(id, measured.why);
    }
    const auto [policy, priority] = *measured.policyAndPriority;
    std::string value = PolicyText(policy) + ", priority " + std::to_string(priority);
    // Only the class decides; the priority is shown but has no threshold, so SCHED_FIFO at
    // priority 1 is as ready as at 80.
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        return Ready(id, std::move(value));
    }
    return NotReady(id, std::move(value), std::move(remedy));
}

// The preemption mode and where it was read; none when unreadable. Only a PREEMPT_DYNAMIC
// kernel's mode can be chosen at boot; the others' is the build's.
std::optional<std::pair<std::string, std::string>>
PreemptMode(bool dynamic, const Text& debugPreempt, const Text& cmdline, const Text& config) {
    // The sources are tried from the most to the least direct: the debug file shows the mode in
    // force, the command line what was asked for at boot, the configuration what was built in. The
    // first two are skipped for a kernel without PREEMPT_DYNAMIC, whose mode neither can change.
    if (dynamic && debugPreempt.text) {
        for (const std::string& word : Words(*debugPreempt.text)) {
            // The active mode is the one in parentheses: from "none voluntary (full)" the word
            // "(full)" has 6 characters, and taking 4 from position 1 leaves "full". The size test
            // passes over an empty "()".
            if (word.size() > 2 && word.front() == '(' && word.back() == ')') {
                return std::pair{word.substr(1, word.size() - 2),
                                 std::string("/sys/kernel/debug/sched/preempt")};
            }
        }
    }
    if (dynamic && cmdline.text) {
        if (const auto mode = CommandLineValue(*cmdline.text, "preempt")) {
            return std::pair{*mode, std::string("preempt= on the kernel command line")};
        }
    }
    if (config.text) {
        for (const auto& [option, mode] :
             {std::pair{"CONFIG_PREEMPT", "full"}, std::pair{"CONFIG_PREEMPT_LAZY", "lazy"},
              std::pair{"CONFIG_PREEMPT_VOLUNTARY", "voluntary"},
              std::pair{"CONFIG_PREEMPT_NONE", "none"}}) {
            // ConfigValue matches up to the "=", so asking for CONFIG_PREEMPT does not pick up
            // CONFIG_PREEMPT_LAZY=y, and the order of this list does not have to guard against
            // shared prefixes.
            if (ConfigValue(*config.text, option) == "y") {
                return std::pair{std::string(mode),
                                 dynamic ? "the build's default, " + std::string(option) +
                                               "; no preempt= on the kernel command line"
                                         : std::string(option)};
            }
        }
    }
    return std::nullopt;
}

// Tells apart a file that could not be opened or read, which shows the system's words, from one
// that was read but did not hold the setting sought.
std::string UnreadableText(const char* what, const Text& text) {
    return std::string(what) + ": " + (text.text ? "no answer in it" : text.why);
}

} // namespace

// Reads in chunks until the end instead of asking for the size first, because files under /proc
// and /sys do not report a usable one. An empty file is a success with empty text, distinct from a
// failure, where the optional is empty and why is filled.
Text ReadText(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return {std::nullopt, std::strerror(errno)};
    }
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, got);
    }
    const bool failed = std::ferror(file) != 0;
    // Kept before fclose, which may set errno itself and so replace the reason for the failed
    // read.
    const int error = errno;
    std::fclose(file);
    if (failed) {
        return {std::nullopt, std::strerror(error)};
    }
    return {std::move(text), {}};
}

const char* VerdictWord(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ready:
        return "ready";
    case Verdict::NotReady:
        return "not ready";
    // Unknown shares the default branch, so a verdict added to the enum without a case here would
    // print as "unknown".
    default:
        return "unknown";
    }
}

// Tabs part the three columns, and the remedy stays inside the third after a semicolon, as in
// "swappiness:\tnot ready\tvm.swappiness 60; sudo sysctl ...". A ready check never shows a remedy,
// even if one was filled in.
std::string Line(const Check& check) {
    std::string line = check.id + ":\t" + VerdictWord(check.verdict) + "\t" + check.value;
    if (check.verdict != Verdict::Ready && !check.remedy.empty()) {
        line += "; " + check.remedy;
    }
    return line;
}

std::string Summary(const std::vector<Check>& checks) {
    std::vector<std::string> notReady;
    std::vector<std::string> unknown;
    for (const Check& check : checks) {
        if (check.verdict == Verdict::NotReady) {
            notReady.push_back(check.id);
        } else if (check.verdict == Verdict::Unknown) {
            unknown.push_back(check.id);
        }
    }
    // The ready count is what remains after the two lists, so 11 checks with 2 not ready and 1
    // unknown give "8 of 11 ready". The lists keep the order of the checks, and an empty one is
    // left out with its heading.
    std::string summary = "Realtime:\t" +
                          std::to_string(checks.size() - notReady.size() - unknown.size()) +
                          " of " + std::to_string(checks.size()) + " ready";
    if (!notReady.empty()) {
        summary += "; not ready: " + Joined(notReady, ", ");
    }
    if (!unknown.empty()) {
        summary += "; unknown: " + Joined(unknown, ", ");
    }
    return summary;
}

std::string PolicyText(int policy) {
    switch (policy) {
    case SCHED_OTHER:
        return "SCHED_OTHER";
    case SCHED_FIFO:
        return "SCHED_FIFO";
    case SCHED_RR:
        return "SCHED_RR";
    default:
        // Other classes, such as SCHED_BATCH, show by number, so the line still tells what was
        // measured.
        return "policy " + std::to_string(policy);
    }
}

// The class is judged as in AlsaRealtimeCheck; `alsa` changes only the advice, because on ALSA the
// application must ask for the raise while under JACK the server makes it.
Check CallbackThreadCheck(const ThreadClass& measured, bool alsa) {
    return ThreadCheck(
        "callback-thread", measured,
        std::string("the library's callback thread is an ordinary thread: an application raises "
                    "it") +
            (alsa ? " (on ALSA with PaAlsa_EnableRealtimeScheduling: see alsa-realtime)"
                  : "; under JACK the server does (jackd -R)") +
            ", given real-time rights (see rtprio)");
}

Check AlsaRealtimeCheck(const ThreadClass& measured) {
    constexpr const char* kId = "alsa-realtime";
    const std::string remedy = "PaAlsa_EnableRealtimeScheduling asks for SCHED_FIFO priority 1 "
                               "and keeps the ordinary class when refused, silently: allow "
                               "real-time priorities (see rtprio)";
    // Has to come before ThreadCheck: a stream that did not start has no measured class and would
    // come out as unknown, although the refusal itself already answers the question.
    if (measured.startRefused) {
        return NotReady(kId, "with it " + measured.why, remedy);
    }
    return ThreadCheck(kId, measured, remedy);
}

Check RtprioCheck(const std::optional<Limit>& limit, bool sysNice) {
    constexpr const char* kId = "rtprio";
    if (!limit) {
        return Unknown(kId, "getrlimit(RLIMIT_RTPRIO) failed");
    }
    std::string value = "RLIMIT_RTPRIO " + LimitsText(*limit, false);
    // An absent soft value is unlimited and passes. Otherwise a soft limit of 1 is enough, since
    // that already permits the lowest real-time priority; the hard limit is shown but not judged.
    if (!limit->soft || *limit->soft >= 1) {
        return Ready(kId, std::move(value));
    }
    // Reached only with a soft limit of 0, so the capability is mentioned just where it changes
    // the verdict.
    if (sysNice) {
        return Ready(kId, value + "; the process holds CAP_SYS_NICE, which passes over it");
    }
    return NotReady(kId, std::move(value),
                    std::string("allow real-time priorities: a line \"@audio - rtprio 95\" in ") +
                        kLimitsFile + ", membership of audio, and a new login");
}

Check MemlockCheck(const std::optional<Limit>& limit) {
    constexpr const char* kId = "memlock";
    if (!limit) {
        return Unknown(kId, "getrlimit(RLIMIT_MEMLOCK) failed");
    }
    std::string value = "RLIMIT_MEMLOCK " + LimitsText(*limit, true);
    // Judged by the soft limit alone, the one the kernel enforces: 8 MiB is not ready, 256 MiB
    // exactly is, and so is unlimited. The hard limit appears only in the text.
    if (!limit->soft || *limit->soft >= kMemlockEnough) {
        return Ready(kId, std::move(value));
    }
    return NotReady(kId, std::move(value),
                    std::string("let audio programs lock their memory: a line \"@audio - memlock "
                                "unlimited\" in ") +
                        kLimitsFile + ", membership of audio, and a new login");
}

// An empty result means the line was missing or not a number, which is not the same as a
// capability that is absent; SystemChecks treats both as not held.
std::optional<bool> SysNiceFrom(const std::string& status) {
    constexpr int kCapSysNice = 23;
    std::istringstream stream(status);
    for (std::string line; std::getline(stream, line);) {
        if (line.starts_with("CapEff:")) {
            // The seven characters of "CapEff:" are cut off and the rest is read as hexadecimal
            // without a prefix. A mask of 0000000000800000 has just bit 23 set, so shifting it
            // right by 23 leaves 1 and the answer is true.
            const auto mask = NumberOf<std::uint64_t>(line.substr(7), 16);
            if (!mask) {
                return std::nullopt;
            }
            return ((*mask >> kCapSysNice) & 1u) != 0;
        }
    }
    return std::nullopt;
}

Check AudioGroupCheck(const Text& groupFile, const std::vector<unsigned>& processGroups,
                      const std::string& user) {
    constexpr const char* kId = "audio-group";
    if (!groupFile.text) {
        return Unknown(kId, "/etc/group: " + groupFile.why);
    }
    const std::string relogin = "; log in again";
    std::istringstream stream(*groupFile.text);
    for (std::string line; std::getline(stream, line);) {
        // The colon in the prefix keeps out groups whose names merely begin with audio.
        if (!line.starts_with("audio:")) {
            continue;
        }
        // audio:x:GID:member,member
        std::vector<std::string> fields;
        std::istringstream entry(line);
        for (std::string field; std::getline(entry, field, ':');) {
            fields.push_back(field);
        }
        // The group id is the third field. An entry with no members, such as "audio:x:29:", splits
        // into just three fields because getline yields nothing after the last colon, which is why
        // the member list further down is looked up only when a fourth exists.
        const auto gid = fields.size() >= 3 ? NumberOf<unsigned>(fields[2]) : std::nullopt;
        if (!gid) {
            return Unknown(kId, "/etc/group's line of audio has no group id: " + line);
        }
        const std::string group = "audio (gid " + std::to_string(*gid) + ")";
        // The process's own groups are asked before the file's member list, because they are what
        // is in force. A process takes its groups at login, so a user added since then is listed
        // in the file yet lacks the group here; that case gets its own answer, with a new login as
        // the whole remedy.
        if (std::find(processGroups.begin(), processGroups.end(), *gid) != processGroups.end()) {
            return Ready(kId, user + " in " + group);
        }
        std::vector<std::string> members;
        std::istringstream list(fields.size() >= 4 ? fields[3] : std::string());
        for (std::string member; std::getline(list, member, ',');) {
            members.push_back(member);
        }
        if (std::find(members.begin(), members.end(), user) != members.end()) {
            return NotReady(kId, user + " listed in " + group + " but not in this session",
                            "log in again");
        }
        return NotReady(kId, user + " not in " + group, "sudo usermod -aG audio " + user + relogin);
    }
    return NotReady(kId, "no group audio in /etc/group",
                    "sudo groupadd audio; sudo usermod -aG audio " + user + relogin);
}

Check RtkitCheck(const RtkitReading& reading) {
    constexpr const char* kId = "rtkit";
    const std::string daemon =
        std::string("rtkit-daemon ") + (reading.daemonRunning ? "running" : "not running");
    const std::string service =
        std::string("org.freedesktop.RealtimeKit1 ") +
        (reading.serviceFile ? "activatable (its service file)" : "without a service file");
    // An unreachable bus leaves the question open whatever the files say, since clients reach
    // RTKit over that bus. The service file and daemon findings are still put into the text.
    if (reading.busError) {
        return Unknown(kId, "the system bus cannot be reached (" + reading.socket + ": " +
                                *reading.busError + "); " + service + ", " + daemon);
    }
    std::string value = "the system bus at " + reading.socket + " answers; " + service + ", " +
                        daemon + " (read from the files; RTKit itself not asked)";
    // Either sign suffices: with a service file the bus can start the daemon on demand, so it need
    // not be running yet.
    if (reading.serviceFile || reading.daemonRunning) {
        return Ready(kId, std::move(value));
    }
    return NotReady(kId, std::move(value),
                    "install RTKit (Debian: apt install rtkit): sound servers and clients that ask "
                    "it get real-time threads without limits.conf");
}

Check GovernorCheck(const std::vector<std::pair<std::string, Text>>& governors) {
    constexpr const char* kId = "governor";
    if (governors.empty()) {
        return Unknown(kId, "no /sys/devices/system/cpu/cpu*/cpufreq: the kernel offers no "
                            "frequency scaling here (a virtual machine, or no driver)");
    }
    std::map<std::string, int> counts;
    std::vector<std::string> unreadable;
    for (const auto& [cpu, governor] : governors) {
        if (governor.text) {
            // Trimmed because the file ends in a newline, which would otherwise end up in the line
            // and defeat the comparison with "performance".
            ++counts[Trimmed(*governor.text)];
        } else {
            unreadable.push_back(cpu + ": " + governor.why);
        }
    }
    std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
    // Most used governor first; the map delivers the names in alphabetical order and the stable
    // sort keeps that order among equal counts. Six CPUs on powersave and two on performance give
    // "powersave on 6 CPUs, performance on 2 CPUs".
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> parts;
    for (const auto& [governor, count] : sorted) {
        parts.push_back(governor + " on " +
                        (sorted.size() == 1 && unreadable.empty() ? "all " : "") +
                        std::to_string(count) + (count == 1 ? " CPU" : " CPUs"));
    }
    const bool others = std::any_of(sorted.begin(), sorted.end(),
                                    [](const auto& entry) { return entry.first != "performance"; });
    // One CPU off "performance" settles the verdict, whatever the unreadable ones hold, so this
    // comes before the unknown answer. Ready is left for the case where each CPU was read and all
    // agree on "performance".
    if (others) {
        return NotReady(kId, Joined(parts, ", "),
                        "sudo cpupower frequency-set -g performance (Debian: linux-cpupower), "
                        "or the desktop's power profile \"performance\"");
    }
    if (!unreadable.empty()) {
        parts.insert(parts.end(), unreadable.begin(), unreadable.end());
        return Unknown(kId, Joined(parts, "; "));
    }
    return Ready(kId, Joined(parts, ", "));
}

Check PreemptionCheck(const std::string& version, const Text& debugPreempt, const Text& cmdline,
                      const Text& config, const std::string& configPath) {
    constexpr const char* kId = "preemption";
    const std::string remedy = std::string("boot with preempt=full (") + kGrub +
                               "), or a PREEMPT_RT kernel (Debian: linux-image-rt-amd64)";
    // Some real-time kernels write the mark as two words, "PREEMPT RT". This must be tested before
    // plain PREEMPT below, which would match the first of them and report an ordinary
    // full-preemption kernel.
    if (HasWord(version, "PREEMPT_RT") || (HasWord(version, "PREEMPT") && HasWord(version, "RT"))) {
        return Ready(kId, "PREEMPT_RT");
    }
    const bool dynamic = HasWord(version, "PREEMPT_DYNAMIC");
    if (!dynamic && HasWord(version, "PREEMPT")) {
        return Ready(kId, "PREEMPT (full)");
    }
    if (!dynamic && HasWord(version, "PREEMPT_LAZY")) {
        return Ready(kId, "PREEMPT_LAZY");
    }
    const auto mode = PreemptMode(dynamic, debugPreempt, cmdline, config);
    const std::string model = dynamic ? "PREEMPT_DYNAMIC" : "no PREEMPT in uname -v";
    if (!mode) {
        // A fixed kernel that preempts fully or lazily names it in its version and has returned
        // above, so even with no readable configuration only the weaker models remain and the
        // verdict can be not ready. A dynamic kernel may be in any mode, hence unknown.
        if (!dynamic) {
            return NotReady(kId,
                            model + ": voluntary or none (" +
                                UnreadableText(configPath.c_str(), config) + ")",
                            remedy);
        }
        return Unknown(kId, model + ", its mode unreadable: " +
                                UnreadableText("/sys/kernel/debug/sched/preempt", debugPreempt) +
                                "; no preempt= on the kernel command line; " +
                                UnreadableText(configPath.c_str(), config));
    }
    std::string value = model + ", mode " + mode->first + " (" + mode->second + ")";
    // Both modes count as ready, as they do for fixed kernels above. A dynamic kernel booted with
    // preempt=voluntary gives "PREEMPT_DYNAMIC, mode voluntary (preempt= on the kernel command
    // line)" and the remedy.
    if (mode->first == "full" || mode->first == "lazy") {
        return Ready(kId, std::move(value));
    }
    return NotReady(kId, std::move(value), remedy);
}

Check ThreadirqsCheck(const Text& cmdline, const std::string& version) {
    constexpr const char* kId = "threadirqs";
    // Such a kernel threads its interrupt handlers without the parameter, so this is settled
    // before the command line is needed, and an unreadable /proc/cmdline does not matter.
    if (HasWord(version, "PREEMPT_RT")) {
        return Ready(kId, "forced by PREEMPT_RT");
    }
    if (!cmdline.text) {
        return Unknown(kId, "/proc/cmdline: " + cmdline.why);
    }
    if (HasWord(*cmdline.text, "threadirqs")) {
        return Ready(kId, "threadirqs on the kernel command line");
    }
    return NotReady(kId, "not on the kernel command line",
                    std::string("add threadirqs (") + kGrub +
                        "), so that interrupt handlers run as threads whose priority can be "
                        "set (rtirq)");
}

Check TimerCheck(const Text& config, const std::string& configPath) {
    constexpr const char* kId = "timer-hz";
    if (!config.text) {
        return Unknown(kId, configPath + ": " + config.why);
    }
    const auto hz = ConfigValue(*config.text, "CONFIG_HZ");
    // A missing CONFIG_HZ and one that is not a number both end as unknown. CONFIG_HZ=250 gives
    // "250 Hz (CONFIG_HZ)" and is not ready; 1000 is the lowest rate that passes.
    const auto number = hz ? NumberOf<long>(*hz) : std::nullopt;
    if (!number) {
        return Unknown(kId, "no CONFIG_HZ in " + configPath);
    }
    std::string value = std::to_string(*number) + " Hz (CONFIG_HZ)";
    if (*number >= 1000) {
        return Ready(kId, std::move(value));
    }
    return NotReady(kId, std::move(value),
                    "a kernel built with CONFIG_HZ_1000 (a low-latency or real-time kernel)");
}

Check SwappinessCheck(const Text& swappiness) {
    constexpr const char* kId = "swappiness";
    if (!swappiness.text) {
        return Unknown(kId, "/proc/sys/vm/swappiness: " + swappiness.why);
    }
    // NumberOf trims the file's newline, so "60\n" reads as 60. The bound of 10 is inclusive,
    // matching the remedy: a machine that follows it turns ready.
    const auto value = NumberOf<long>(*swappiness.text);
    if (!value) {
        return Unknown(kId, "/proc/sys/vm/swappiness: not a number: " + Trimmed(*swappiness.text));
    }
    std::string text = "vm.swappiness " + std::to_string(*value);
    if (*value <= 10) {
        return Ready(kId, std::move(text));
    }
    return NotReady(kId, std::move(text),
                    "sudo sysctl vm.swappiness=10, and a line \"vm.swappiness = 10\" in "
                    "/etc/sysctl.d/ to keep it");
}

namespace {

// Two levels of optional carry two meanings: an empty result is a failed getrlimit, while an empty
// soft or hard inside a Limit is unlimited. RLIM_INFINITY must be caught before the cast, or it
// would be shown as a huge number.
std::optional<Limit> ReadLimit(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0) {
        return std::nullopt;
    }
    const auto value = [](rlim_t raw) -> std::optional<std::uint64_t> {
        if (raw == RLIM_INFINITY) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(raw);
    };
    return Limit{value(limit.rlim_cur), value(limit.rlim_max)};
}

std::vector<unsigned> ProcessGroups() {
    // The first call only counts the groups. One extra slot keeps the size above zero, because a
    // second call with size 0 would again count instead of filling the array. A failure, -1, is
    // clamped to 0 and leaves just the effective group.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    // POSIX leaves open whether getgroups includes the effective group, so it is added here; a
    // duplicate does no harm to the search in AudioGroupCheck.
    groups.push_back(getegid());
    return {groups.begin(), groups.end()};
}

// Goes by the effective user id and falls back to "uid 1000" style text when the id has no account
// entry, so the caller always has something to print.
std::string UserName() {
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name
                                                         : "uid " + std::to_string(geteuid());
}

// The system bus's socket as D-Bus finds it: DBUS_SYSTEM_BUS_ADDRESS's unix:path, else the
// standard place.
std::string SystemBusSocket() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string text = address != nullptr ? address : "";
    constexpr std::string_view kPrefix = "unix:path=";
    if (text.starts_with(kPrefix)) {
        // Ends at the first comma, where further keys begin: for "unix:path=/run/x,guid=ab" the
        // comma is at 16, and 16 minus the prefix's 10 gives the 6 characters "/run/x". Without a
        // comma npos minus 10 is still far longer than the text, and substr stops at its end.
        return text.substr(kPrefix.size(), text.find(',') - kPrefix.size());
    }
    return "/run/dbus/system_bus_socket";
}

// Empty means the connection was accepted; a text is the reason it was not. Nothing is sent: the
// socket is closed straight after connecting.
std::optional<std::string> ConnectError(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, because the copy below takes the terminating zero as well and needs
    // one byte more than the path's length.
    if (path.size() >= sizeof address.sun_path) {
        return std::string("the path is too long");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return std::string(std::strerror(errno));
    }
    const int result = connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(socket);
    return result == 0 ? std::nullopt : std::optional<std::string>(std::strerror(error));
}

// Compares with each process's comm, which Linux cuts to 15 characters, so a longer name would
// never match; "rtkit-daemon" has 12. Entries of /proc that are not processes, and processes that
// end during the walk, have no readable comm and are passed over.
bool ProcessRunning(const std::string& name) {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const Text comm = ReadText((it->path() / "comm").string());
        if (comm.text && Trimmed(*comm.text) == name) {
            return true;
        }
    }
    return false;
}

std::vector<std::pair<std::string, Text>> ReadGovernors() {
    std::vector<std::pair<std::string, Text>> governors;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/sys/devices/system/cpu", error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Separate from the iterator's error, which ends the loop: a failed look at one CPU must
        // not stop the walk over the others.
        std::error_code missing;
        if (name.size() > 3 && name.starts_with("cpu") &&
            NumberOf<unsigned>(name.substr(3)).has_value() &&
            std::filesystem::exists(it->path() / "cpufreq", missing)) {
            governors.emplace_back(name,
                                   ReadText((it->path() / "cpufreq/scaling_governor").string()));
        }
    }
    std::sort(governors.begin(), governors.end(), [](const auto& a, const auto& b) {
        // Sorted by number, so cpu2 comes before cpu10, which a comparison of names would reverse.
        // The filter above ensures that both sides hold a number.
        return NumberOf<unsigned>(a.first.substr(3)) < NumberOf<unsigned>(b.first.substr(3));
    });
    return governors;
}

} // namespace

std::vector<Check> SystemChecks() {
    const Text status = ReadText("/proc/self/status");
    // An unreadable status counts as not holding the capability, so RtprioCheck then rests on the
    // limit alone.
    const bool sysNice = status.text && SysNiceFrom(*status.text).value_or(false);
    utsname names{};
    uname(&names);
    const std::string version = names.version;
    const std::string configPath = std::string("/boot/config-") + names.release;
    // The configuration and the command line are each read once and shared: the first by the
    // preemption and timer checks, the second by preemption and threadirqs, so those lines rest on
    // the same text.
    const Text config = ReadText(configPath);
    const Text cmdline = ReadText("/proc/cmdline");
    const std::string socket = SystemBusSocket();
    std::error_code missing;
    const RtkitReading rtkit{socket, ConnectError(socket),
                             std::filesystem::exists("/usr/share/dbus-1/system-services/"
                                                     "org.freedesktop.RealtimeKit1.service",
                                                     missing),
                             ProcessRunning("rtkit-daemon")};
    // The order here is the order of the printed lines and of the names in Summary.
    return {RtprioCheck(ReadLimit(RLIMIT_RTPRIO), sysNice),
            MemlockCheck(ReadLimit(RLIMIT_MEMLOCK)),
            AudioGroupCheck(ReadText("/etc/group"), ProcessGroups(), UserName()),
            RtkitCheck(rtkit),
            GovernorCheck(ReadGovernors()),
            PreemptionCheck(version, ReadText("/sys/kernel/debug/sched/preempt"), cmdline, config,
                            configPath),
            ThreadirqsCheck(cmdline, version),
            TimerCheck(config, configPath),
            SwappinessCheck(ReadText("/proc/sys/vm/swappiness"))};
}

} // namespace platform::realtime
