#pragma once

// The command line: without options the window opens; --report prints the probes' lines to
// stdout instead; the informational options print and end.

#include "loopback/settings.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

struct CommandLine {
    enum class Mode {
        Window,
        Report,
        Loopback,
        Promises,
        RealtimeCheck,
        ListHostApis,
        Help,
        Version,
        UsageError
    };
    Mode mode = Mode::Window;
    // The probes to run, as their buttons' captions, in the order given; all eight when none.
    std::vector<std::string> probes;
    // What --host-api named; empty for the preferred-API search. "all" runs every host API.
    std::string hostApi;
    // With --loopback: the output and the input device as given, or just "scan".
    std::vector<std::string> loopback;
    // With --promises: the output and, if given, the input device, or just "all".
    std::vector<std::string> promises;
    // With --realtime-check: the output device as given; empty for the host API's default.
    std::string realtimeOutput;
    // What --loopback-wav named: where the loopback test's recording goes; empty for nowhere.
    std::string loopbackWav;
    // The loopback's stream setting: --format, --rate, --frames, --channels, --latency, --mode,
    // --no-dither, --no-clip.
    loopback::Setting loopbackSetting;
    // --matrix: the settings one axis at a time from loopbackSetting.
    bool loopbackMatrix = false;
    // --monitor: the input records what the output plays (--loopback, --promises).
    bool loopbackMonitor = false;
    // --hang-limit: how long a library call may run before the run is given up; 0 for ever.
    double hangLimitSeconds = 30.0;
    // --json: one JSON document on stdout instead of the lines.
    bool json = false;
    // --library-output raw: the library writes to stdout and stderr straight through, instead of
    // its lines being caught and told with their calls on stderr.
    bool libraryOutputRaw = false;
    // What --library named; empty for the installed library.
    std::string library;
    // For UsageError: what is wrong, one line.
    QString error;
};

// `arguments` includes the program's name first. Needs no application object.
CommandLine ParseCommandLine(const QStringList& arguments);

// The --help text, exit statuses included. Needs the application object.
QString HelpText();

// Whether --host-api asked for every host API in turn.
bool AllHostApis(const CommandLine& command);

// Whether --loopback asked for every pair of devices in turn.
bool LoopbackScan(const CommandLine& command);
