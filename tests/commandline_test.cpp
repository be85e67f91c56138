// What the command line asks for, and what it refuses.

#include "terminal/commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// The command line as the program gets it (its name first), and as a failure shows it.
std::pair<CommandLine, std::string> Parsed(QStringList arguments) {
    // The list is taken by value, so putting the program name in front leaves the caller's table
    // row unchanged.
    arguments.prepend(QStringLiteral("portaudio-diagnostics"));
    // The joined text is only for reading: a device name with spaces, one argument to the parser,
    // looks like several words in it.
    return {ParseCommandLine(arguments), arguments.join(QLatin1Char(' ')).toStdString()};
}

using Mode = CommandLine::Mode;

// One row of the table that ParsesEveryForm runs through. The arguments leave out the program
// name, which Parsed adds. The other fields are what the parsed command must hold, also after a
// usage error: a refused row expects no probes and an empty host API, even where the arguments
// named one.
struct ParseCase {
    QStringList arguments;
    Mode mode;
    // Probes are expected in their proper spelling, in the order given and with repeats kept:
    // "testversion TESTSTREAMS TestVersion" gives TestVersion, TestStreams, TestVersion.
    std::vector<std::string> probes;
    // The host API is kept as the text that was typed; "12" stays a string and is not looked up
    // while parsing.
    std::string hostApi;
    const char* error; // start of the usage error
};

// These are the probes that --report runs when none is named, and their order is compared too. The
// list must stay above kCases, which copies it during its own initialisation; objects in one
// source file are initialised in the order of their definitions.
const std::vector<std::string> kAllEight = {
    "GetPreferredApiIndex", "TestInitTerminate", "TestErrorText",  "TestVersion",
    "TestApiInfo",          "TestDeviceInfo",    "TestFormatInfo", "TestStreams"};

