// What the command line asks for, and what it refuses.

#include "app/commandline.h"

#include <gtest/gtest.h>

namespace {

using Mode = CommandLine::Mode;

struct ParseCase {
    QStringList arguments;
    Mode mode;
    std::vector<std::string> probes;
    std::string hostApi;
    const char* error; // start of the usage error
};

const std::vector<std::string> kAllEight = {
    "GetPreferredApiIndex", "TestInitTerminate", "TestErrorText",  "TestVersion",
    "TestApiInfo",          "TestDeviceInfo",    "TestFormatInfo", "TestStreams"};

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
};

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
        QStringList arguments = c.arguments;
        arguments.prepend(QStringLiteral("portaudio-diagnostics"));
        const CommandLine command = ParseCommandLine(arguments);
        const std::string shown = arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(command.mode, c.mode) << shown << ": " << command.error.toStdString();
        EXPECT_EQ(command.probes, c.probes) << shown;
        EXPECT_EQ(command.hostApi, c.hostApi) << shown;
        const QString error = QString::fromUtf8(c.error);
        EXPECT_TRUE(error.isEmpty() ? command.error.isEmpty() : command.error.startsWith(error))
            << shown << ": " << command.error.toStdString();
    }
}

TEST(CommandLineTest, HelpNamesEveryOptionProbeAndExitStatus) {
    const QString help = HelpText();
    for (const char* word :
         {"--report", "--host-api <name>", "--list-host-apis", "--loopback", "--help", "--version",
          "probe", "TestFormatInfo", "Exit status:", "    0  every probe", "    1  the library",
          "    2  a usage error", "    3  a library call crashed", "  130  interrupted by SIGINT",
          "  143  interrupted by SIGTERM"}) {
        EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word;
    }
    EXPECT_FALSE(help.contains(QStringLiteral("platform"))) << "the toolkit's options stay hidden";
    for (const QString& line : help.split(QLatin1Char('\n'))) {
        EXPECT_LE(line.size(), 80) << line.toStdString();
    }
}

} // namespace
