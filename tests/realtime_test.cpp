// --realtime-check: the system's readings as pure functions over the texts they read (a table of
// texts and their verdicts each), and the mode on the test double: its lines' form, the callback
// thread measured, PaAlsa_EnableRealtimeScheduling asked for on ALSA alone, and the status.

#include "diagnostics/portaudiolibrary.h"
#include "platform/realtime.h"
#include "terminal/realtimemode.h"
#include "tests/fakes/fake_portaudio.h"
#include "tests/mode_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sched.h>
#include <string>
#include <vector>

namespace {

namespace rt = platform::realtime;
using rt::Text;
using rt::Verdict;

constexpr Verdict kReady = Verdict::Ready;
constexpr Verdict kNotReady = Verdict::NotReady;
constexpr Verdict kUnknown = Verdict::Unknown;

// A text that could be read, with no reason beside it. An empty string here is still a text that
// was read, unlike Unreadable's nullopt.
Text Read(const std::string& text) {
    return {text, {}};
}

// A text that could not be read. The reason comes back in the check's value, as in "cpu1:
// Permission denied", so cases can look for it there.
Text Unreadable(const std::string& why = "Permission denied") {
    return {std::nullopt, why};
}

struct Expected {
    Verdict verdict;
    const char* value; // a part of the value
};

// Holds for every check: the verdict is the expected one, the value contains the expected part,
// and a remedy is present exactly when the verdict is not ready. An unknown verdict must therefore
// come without a remedy too.
void ExpectCheck(const rt::Check& check, const Expected& expected, const std::string& what) {
    // Compared as words, so that a failure prints the verdicts readably.
    EXPECT_EQ(rt::VerdictWord(check.verdict), std::string(rt::VerdictWord(expected.verdict)))
        << what << ": " << rt::Line(check);
    EXPECT_NE(check.value.find(expected.value), std::string::npos)
        << what << ": " << rt::Line(check);
    // A verdict that is not ready says what to do; ready says nothing more.
    EXPECT_EQ(check.remedy.empty(), check.verdict != kNotReady) << what << ": " << rt::Line(check);
}

// Ready needs "performance" on each CPU. One unreadable CPU makes the whole answer unknown even
// though the other reads performance, and an empty list is unknown rather than not ready.
TEST(RealtimeReadings, Governor) {
    using Governors = std::vector<std::pair<std::string, Text>>;
    // The texts end in a line break, which must not reach the value: "performance\n" twice has to
    // give "performance on all 2 CPUs". The counts also fix the wording for one CPU and for
    // several.
    const struct {
        const char* what;
        Governors governors;
        Expected expected;
    } cases[] = {
        {"performance everywhere",
         {{"cpu0", Read("performance\n")}, {"cpu1", Read("performance\n")}},
         {kReady, "performance on all 2 CPUs"}},
        {"powersave", {{"cpu0", Read("powersave\n")}}, {kNotReady, "powersave on all 1 CPU"}},
        {"mixed",
         {{"cpu0", Read("performance\n")},
          {"cpu1", Read("schedutil\n")},
          {"cpu2", Read("schedutil\n")}},
         {kNotReady, "schedutil on 2 CPUs, performance on 1 CPU"}},
        {"no cpufreq", {}, {kUnknown, "no /sys/devices/system/cpu/cpu*/cpufreq"}},
        {"one unreadable",
         {{"cpu0", Read("performance\n")}, {"cpu1", Unreadable()}},
         {kUnknown, "cpu1: Permission denied"}},
    };
    for (const auto& c : cases) {
        ExpectCheck(rt::GovernorCheck(c.governors), c.expected, c.what);
    }
}

// Each row feeds two checks, because both depend on the version and the command line. PREEMPT_RT
// in the version makes threaded interrupts ready without the word threadirqs; in the other rows
// that word decides, if the command line can be read.
TEST(RealtimeReadings, PreemptionAndThreadedInterrupts) {
    // PREEMPT_DYNAMIC alone does not tell the mode. It is looked for in the debugfs text, then in
    // preempt= on the command line, then in the build's configuration.
    const std::string dynamic = "#1 SMP PREEMPT_DYNAMIC Debian 6.1.119-1 (2024-11-22)";
    const Text plainCmdline = Read("BOOT_IMAGE=/vmlinuz root=/dev/sda1 quiet\n");
    const Text voluntaryConfig = Read("CONFIG_HZ=250\nCONFIG_PREEMPT_VOLUNTARY=y\n");
    // The debugfs row proves the order of the sources, because they disagree: debugfs marks full
    // by its brackets, the command line says none, the configuration says voluntary, and full must
    // win. In the last row the command line is unreadable, which leaves threadirqs unknown while
    // preemption is still judged from the configuration.
    const struct {
        const char* what;
        std::string version;
        Text debug;
        Text cmdline;
        Text config;
        Expected preemption;
        Expected threadirqs;
    } cases[] = {
        {"PREEMPT_RT",
         "#1 SMP PREEMPT_RT Debian 6.1.119-1",
         Unreadable(),
         plainCmdline,
         Unreadable(),
         {kReady, "PREEMPT_RT"},
         {kReady, "forced by PREEMPT_RT"}},
        {"PREEMPT",
         "#1 SMP PREEMPT Tue Jan 2 2024",
         Unreadable(),
         Read("quiet threadirqs\n"),
         Unreadable(),
         {kReady, "PREEMPT (full)"},
         {kReady, "threadirqs on the kernel command line"}},
        {"PREEMPT_LAZY",
         "#1 SMP PREEMPT_LAZY Sun Mar 2 2025",
         Unreadable(),
         plainCmdline,
         Unreadable(),
         {kReady, "PREEMPT_LAZY"},
         {kNotReady, "not on the kernel command line"}},
        {"dynamic, the mode from debugfs",
         dynamic,
         Read("none voluntary (full) lazy\n"),
         Read("preempt=none\n"),
         voluntaryConfig,
         {kReady, "PREEMPT_DYNAMIC, mode full (/sys/kernel/debug/sched/preempt)"},
         {kNotReady, "not on the kernel command line"}},
        {"dynamic, the mode from preempt=",
         dynamic,
         Unreadable("No such file or directory"),
         Read("root=/dev/sda1 preempt=voluntary threadirqs\n"),
         Unreadable(),
         {kNotReady, "mode voluntary (preempt= on the kernel command line)"},
         {kReady, "threadirqs"}},
        {"dynamic, the mode from the build's default",
         dynamic,
         Unreadable(),
         plainCmdline,
         voluntaryConfig,
         {kNotReady, "mode voluntary (the build's default, CONFIG_PREEMPT_VOLUNTARY"},
         {kNotReady, "not on the kernel command line"}},
        {"dynamic, the mode nowhere",
         dynamic,
         Unreadable(),
         plainCmdline,
         Unreadable("No such file or directory"),
         {kUnknown, "its mode unreadable: /sys/kernel/debug/sched/preempt: Permission denied"},
         {kNotReady, "not on the kernel command line"}},
        {"no preemption named",
         "#1 SMP Debian 5.10.0",
         Unreadable(),
         Unreadable("Permission denied"),
         Read("CONFIG_PREEMPT_NONE=y\n"),
         {kNotReady, "no PREEMPT in uname -v, mode none (CONFIG_PREEMPT_NONE)"},
         {kUnknown, "/proc/cmdline: Permission denied"}},
    };
    for (const auto& c : cases) {
        // The configuration's text is passed in, so the path given last need not exist on the
        // machine that runs the test.
        ExpectCheck(rt::PreemptionCheck(c.version, c.debug, c.cmdline, c.config, "/boot/config-x"),
                    c.preemption, c.what);
        ExpectCheck(rt::ThreadirqsCheck(c.cmdline, c.version), c.threadirqs, c.what);
    }
}

// Both checks take a single text, so one table serves them, and some rows try a text on the check
// it was not written for: "CONFIG_HZ=250" as a swappiness must be unknown, not read as a number.
TEST(RealtimeReadings, TimerAndSwappiness) {
    const std::string path = "/boot/config-6.1.0-28-amd64";
    // In the first row CONFIG_HZ_1000=y stands before CONFIG_HZ=1000, so a search for the bare
    // prefix would stop at the wrong line. The commented "is not set" line must count as absent.
    const struct {
        const char* what;
        Text text;
        Expected timer;
        Expected swappiness;
    } cases[] = {
        {"high", Read("CONFIG_HZ_1000=y\nCONFIG_HZ=1000\n"), {kReady, "1000 Hz"}, {kUnknown, ""}},
        {"low", Read("CONFIG_HZ=250\n"), {kNotReady, "250 Hz"}, {kUnknown, "not a number"}},
        {"absent", Read("# CONFIG_HZ is not set\n"), {kUnknown, "no CONFIG_HZ in"}, {kUnknown, ""}},
        {"unreadable",
         Unreadable("No such file or directory"),
         {kUnknown, "/boot/config-6.1.0-28-amd64: No such file or directory"},
         {kUnknown, "/proc/sys/vm/swappiness: No such file or directory"}},
        {"swappiness low", Read("10\n"), {kUnknown, ""}, {kReady, "vm.swappiness 10"}},
        {"swappiness default", Read("60\n"), {kUnknown, ""}, {kNotReady, "vm.swappiness 60"}},
    };
    for (const auto& c : cases) {
        // An empty expected value means that the row says nothing about this check. Without the
        // test, the row's placeholder verdict would be compared as if it were meant.
        if (c.timer.value[0] != '\0') {
            ExpectCheck(rt::TimerCheck(c.text, path), c.timer, c.what);
        }
        if (c.swappiness.value[0] != '\0') {
            ExpectCheck(rt::SwappinessCheck(c.text), c.swappiness, c.what);
        }
    }
}

// The same Limit goes to both checks, once as a priority and once as a number of bytes. So 95 is
// ready as a priority, while 95 bytes of locked memory are not.
TEST(RealtimeReadings, LimitsAndCapability) {
    using rt::Limit;
    // There are two kinds of nullopt: inside a Limit it means unlimited, and in place of the Limit
    // it means that getrlimit failed. 8u << 20 is 8388608, which the memory check prints as 8 MiB
    // and the priority check as the plain number. CAP_SYS_NICE changes only the priority's
    // verdict.
    const struct {
        const char* what;
        std::optional<Limit> limit;
        bool sysNice;
        Expected rtprio;
        Expected memlock;
    } cases[] = {
        {"none",
         Limit{0, 0},
         false,
         {kNotReady, "RLIMIT_RTPRIO soft 0, hard 0"},
         {kNotReady, "RLIMIT_MEMLOCK soft 0 bytes"}},
        {"none, but CAP_SYS_NICE",
         Limit{0, 0},
         true,
         {kReady, "passes over it"},
         {kNotReady, "soft 0 bytes"}},
        {"rtprio 95, memlock 8 MiB",
         Limit{95, 95},
         false,
         {kReady, "soft 95, hard 95"},
         {kNotReady, "soft 95 bytes"}},
        {"Debian's memlock",
         Limit{8u << 20, 8u << 20},
         false,
         {kReady, "soft 8388608"},
         {kNotReady, "soft 8 MiB, hard 8 MiB"}},
        {"unlimited",
         Limit{std::nullopt, std::nullopt},
         false,
         {kReady, "soft unlimited"},
         {kReady, "soft unlimited, hard unlimited"}},
        {"unreadable",
         std::nullopt,
         false,
         {kUnknown, "getrlimit(RLIMIT_RTPRIO) failed"},
         {kUnknown, "getrlimit(RLIMIT_MEMLOCK) failed"}},
    };
    for (const auto& c : cases) {
        ExpectCheck(rt::RtprioCheck(c.limit, c.sysNice), c.rtprio, c.what);
        ExpectCheck(rt::MemlockCheck(c.limit), c.memlock, c.what);
    }
    // CAP_SYS_NICE is bit 23, 0x800000 in the CapEff mask. The first mask has ff in bits 16 to 23,
    // so the bit is set.
    EXPECT_EQ(rt::SysNiceFrom("Name:\tx\nCapEff:\t000001fffeffffff\n"), true);
    EXPECT_EQ(rt::SysNiceFrom("CapEff:\t0000000000000000\n"), false);
    // Differs from the first mask in bit 23 alone: ff has become 7f. A check that looked at a
    // neighbouring bit would give both masks the same answer.
    EXPECT_EQ(rt::SysNiceFrom("CapEff:\t000001fffe7fffff\n"), false);
    // With no CapEff line the answer is nullopt, so that "not known" stays apart from "not held".
    EXPECT_EQ(rt::SysNiceFrom("Name:\tx\n"), std::nullopt);
}

// Being listed in the file is not enough, because a process gets its supplementary groups at
// login. The verdict is ready only when gid 29 is among the session's groups, and the value tells
// the listed user from the one who is not in the group at all.
TEST(RealtimeReadings, AudioGroup) {
    const Text group = Read("root:x:0:\naudio:x:29:pulse,ann\nann:x:1000:\n");
    const struct {
        const char* what;
        Text file;
        std::vector<unsigned> groups;
        Expected expected;
    } cases[] = {
        {"in it now", group, {1000, 29}, {kReady, "ann in audio (gid 29)"}},
        {"listed, not in this session", group, {1000}, {kNotReady, "but not in this session"}},
        {"not in it", Read("audio:x:29:pulse\n"), {1000}, {kNotReady, "ann not in audio"}},
        {"no such group", Read("root:x:0:\n"), {0}, {kNotReady, "no group audio"}},
        {"unreadable", Unreadable(), {1000}, {kUnknown, "/etc/group: Permission denied"}},
    };
    for (const auto& c : cases) {
        ExpectCheck(rt::AudioGroupCheck(c.file, c.groups, "ann"), c.expected, c.what);
    }
}

// Gives the checks ready-made answers, so neither a bus nor a stream is needed.
TEST(RealtimeReadings, RtkitAndTheCallbackThread) {
    const char* socket = "/run/dbus/system_bus_socket";
    ExpectCheck(rt::RtkitCheck({socket, std::nullopt, true, false}),
                {kReady, "activatable (its service file), rtkit-daemon not running"}, "service");
    ExpectCheck(rt::RtkitCheck({socket, std::nullopt, false, false}),
                {kNotReady, "without a service file"}, "absent");
    // The bus error outranks the flags after it: the last one is true here, yet the verdict is
    // unknown because nothing could be asked.
    ExpectCheck(rt::RtkitCheck({socket, "No such file or directory", false, true}),
                {kUnknown, "the system bus cannot be reached (/run/dbus/system_bus_socket: No "},
                "no bus");

    using Measured = rt::ThreadClass;
    // The policy decides and not the height of the priority: SCHED_FIFO is ready even at priority
    // 1.
    ExpectCheck(rt::CallbackThreadCheck(Measured{std::pair{SCHED_FIFO, 1}, {}}, true),
                {kReady, "SCHED_FIFO, priority 1"}, "fifo");
    ExpectCheck(rt::CallbackThreadCheck(Measured{std::pair{SCHED_OTHER, 0}, {}}, false),
                {kNotReady, "SCHED_OTHER, priority 0"}, "other");
    ExpectCheck(rt::AlsaRealtimeCheck(Measured{std::nullopt, "not exported by x"}),
                {kUnknown, "not exported by x"}, "not exported");
    // No class was measured here either, but the flag at the end turns unknown into not ready: the
    // failure came from starting the stream with the setting on, which is an answer in itself.
    ExpectCheck(rt::AlsaRealtimeCheck(Measured{
                    std::nullopt, "Pa_StartStream failed: Internal PortAudio error", true}),
                {kNotReady, "with it Pa_StartStream failed"}, "refused at the start");
}

// The remedy follows the value after "; " and only where there is one, so the first and third
// lines end with the value. The summary counts the ready checks and names the others by id,
// grouped by verdict.
TEST(RealtimeReadings, LinesAndSummary) {
    const std::vector<rt::Check> checks = {
        {"rtprio", kReady, "RLIMIT_RTPRIO soft 95, hard 95", {}},
        {"governor", kNotReady, "powersave on all 2 CPUs", "cpupower"},
        {"timer-hz", kUnknown, "/boot/config-x: No such file or directory", {}},
    };
    EXPECT_EQ(rt::Line(checks[0]), "rtprio:\tready\tRLIMIT_RTPRIO soft 95, hard 95");
    EXPECT_EQ(rt::Line(checks[1]), "governor:\tnot ready\tpowersave on all 2 CPUs; cpupower");
    EXPECT_EQ(rt::Line(checks[2]), "timer-hz:\tunknown\t/boot/config-x: No such file or directory");
    EXPECT_EQ(rt::Summary(checks),
              "Realtime:\t1 of 3 ready; not ready: governor; unknown: timer-hz");
}

// The mode on the double: one device that plays, on a host API of the type given.
fakepa::Scenario Player(int type) {
    fakepa::Device device;
    device.name = "player";
    device.defaultSampleRate = 48000.0;
    // The callback's thread can be measured only if the double calls back, so the device is given
    // a period.
    device.stream.callbackPeriodMs = 5;
    fakepa::Scenario scenario = fakepa::OneHostApi({device});
    // The type decides whether the ALSA function is asked for. The name matters as well: the JACK
    // case expects it in the text of its alsa-realtime line.
    scenario.hostApis[0].type = type;
    scenario.hostApis[0].name = type == paALSA ? "ALSA" : "JACK Audio Connection Kit";
    return scenario;
}

std::vector<std::string> Ids(const std::vector<std::string>& lines) {
    std::vector<std::string> ids;
    for (const std::string& line : lines) {
        // A line without a colon is kept whole, since find then gives npos, and so it shows up as
        // a wrong id in the comparison.
        ids.push_back(line.substr(0, line.find(':')));
    }
    return ids;
}

// Runs the whole mode on the double, while the other checks read the machine the test runs on.
// Their verdicts therefore differ between machines, and only the lines' form, order and agreement
// with the status are fixed.
TEST(RealtimeCheckMode, MeasuresTheCallbackAndReadsTheSystem) {
    const std::vector<std::string> kIds = {
        "callback-thread", "alsa-realtime", "rtprio",     "memlock",  "audio-group", "rtkit",
        "governor",        "preemption",    "threadirqs", "timer-hz", "swappiness",  "Realtime"};
    // Ids are lower-case words joined by hyphens. The summary's id, "Realtime", does not fit,
    // which is why the loop over the lines stops one before the end.
    const std::regex form("^[a-z]+(-[a-z]+)*:\t(ready\t.+|(not ready|unknown)\t.+)$");
    // A copy of the double's table with one entry missing. Provide gets its address, so it is
    // declared outside the loop and outlives the runs.
    portaudiolibrary::Functions withoutAlsa = fakepa::Functions();
    withoutAlsa.PaAlsa_EnableRealtimeScheduling = nullptr;
    // The JACK row has the function and still expects no call, so there it is the host API that
    // decides. The row before it has an ALSA device, so there it is the missing function.
    const struct {
        const char* what;
        int type;
        bool exported;
        const char* alsaValue; // a part of alsa-realtime's line
        int enables;           // PaAlsa_EnableRealtimeScheduling's calls
    } cases[] = {
        {"ALSA", paALSA, true, "alsa-realtime:\t", 1},
        {"a library without the function", paALSA, false,
         "alsa-realtime:\tunknown\tnot exported by the test double", 0},
        {"JACK", paJACK, true,
         "alsa-realtime:\tunknown\tthe device's host API is JACK Audio Connection Kit", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakepa::Install(Player(c.type));
        if (!c.exported) {
            // Comes after Install, so that the table without the function is the last one given.
            portaudiolibrary::Provide(&withoutAlsa, fakepa::kName);
        }
        const Printed printed = RunCommand({QStringLiteral("--realtime-check")},
                                           CommandLine::Mode::RealtimeCheck, &RunRealtimeCheck);
        // Fixes the order as well as the set of lines. It is an ASSERT because the steps below
        // index the first two lines directly.
        ASSERT_EQ(Ids(printed.lines), kIds);
        for (std::size_t i = 0; i + 1 < printed.lines.size(); ++i) {
            EXPECT_TRUE(std::regex_match(printed.lines[i], form)) << printed.lines[i];
        }
        // Measured, whatever class this machine gives the double's thread.
        EXPECT_TRUE(printed.lines[0].starts_with("callback-thread:\tready\tSCHED_") ||
                    printed.lines[0].starts_with("callback-thread:\tnot ready\tSCHED_"))
            << printed.lines[0];
        EXPECT_NE(printed.lines[0].find(" on [0] player"), std::string::npos);
        EXPECT_TRUE(printed.lines[1].starts_with(c.alsaValue)) << printed.lines[1];
        // The call itself is counted, since a line that looks right would not show whether the
        // library was asked.
        const std::vector<std::string> calls = fakepa::CallNames();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "PaAlsa_EnableRealtimeScheduling"),
                  c.enables);
        // The tabs on both sides keep the summary out: it writes "not ready: " followed by ids, so
        // only a check's own line can match.
        const bool notReady =
            std::any_of(printed.lines.begin(), printed.lines.end(), [](const std::string& line) {
                return line.find(":\tnot ready\t") != std::string::npos;
            });
        EXPECT_EQ(printed.status, notReady ? 1 : 0);
    }
}

// The double offers only "player", so "speakers" is refused. Nothing is printed as a result, and
// the callback count of 0 shows that the refusal came before any callback ran.
TEST(RealtimeCheckMode, AnOutputTheHostApiLacksIsAUsageError) {
    fakepa::Install(Player(paALSA));
    const Printed printed =
        RunCommand({QStringLiteral("--realtime-check"), QStringLiteral("speakers")},
                   CommandLine::Mode::RealtimeCheck, &RunRealtimeCheck);
    EXPECT_EQ(printed.status, 2);
    EXPECT_TRUE(printed.lines.empty());
    EXPECT_EQ(fakepa::CallbackCount(0), 0);
}

} // namespace