// Several rows fix how options combine. Probe names may stand before --report, but are refused
// without it. --help wins over --report. The host API "all" is accepted with --report and refused
// for the window and for --loopback. A value that begins with a dash, as in "--frames -1", is
// still taken as the option's value, so the complaint is about the number and not about an unknown
// option.
const ParseCase kCases[] = {
    {{}, Mode::Window, {}, "", ""},
    {{"--host-api", "jack"}, Mode::Window, {}, "jack", ""},
    // Qt's own options still reach the window's toolkit.
    {{"-platform", "offscreen", "-style", "fusion"}, Mode::Window, {}, "", ""},
    {{"--report"}, Mode::Report, kAllEight, "", ""},
    {{"--report", "testversion", "TESTSTREAMS", "TestVersion"},
     Mode::Report,
     {"TestVersion", "TestStreams", "TestVersion"},
     "",
     ""},
    {{"TestApiInfo", "--report", "--host-api=all"}, Mode::Report, {"TestApiInfo"}, "all", ""},
    {{"--report", "--host-api", "12", "GetPreferredApiIndex"},
     Mode::Report,
     {"GetPreferredApiIndex"},
     "12",
     ""},
    {{"--list-host-apis"}, Mode::ListHostApis, {}, "", ""},
    {{"--help"}, Mode::Help, {}, "", ""},
    {{"-h"}, Mode::Help, {}, "", ""},
    {{"--report", "--help"}, Mode::Help, {}, "", ""},
    {{"--version"}, Mode::Version, {}, "", ""},
    {{"-v"}, Mode::Version, {}, "", ""},
    {{"--bogus"}, Mode::UsageError, {}, "", "Unknown option 'bogus'."},
    {{"--report", "TestNothing"}, Mode::UsageError, {}, "", "Unknown probe 'TestNothing'."},
    {{"TestVersion"}, Mode::UsageError, {}, "", "Probe names need --report"},
    {{"--host-api"}, Mode::UsageError, {}, "", "Missing value after '--host-api'."},
    {{"--host-api", ""}, Mode::UsageError, {}, "", "--host-api needs"},
    {{"--host-api", "all"}, Mode::UsageError, {}, "", "--host-api all needs --report."},
    {{"--list-host-apis", "--report"}, Mode::UsageError, {}, "", "--list-host-apis takes"},
    {{"--loopback", "pulse", "2"}, Mode::Loopback, {}, "", ""},
    {{"--host-api=jack", "--loopback", "scan"}, Mode::Loopback, {}, "jack", ""},
    {{"--loopback", "pulse"}, Mode::UsageError, {}, "", "--loopback needs an output and an input"},
    {{"--loopback", "a", "b", "c"}, Mode::UsageError, {}, "", "--loopback needs"},
    {{"--loopback", "scan", "--report"}, Mode::UsageError, {}, "", "--loopback takes no other"},
    {{"--loopback", "scan", "--host-api", "all"}, Mode::UsageError, {}, "", "--loopback takes"},
    {{"--loopback", "1", "2", "--loopback-wav", "out.wav"}, Mode::Loopback, {}, "", ""},
    {{"--loopback", "scan", "--loopback-wav=out.wav"},
     Mode::UsageError,
     {},
     "",
     "--loopback-wav needs"},
    {{"--loopback-wav", "out.wav"}, Mode::UsageError, {}, "", "--loopback-wav needs --loopback."},
    {{"--loopback", "1", "2", "--format", "int12"},
     Mode::UsageError,
     {},
     "",
     "--format int12: use float32, int32, int24, int16, int8, uint8."},
    {{"--loopback", "1", "2", "--mode", "fast"},
     Mode::UsageError,
     {},
     "",
     "--mode fast: use duplex, separate, blocking."},
    {{"--loopback", "1", "2", "--channels", "33"}, Mode::UsageError, {}, "", "--channels 33: use"},
    {{"--loopback", "1", "2", "--rate", "44.1k"}, Mode::UsageError, {}, "", "--rate 44.1k: use"},
    {{"--loopback", "1", "2", "--frames", "-1"}, Mode::UsageError, {}, "", "--frames -1: use"},
    {{"--loopback", "1", "2", "--latency", "0"}, Mode::UsageError, {}, "", "--latency 0: use"},
    {{"--loopback", "scan", "--matrix"}, Mode::UsageError, {}, "", "--matrix needs two devices"},
    {{"--loopback", "1", "2", "--matrix", "--loopback-wav", "a.wav"},
     Mode::UsageError,
     {},
     "",
     "--matrix needs two devices"},
    {{"--report", "--format", "int16"}, Mode::UsageError, {}, "", "The stream settings and"},
    {{"--loopback", "scan", "--monitor", "--host-api", "alsa"}, Mode::Loopback, {}, "alsa", ""},
    {{"--monitor"}, Mode::UsageError, {}, "", "--monitor needs --loopback."},
    {{"--report", "--monitor"}, Mode::UsageError, {}, "", "--monitor needs --loopback."},
    {{"--loopback", "scan", "--monitor", "--report"}, Mode::UsageError, {}, "", "--loopback takes"},
    {{"--no-dither"}, Mode::UsageError, {}, "", "The stream settings and --matrix need"},
    {{"--hang-limit", "5"}, Mode::UsageError, {}, "", "--hang-limit needs --report"},
    {{"--report", "TestVersion", "--hang-limit", "-1"},
     Mode::UsageError,
     {},
     "",
     "--hang-limit -1: use seconds from 0"},
    {{"--report", "--hang-limit", "soon"}, Mode::UsageError, {}, "", "--hang-limit soon: use"},
    {{"--report", "--hang-limit", "100000"}, Mode::UsageError, {}, "", "--hang-limit 100000"},
};

// How long a library call may hang before the run is given up, in each mode that takes it.
TEST(CommandLineTest, HangLimitReachesTheModesThatTakeIt) {
    // The first row gives no limit and so fixes the default of 30 seconds. Zero is a valid limit,
    // and so is 86400, while kCases has -1 and 100000 refused. The numbers here are exact in
    // binary, which lets the test compare the doubles for equality.
    const struct {
        QStringList arguments;
        Mode mode;
        double seconds;
    } cases[] = {
        {{"--report"}, Mode::Report, 30.0},
        {{"--report", "TestStreams", "--hang-limit", "0"}, Mode::Report, 0.0},
        {{"--loopback", "0", "0", "--hang-limit=2.5"}, Mode::Loopback, 2.5},
        {{"--loopback", "scan", "--hang-limit", "86400"}, Mode::Loopback, 86400.0},
        {{"--list-host-apis", "--hang-limit", "12"}, Mode::ListHostApis, 12.0},
    };
    for (const auto& c : cases) {
        const auto [command, shown] = Parsed(c.arguments);
        EXPECT_EQ(command.mode, c.mode) << shown << ": " << command.error.toStdString();
        EXPECT_EQ(command.hangLimitSeconds, c.seconds) << shown;
    }
}

// --json goes with the modes that print lines, --loopback-wav included (the file is still
// written), and nowhere else.
TEST(CommandLineTest, JsonGoesWithTheModesThatPrintLines) {
    // This is the whole message, though the loop compares only the start of the error with it.
    const char* const needs =
        "--json needs --report, --loopback, --promises, --realtime-check or --list-host-apis.";
    // The refused rows also fix which complaint comes first. With --json, a request for help or
    // the version is an error even beside --report, although "--report --help" alone gives the
    // help. "--json TestVersion" complains about --json and not about the probe name, whereas a
    // stray --format beside --report and --json is reported as a stream setting.
    const struct {
        QStringList arguments;
        Mode mode;
        const char* error;
    } cases[] = {
        {{"--report", "TestVersion", "--json"}, Mode::Report, ""},
        {{"--json", "--report", "--host-api", "all", "--hang-limit", "3"}, Mode::Report, ""},
        {{"--list-host-apis", "--json"}, Mode::ListHostApis, ""},
        {{"--loopback", "1", "2", "--json", "--matrix"}, Mode::Loopback, ""},
        {{"--loopback", "scan", "--json"}, Mode::Loopback, ""},
        {{"--promises", "all", "--json"}, Mode::Promises, ""},
        {{"--realtime-check", "--json"}, Mode::RealtimeCheck, ""},
        {{"--loopback", "1", "2", "--loopback-wav", "a.wav", "--json"}, Mode::Loopback, ""},
        {{"--json"}, Mode::UsageError, needs},
        {{"--json", "--host-api", "jack"}, Mode::UsageError, needs},
        {{"--json", "--help"}, Mode::UsageError, needs},
        {{"--report", "--json", "--help"}, Mode::UsageError, needs},
        {{"--json", "--version"}, Mode::UsageError, needs},
        {{"--list-host-apis", "--json", "--version"}, Mode::UsageError, needs},
        {{"--json", "TestVersion"}, Mode::UsageError, needs},
        {{"--report", "--json", "--format", "int16"}, Mode::UsageError, "The stream settings"},
    };
    for (const auto& c : cases) {
        const auto [command, shown] = Parsed(c.arguments);
        EXPECT_EQ(command.mode, c.mode) << shown << ": " << command.error.toStdString();
        // An empty expected text matches the start of any error, so for the valid rows it is the
        // mode comparison above that shows the command was accepted.
        EXPECT_TRUE(command.error.toStdString().starts_with(c.error)) << shown;
        // Every row passes --json, yet the flag must be off after a usage error.
        EXPECT_EQ(command.json, c.mode != Mode::UsageError) << shown;
    }
    // The rows above cannot show the flag's default, since all of them give --json; this command
    // leaves it out.
    EXPECT_FALSE(
        ParseCommandLine({QStringLiteral("portaudio-diagnostics"), QStringLiteral("--report")})
            .json);
}

// What each setting option puts into the loopback's setting.
TEST(CommandLineTest, LoopbackSettingsReachTheSetting) {
    using loopback::Latency;
    using loopback::SampleFormat;
    using loopback::Setting;
    // The expected settings are filled by position, so a field added to or moved within Setting
    // changes what these rows mean. An option that is not given leaves its default: Float32, zero
    // for rate, frames and channels, and no mode. "--channels max" becomes kMaxChannels.
    // "--latency low" becomes the kind Low with 0.0 seconds, while "--latency 0.05" becomes the
    // kind Seconds with that number.
    const struct {
        QStringList arguments;
        Setting setting;
        bool matrix;
        bool monitor;
    } cases[] = {
        {{}, Setting{}, false, false},
        {{"--format", "int16", "--rate", "44100", "--frames", "256"},
         Setting{SampleFormat::Int16, 44100.0, 256, 0, {}, std::nullopt, false, false},
         false,
         false},
        {{"--channels", "max", "--latency", "low", "--mode", "blocking", "--no-dither", "--no-clip",
          "--matrix", "--monitor"},
         Setting{SampleFormat::Float32, 0.0, 0, Setting::kMaxChannels,
                 Latency{Latency::Kind::Low, 0.0}, loopback::Mode::Blocking, true, true},
         true,
         true},
        {{"--channels", "8", "--latency", "0.05", "--mode", "separate", "--format", "uint8"},
         Setting{SampleFormat::UInt8, 0.0, 0, 8, Latency{Latency::Kind::Seconds, 0.05},
                 loopback::Mode::Separate, false, false},
         false,
         false},
    };
    for (const auto& c : cases) {
        // Two devices are given in front of each row's options because --matrix is refused without
        // a pair, as the "scan" row in kCases shows.
        QStringList arguments = {QStringLiteral("portaudio-diagnostics"),
                                 QStringLiteral("--loopback"), QStringLiteral("0"),
                                 QStringLiteral("1")};
        arguments += c.arguments;
        const CommandLine command = ParseCommandLine(arguments);
        // The comparisons below print no arguments themselves; this trace adds the command line to
        // any failure until the end of the loop's pass.
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        // A refused command would make the comparisons below meaningless, so the test stops here,
        // and the rows after it are not run.
        ASSERT_EQ(command.mode, Mode::Loopback) << command.error.toStdString();
        EXPECT_TRUE(command.loopbackSetting == c.setting);
        EXPECT_EQ(command.loopbackMatrix, c.matrix);
        EXPECT_EQ(command.loopbackMonitor, c.monitor);
    }
}

// --promises takes an output, an output and an input, or all; --monitor with two devices; no
// stream setting of the loopback's.
TEST(CommandLineTest, PromisesTakeTheirDevices) {
    const char* const devices = "--promises needs an output device (and an input device), or all.";
    const char* const others = "--promises takes no other option";
    // The arguments here follow --promises. "all" must stand alone, so "all 1" is refused like
    // three devices are. A refused row expects an empty device list and the monitor flag off, even
    // for "0 --monitor", which did ask for it. Naming one host API is allowed, but "--host-api
    // all" counts as another option.
    const struct {
        QStringList arguments;
        std::vector<std::string> promises;
        bool monitor;
        const char* error;
    } cases[] = {
        {{"pulse"}, {"pulse"}, false, ""},
        {{"0", "Monitor of Null Output", "--monitor"}, {"0", "Monitor of Null Output"}, true, ""},
        {{"all", "--host-api", "jack"}, {"all"}, false, ""},
        {{}, {}, false, devices},
        {{"0", "1", "2"}, {}, false, devices},
        {{"all", "1"}, {}, false, devices},
        {{"0", "--monitor"}, {}, false, "--monitor needs an output and an input device."},
        {{"0", "--format", "int16"}, {}, false, others},
        {{"0", "--report"}, {}, false, others},
        {{"0", "1", "--loopback"}, {}, false, others},
        {{"all", "--host-api", "all"}, {}, false, others},
    };
    for (const auto& c : cases) {
        const auto [command, shown] =
            Parsed(QStringList{QStringLiteral("--promises")} + c.arguments);
        // An empty error text marks a row as valid, and the expected mode follows from that.
        const bool valid = std::string(c.error).empty();
        EXPECT_EQ(command.mode, valid ? Mode::Promises : Mode::UsageError) << shown;
        EXPECT_TRUE(command.error.toStdString().starts_with(c.error))
            << shown << ": " << command.error.toStdString();
        EXPECT_EQ(command.promises, c.promises) << shown;
        EXPECT_EQ(command.loopbackMonitor, c.monitor) << shown;
    }
}

// --realtime-check takes an output or none (the host API's default), and no option of the
// streams' but --host-api.
TEST(CommandLineTest, RealtimeCheckTakesAnOutputOrNone) {
    const char* const others = "--realtime-check takes no other option";
    // An empty output is expected both when no device was given and when the command was refused;
    // the mode tells the two apart. --hang-limit is accepted here besides --host-api. When
    // --promises is given as well, the complaint is the one of --realtime-check.
    const struct {
        QStringList arguments;
        std::string output;
        const char* error;
    } cases[] = {
        {{}, "", ""},
        {{"pulse", "--host-api", "alsa", "--hang-limit", "5"}, "pulse", ""},
        {{"Monitor of Null Output"}, "Monitor of Null Output", ""},
        {{"0", "1"}, "", "--realtime-check takes one output device at most."},
        {{"--monitor"}, "", others},
        {{"0", "--frames", "64"}, "", others},
        {{"--promises", "0"}, "", others},
        {{"--report"}, "", others},
        {{"--host-api", "all"}, "", others},
    };
    for (const auto& c : cases) {
        const auto [command, shown] =
            Parsed(QStringList{QStringLiteral("--realtime-check")} + c.arguments);
        const bool valid = std::string(c.error).empty();
        EXPECT_EQ(command.mode, valid ? Mode::RealtimeCheck : Mode::UsageError) << shown;
        EXPECT_TRUE(command.error.toStdString().starts_with(c.error))
            << shown << ": " << command.error.toStdString();
        EXPECT_EQ(command.realtimeOutput, c.output) << shown;
    }
}

// A device stays text until later: the name with spaces is one entry and "3" is not turned into a
// number. The single word "scan" is what makes LoopbackScan true.
TEST(CommandLineTest, LoopbackKeepsItsDevicesAsGiven) {
    const CommandLine pair =
        ParseCommandLine({QStringLiteral("portaudio-diagnostics"), QStringLiteral("--loopback"),
                          QStringLiteral("Monitor of Null Output"), QStringLiteral("3")});
    EXPECT_EQ(pair.loopback, (std::vector<std::string>{"Monitor of Null Output", "3"}));
    EXPECT_FALSE(LoopbackScan(pair));
    const CommandLine scan =
        ParseCommandLine({QStringLiteral("portaudio-diagnostics"), QStringLiteral("--loopback"),
                          QStringLiteral("scan")});
    EXPECT_TRUE(LoopbackScan(scan));
}

TEST(CommandLineTest, ParsesEveryForm) {
    for (const ParseCase& c : kCases) {
        const auto [command, shown] = Parsed(c.arguments);
        EXPECT_EQ(command.mode, c.mode) << shown << ": " << command.error.toStdString();
        EXPECT_EQ(command.probes, c.probes) << shown;
        EXPECT_EQ(command.hostApi, c.hostApi) << shown;
        const QString error = QString::fromUtf8(c.error);
        // Every string starts with an empty one, so a row without an expected error needs its own
        // check that the parser reported none.
        EXPECT_TRUE(error.isEmpty() ? command.error.isEmpty() : command.error.startsWith(error))
            << shown << ": " << command.error.toStdString();
    }
}

TEST(CommandLineTest, HelpNamesEveryOptionProbeAndExitStatus) {
    const QString help = HelpText();
    // The leading spaces belong to the search: they pin the exit statuses to a right-aligned
    // column five wide, as in "    0" and "  130". The last two are 128 plus the signal's number,
    // 2 for SIGINT and 15 for SIGTERM.
    for (const char* word :
         {"--report", "--host-api <name>", "--list-host-apis", "--loopback", "--help", "--version",
          "probe", "TestFormatInfo", "Exit status:", "    0  every probe", "    1  the library",
          "    2  a usage error", "    3  a library call crashed", "    4  a library call has not",
          "  130  interrupted by SIGINT", "  143  interrupted by SIGTERM"}) {
        EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word;
    }
    // The parser accepts -platform, as kCases shows, but the help must not mention it.
    EXPECT_FALSE(help.contains(QStringLiteral("platform"))) << "the toolkit's options stay hidden";
    // Each line must fit a terminal 80 columns wide; the split removes the line feed, so it is not
    // counted.
    for (const QString& line : help.split(QLatin1Char('\n'))) {
        EXPECT_LE(line.size(), 80) << line.toStdString();
    }
}

} // namespace
