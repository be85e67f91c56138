/*
 * Turns the program's arguments into one CommandLine value that says which mode to run and with
 * what, or which usage error to print. ParseCommandLine builds a Qt parser with every option
 * declared, reads the options that several modes share, then hands over to the function of the
 * first mode it finds set. That function starts from the command filled so far, refuses options
 * that do not go with its mode and adds its own fields. Any failure ends in a fresh command that
 * holds just the error, so a caller looks at the mode before anything else. HelpText uses the same
 * parser, which keeps the help and the accepted options in step.
 */
#include "terminal/commandline.h"

#include "diagnostics/exitstatus.h"
#include "diagnostics/patests.h"

#include <QCommandLineParser>

#include <memory>

namespace {

// Option names without their dashes, used both to declare an option in MakeParser and to look it
// up later. Qt finds options by this text, so a second spelling elsewhere would simply read as not
// set. The names help, help-all and version are written out where needed, as Qt declares those
// itself.
const QString kReport = QStringLiteral("report");
const QString kHostApi = QStringLiteral("host-api");
const QString kListHostApis = QStringLiteral("list-host-apis");
const QString kLibrary = QStringLiteral("library");
const QString kLoopback = QStringLiteral("loopback");
const QString kLoopbackWav = QStringLiteral("loopback-wav");
const QString kPromises = QStringLiteral("promises");
const QString kRealtimeCheck = QStringLiteral("realtime-check");
const QString kFormat = QStringLiteral("format");
const QString kRate = QStringLiteral("rate");
const QString kFrames = QStringLiteral("frames");
const QString kChannels = QStringLiteral("channels");
const QString kLatency = QStringLiteral("latency");
const QString kMode = QStringLiteral("mode");
const QString kNoDither = QStringLiteral("no-dither");
const QString kNoClip = QStringLiteral("no-clip");
const QString kMatrix = QStringLiteral("matrix");
const QString kMonitor = QStringLiteral("monitor");
const QString kHangLimit = QStringLiteral("hang-limit");
const QString kJson = QStringLiteral("json");
const QString kLibraryOutput = QStringLiteral("library-output");

// The loopback's setting options, each with what it allows, for the usage error.
struct SettingOption {
    // A reference to one of the constants above, not a copy: an entry must name a string that
    // lives as long as the table.
    const QString& name;
    const char* valueName;
    const char* help;
};

// MakeParser declares these in a loop. A new entry here must also be read in ReadSettings, which
// takes the value, and listed in AnySettingOption, through which the other modes refuse it.
const SettingOption kSettingOptions[] = {
    {kFormat, "format",
     "With --loopback: the streams' sample format: float32 (the default), int32, int24, int16, "
     "int8, uint8."},
    {kRate, "hz", "With --loopback: the sample rate, in Hz; the output's default rate else."},
    {kFrames, "frames",
     "With --loopback: frames per buffer; 0 (the default) lets the library choose."},
    {kChannels, "count",
     "With --loopback: channels on both sides, 1 to 32, or max (the smaller of the two "
     "devices' maximums); 2 (or 1 where a device has one) else. Each output channel plays its "
     "own tone."},
    {kLatency, "latency",
     "With --loopback: low or high (the devices' default latencies; high is the default), or "
     "seconds."},
    {kMode, "mode",
     "With --loopback: duplex (one full-duplex callback stream), separate (an input and an "
     "output callback stream) or blocking (Pa_ReadStream and Pa_WriteStream); duplex else, or "
     "separate where the host API refuses full duplex."},
};

// Qt's own options for the window's toolkit (-platform offscreen, -style fusion, ...), accepted
// so that QApplication still sees them; not listed in the help.
void AddToolkitOptions(QCommandLineParser& parser) {
    // These take a value, and the parser has to know it: declared as plain flags, "-platform
    // offscreen" would leave "offscreen" among the positional arguments, where it would be taken
    // for a probe or a device.
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "display",
                             "style", "stylesheet", "qwindowgeometry", "geometry", "qwindowtitle",
                             "qwindowicon", "session", "name", "title"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // Flags without a value. Given a value name they would swallow the argument after them.
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// Declares every option but judges no combination of them; that is left to ParseCommandLine. The
// parser is handed out by pointer because QCommandLineParser cannot be copied.
std::unique_ptr<QCommandLineParser> MakeParser() {
    auto parser = std::make_unique<QCommandLineParser>();
    parser->setApplicationDescription(
        QStringLiteral("Tells whether the PortAudio library installed here works. Without "
                       "options it\nopens the window, with a button per probe. With --report "
                       "it prints the\nprobes' lines to stdout: no window, no display "
                       "needed."));
    // Qt reads "-platform" as a bundle of one-letter options by default. As long options, the
    // toolkit's single-dash spellings match the names declared in AddToolkitOptions, and "-report"
    // works like "--report".
    parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser->addHelpOption();
    parser->addVersionOption();
    parser->addOption({kReport, QStringLiteral("Print the probes' lines to stdout, no window: "
                                               "the given probes in that order, else all eight "
                                               "in the window's order.")});
    parser->addOption(
        {kHostApi,
         QStringLiteral("Probe this host API instead of the preferred one: its name, the first "
                        "word of its name (alsa, jack, oss, pulseaudio; any case) or its type "
                        "id. With --report, \"all\" runs the report once per host API."),
         QStringLiteral("name")});
    // Declared without a value name although it needs devices: Qt gives an option one value at
    // most, so the devices arrive as positional arguments and LoopbackCommand counts them.
    // --promises and --realtime-check work the same way.
    parser->addOption(
        {kLoopback,
         QStringLiteral("With two arguments, an output and an input device: play a test signal "
                        "on the one and record the other at once, and tell whether sound "
                        "flows, the latency, level, clock drift and glitches. Each device by "
                        "its index as the probes show it or by its name. With the argument "
                        "scan: every output with every input.")});
    parser->addOption(
        {kPromises,
         QStringLiteral("With an output device and, if given, an input device: check the "
                        "stream's promises (stream time, time stamps, completion, stop and "
                        "abort, the finished callback, flags, CPU load, priming, blocking I/O, "
                        "initialisation cycles, the callback's thread), one line each: kept, "
                        "broken or untested. With the argument all: every output device of the "
                        "host API in turn.")});
    parser->addOption(
        {kRealtimeCheck,
         QStringLiteral("With an output device, or none for the host API's default: tell "
                        "whether this machine is ready for real-time audio, one line per "
                        "check (the library's callback thread measured in a short stream, "
                        "and on ALSA with PaAlsa_EnableRealtimeScheduling; RLIMIT_RTPRIO, "
                        "RLIMIT_MEMLOCK, the group audio, RTKit, the CPU governor, the "
                        "kernel's preemption, threadirqs, the timer frequency, swappiness): "
                        "ready, not ready (with what to do) or unknown.")});
    parser->addOption({kLoopbackWav,
                       QStringLiteral("With --loopback and two devices: save the recording to "
                                      "this file as WAV (32-bit float), replacing it whole."),
                       QStringLiteral("file")});
    // Name, help and value name come from the table. The option struct wants them in the order
    // name, description, value name, which is not the table's order.
    for (const SettingOption& option : kSettingOptions) {
        parser->addOption(
            {option.name, QString::fromUtf8(option.help), QString::fromUtf8(option.valueName)});
    }
    parser->addOption(
        {kNoDither, QStringLiteral("With --loopback: the streams' paDitherOff flag.")});
    parser->addOption({kNoClip, QStringLiteral("With --loopback: the streams' paClipOff flag.")});
    parser->addOption(
        {kMatrix, QStringLiteral("With --loopback and two devices: run the settings one axis "
                                 "at a time from the given ones (the six formats with and "
                                 "without paDitherOff, 14 sample rates, 9 buffer sizes, the "
                                 "three modes), one line each, and a summary.")});
    parser->addOption(
        {kMonitor,
         QStringLiteral("With --loopback: record what the output plays (its monitor), the "
                        "system's settings as they are: the output's monitor where the host API "
                        "lists one, else on ALSA's devices of libpulse the default sink's "
                        "monitor, through PULSE_SOURCE for this process alone (one already set "
                        "is kept).")});
    parser->addOption(
        {kHangLimit,
         QStringLiteral("With --report, --loopback or --list-host-apis: give the run up when a "
                        "library call has not returned for this many seconds (default 30; 0: "
                        "never), as when a sound server goes away mid-test: the call is named "
                        "on stderr, the lines so far stand, and the exit status is 4. Some "
                        "closes really take long: raise it for them."),
         QStringLiteral("seconds")});
    parser->addOption(
        {kJson, QStringLiteral("With --report, --loopback, --promises, --realtime-check or "
                               "--list-host-apis: print one JSON document on stdout instead of "
                               "the lines: the lines, the figures as numbers and the exit status "
                               "(docs/output.schema.json describes it); stderr stays as it is.")});
    parser->addOption(
        {kLibraryOutput,
         QStringLiteral("'caught' (the default) catches what the library and the layers under "
                        "it (alsa-lib, libjack, libpulse) write to stdout and stderr, and tells "
                        "it under the call and device it came from, with the host API's error "
                        "of a failed call: on stderr, or in the window's Library Messages view "
                        "(Ctrl+M); 'raw' lets it write straight through, as it comes."),
         QStringLiteral("caught|raw")});
    parser->addOption({kListHostApis, QStringLiteral("Print the host APIs the library offers: "
                                                     "index, type id, device count, name, "
                                                     "tab-separated.")});
    parser->addOption(
        {kLibrary,
         QStringLiteral("Use this PortAudio library file instead of the installed "
                        "libportaudio.so.2: any build of PortAudio v19, whatever its file "
                        "name (a name without a slash is a file in the current folder)."),
         QStringLiteral("path")});
    // This only feeds the help text. The parser neither checks nor limits positional arguments, so
    // the same list also carries the devices of the other modes, and each mode checks the count
    // itself.
    parser->addPositionalArgument(
        QStringLiteral("probe"),
        QStringLiteral("With --report: GetPreferredApiIndex, TestInitTerminate, TestErrorText, "
                       "TestVersion, TestApiInfo, TestDeviceInfo, TestFormatInfo, TestStreams "
                       "(any case)."),
        QStringLiteral("[probe...]"));

    AddToolkitOptions(*parser);
    return parser;
}

// Starts from a new command on purpose of the result: nothing read before the error, such as the
// library's path or the JSON flag, is carried along with it.
CommandLine UsageError(const QString& error) {
    CommandLine command;
    command.mode = CommandLine::Mode::UsageError;
    command.error = error;
    return command;
}

// Seconds from 0 to a day, in the C locale's notation.
std::optional<double> HangLimit(const QString& text) {
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !(seconds >= 0.0 && seconds <= 86400.0)) {
        return std::nullopt;
    }
    return seconds;
}

// Compares without regard to case but answers the caption as the table spells it: "teststreams"
// gives "TestStreams". Null means no probe has that name.
const char* ProbeNamed(const QString& name) {
    for (const patests::ProbeEntry& probe : patests::Probes) {
        if (name.compare(QLatin1String(probe.caption), Qt::CaseInsensitive) == 0) {
            return probe.caption;
        }
    }
    return nullptr;
}

// The value of a setting option through its parser, or the usage error that says what it allows.
template <typename Value>
std::optional<QString> ReadSetting(const QCommandLineParser& parser, const QString& name,
                                   std::optional<Value> (*parse)(const std::string&),
                                   const QString& allowed, Value& value) {
    // An empty result means no error, both for an option not given and for one that was read. In
    // the first case `value` is left alone, so the default the caller put there stands.
    if (!parser.isSet(name)) {
        return std::nullopt;
    }
    const QString text = parser.value(name);
    if (const std::optional<Value> parsed = parse(text.toStdString())) {
        value = *parsed;
        return std::nullopt;
    }
    // The three texts go in through one arg call, which replaces all places at once. Chained calls
    // would also replace a "%2" that the user typed in the value. With --rate x refused by the
    // parser function, the message is "--rate x: use a sample rate from 1000 to 1000000 Hz."
    return QStringLiteral("--%1 %2: use %3.").arg(name, text, allowed);
}

std::optional<QString> ReadSettings(const QCommandLineParser& parser, loopback::Setting& setting) {
    const QString formats = QString::fromStdString(loopback::FormatChoices());
    const QString modes = QString::fromStdString(loopback::ModeChoices());
    std::optional<loopback::Mode> mode;
    // Only somewhere for ReadSetting to write. This start value does not reach the setting unless
    // --mode was given, see below.
    loopback::Mode parsedMode = loopback::Mode::Duplex;
    // The braces make all six calls run, in the order written, before the loop looks at the first
    // result. Of several bad options the first in this list is therefore the one reported, and by
    // then `setting` may hold the values of the good ones; the caller drops it on an error.
    for (const std::optional<QString>& error :
         {ReadSetting(parser, kFormat, loopback::ParseFormat, formats, setting.format),
          ReadSetting(parser, kRate, loopback::ParseRate,
                      QStringLiteral("a sample rate from 1000 to 1000000 Hz"), setting.rate),
          ReadSetting(parser, kFrames, loopback::ParseFrames,
                      QStringLiteral("0 or a count of frames up to 1048576"), setting.frames),
          ReadSetting(parser, kChannels, loopback::ParseChannels,
                      QStringLiteral("a count from 1 to 32, or max"), setting.channels),
          ReadSetting(parser, kLatency, loopback::ParseLatency,
                      QStringLiteral("low, high, or seconds above 0 up to 10"), setting.latency),
          ReadSetting(parser, kMode, loopback::ParseMode, modes, parsedMode)}) {
        if (error) {
            return error;
        }
    }
    // An empty mode must stay distinct from an explicit duplex: without --mode the run may fall
    // back to separate streams where full duplex is refused, as the option's help says.
    if (parser.isSet(kMode)) {
        mode = parsedMode;
    }
    setting.mode = mode;
    setting.ditherOff = parser.isSet(kNoDither);
    setting.clipOff = parser.isSet(kNoClip);
    return std::nullopt;
}

// Covers the stream settings and --matrix. --loopback-wav and --monitor are left out and tested by
// the callers, since --promises accepts --monitor and the errors differ.
bool AnySettingOption(const QCommandLineParser& parser) {
    for (const QString& name :
         {kFormat, kRate, kFrames, kChannels, kLatency, kMode, kNoDither, kNoClip, kMatrix}) {
        if (parser.isSet(name)) {
            return true;
        }
    }
    return false;
}

CommandLine LoopbackCommand(const QCommandLineParser& parser, CommandLine command) {
    // --promises and --realtime-check need no test here, because ParseCommandLine has already gone
    // to their functions when either is set.
    if (parser.isSet(kReport) || parser.isSet(kListHostApis) || AllHostApis(command)) {
        return UsageError(QStringLiteral("--loopback takes no other option but --host-api NAME, "
                                         "--library, --monitor, --json and the stream "
                                         "settings."));
    }
    const QStringList devices = parser.positionalArguments();
    // "scan" is a keyword only when it stands alone and in lower case. Of two arguments, one that
    // reads "scan" is taken as a device's name.
    const bool scan = devices.size() == 1 && devices[0] == QStringLiteral("scan");
    if (devices.size() != 2 && !scan) {
        return UsageError(
            QStringLiteral("--loopback needs an output and an input device, or scan."));
    }
    // The value is an empty string when the option is absent, so the test below asks isSet as
    // well: only "--loopback-wav=" with nothing after it is an error, not leaving the option out.
    command.loopbackWav = parser.value(kLoopbackWav).toStdString();
    if (parser.isSet(kLoopbackWav) && (command.loopbackWav.empty() || scan)) {
        return UsageError(QStringLiteral("--loopback-wav needs a file's path and two devices."));
    }
    command.loopbackMatrix = parser.isSet(kMatrix);
    if (command.loopbackMatrix && (scan || parser.isSet(kLoopbackWav))) {
        return UsageError(QStringLiteral("--matrix needs two devices and no --loopback-wav."));
    }
    if (const std::optional<QString> error = ReadSettings(parser, command.loopbackSetting)) {
        return UsageError(*error);
    }
    command.loopbackMonitor = parser.isSet(kMonitor);
    command.mode = CommandLine::Mode::Loopback;
    // For a scan this stores the single word "scan", and LoopbackScan tells a scan by that count
    // of one. Any change to what is stored here has to keep the two in agreement.
    for (const QString& device : devices) {
        command.loopback.push_back(device.toStdString());
    }
    return command;
}

CommandLine PromisesCommand(const QCommandLineParser& parser, CommandLine command) {
    if (parser.isSet(kReport) || parser.isSet(kListHostApis) || parser.isSet(kLoopback) ||
        parser.isSet(kLoopbackWav) || AnySettingOption(parser) || AllHostApis(command)) {
        return UsageError(QStringLiteral("--promises takes no other option but --host-api NAME, "
                                         "--library, --monitor and --json."));
    }
    const QStringList devices = parser.positionalArguments();
    const bool all = devices.size() == 1 && devices[0] == QStringLiteral("all");
    // The last test refuses "all" mixed with a device. For "all" alone both sides are true and it
    // passes; for "3" both are false and it passes; for "3 all" the list contains the word but
    // `all` is false, so it is an error.
    if (devices.isEmpty() || devices.size() > 2 || devices.contains(QStringLiteral("all")) != all) {
        return UsageError(QStringLiteral("--promises needs an output device (and an input "
                                         "device), or all."));
    }
    // One device or "all" names no input, so only the form with two devices may ask for the
    // monitor. The flag is kept in the same field that --loopback uses.
    if (parser.isSet(kMonitor) && devices.size() != 2) {
        return UsageError(QStringLiteral("--monitor needs an output and an input device."));
    }
    command.loopbackMonitor = parser.isSet(kMonitor);
    command.mode = CommandLine::Mode::Promises;
    for (const QString& device : devices) {
        command.promises.push_back(device.toStdString());
    }
    return command;
}

// This mode is looked for first, so its function has to refuse every other mode, --promises and
// --loopback included.
CommandLine RealtimeCheckCommand(const QCommandLineParser& parser, CommandLine command) {
    if (parser.isSet(kReport) || parser.isSet(kListHostApis) || parser.isSet(kLoopback) ||
        parser.isSet(kPromises) || parser.isSet(kLoopbackWav) || parser.isSet(kMonitor) ||
        AnySettingOption(parser) || AllHostApis(command)) {
        return UsageError(QStringLiteral("--realtime-check takes no other option but --host-api "
                                         "NAME, --library, --hang-limit and --json."));
    }
    const QStringList devices = parser.positionalArguments();
    if (devices.size() > 1) {
        return UsageError(QStringLiteral("--realtime-check takes one output device at most."));
    }
    command.mode = CommandLine::Mode::RealtimeCheck;
    // An empty string stands for no device given, which the option's help defines as the host
    // API's default output.
    command.realtimeOutput = devices.isEmpty() ? std::string() : devices[0].toStdString();
    return command;
}

} // namespace

// The list must begin with the program's name, which Qt's parser skips. The order of the checks
// below decides which error is told when several apply.
CommandLine ParseCommandLine(const QStringList& arguments) {
    const std::unique_ptr<QCommandLineParser> parser = MakeParser();
    // parse reports unknown options and missing values but, unlike process, does not print or
    // exit, so help, version and errors all come back to the caller as a mode.
    if (!parser->parse(arguments)) {
        return UsageError(parser->errorText());
    }
    CommandLine command;
    command.json = parser->isSet(kJson);
    command.library = parser->value(kLibrary).toStdString();
    if (parser->isSet(kLibrary) && command.library.empty()) {
        return UsageError(QStringLiteral("--library needs a library file's path."));
    }
    // Tested before help and version are answered, so "--json --help" is a usage error, even with
    // --report beside them. Neither has a JSON form here.
    if (command.json) {
        const bool informational = parser->isSet(QStringLiteral("help")) ||
                                   parser->isSet(QStringLiteral("help-all")) ||
                                   parser->isSet(QStringLiteral("version"));
        if (informational ||
            (!parser->isSet(kReport) && !parser->isSet(kLoopback) && !parser->isSet(kPromises) &&
             !parser->isSet(kRealtimeCheck) && !parser->isSet(kListHostApis))) {
            return UsageError(QStringLiteral("--json needs --report, --loopback, --promises, "
                                             "--realtime-check or --list-host-apis."));
        }
    }
    if (parser->isSet(kLibraryOutput)) {
        const QString output = parser->value(kLibraryOutput);
        if (output != QStringLiteral("caught") && output != QStringLiteral("raw")) {
            return UsageError(
                QStringLiteral("--library-output %1: use caught or raw.").arg(output));
        }
        // Only the two exact lower-case words get this far, so anything not "raw" is "caught".
        command.libraryOutputRaw = output == QStringLiteral("raw");
    }
    // Help and version return before the remaining options are looked at: a bad --hang-limit or a
    // wrong mix of modes does not keep the help from being shown. A bad --library or
    // --library-output, tested above, does.
    if (parser->isSet(QStringLiteral("help")) || parser->isSet(QStringLiteral("help-all"))) {
        command.mode = CommandLine::Mode::Help;
        return command;
    }
    if (parser->isSet(QStringLiteral("version"))) {
        command.mode = CommandLine::Mode::Version;
        return command;
    }
    // Read before the modes are told apart, so a malformed number is reported as such whatever the
    // mode. Without the option the command keeps its default limit.
    if (parser->isSet(kHangLimit)) {
        const std::optional<double> limit = HangLimit(parser->value(kHangLimit));
        if (!limit) {
            return UsageError(QStringLiteral("--hang-limit %1: use seconds from 0 (never) to "
                                             "86400.")
                                  .arg(parser->value(kHangLimit)));
        }
        command.hangLimitSeconds = *limit;
    }
    // Must be filled before any of the mode functions run, as they call AllHostApis on the
    // command. An empty name would look the same as no option at all, hence the error for it.
    command.hostApi = parser->value(kHostApi).toStdString();
    if (parser->isSet(kHostApi) && command.hostApi.empty()) {
        return UsageError(QStringLiteral("--host-api needs a host API's name or type id."));
    }
    const bool report = parser->isSet(kReport);
    // The order of these three matters: each function refuses the modes that are tested after it,
    // not those before. "--promises --loopback" goes to PromisesCommand and fails there. A new
    // mode has to be refused by every function that comes ahead of it.
    if (parser->isSet(kRealtimeCheck)) {
        return RealtimeCheckCommand(*parser, command);
    }
    if (parser->isSet(kPromises)) {
        return PromisesCommand(*parser, command);
    }
    if (parser->isSet(kLoopback)) {
        return LoopbackCommand(*parser, command);
    }
    // From here on --loopback is known to be absent, so options that only refine it have nothing
    // to act on and are refused instead of being silently dropped.
    if (parser->isSet(kLoopbackWav)) {
        return UsageError(QStringLiteral("--loopback-wav needs --loopback."));
    }
    if (parser->isSet(kMonitor)) {
        return UsageError(QStringLiteral("--monitor needs --loopback."));
    }
    if (AnySettingOption(*parser)) {
        return UsageError(QStringLiteral("The stream settings and --matrix need --loopback."));
    }
    if (parser->isSet(kListHostApis)) {
        if (report || parser->isSet(kHostApi) || !parser->positionalArguments().isEmpty()) {
            return UsageError(QStringLiteral("--list-host-apis takes no other option but "
                                             "--library and --json."));
        }
        command.mode = CommandLine::Mode::ListHostApis;
        return command;
    }
    if (!report && !parser->positionalArguments().isEmpty()) {
        return UsageError(QStringLiteral("Probe names need --report: '%1'.")
                              .arg(parser->positionalArguments().join(QLatin1Char(' '))));
    }
    if (!report && AllHostApis(command)) {
        return UsageError(QStringLiteral("--host-api all needs --report."));
    }
    // Names are present only with --report by now. They are kept in the order given and repeats
    // are kept too, so a probe named twice is listed twice.
    for (const QString& name : parser->positionalArguments()) {
        const char* probe = ProbeNamed(name);
        if (probe == nullptr) {
            return UsageError(QStringLiteral("Unknown probe '%1'.").arg(name));
        }
        command.probes.push_back(probe);
    }
    // The other modes that use the limit have returned by now, so without --report the option
    // would have no effect.
    if (!report && parser->isSet(kHangLimit)) {
        return UsageError(
            QStringLiteral("--hang-limit needs --report, --loopback or --list-host-apis."));
    }
    if (report) {
        command.mode = CommandLine::Mode::Report;
        // No names given means the whole table, in the table's order. Without --report the list
        // stays empty and the mode stays at the command's default.
        if (command.probes.empty()) {
            for (const patests::ProbeEntry& probe : patests::Probes) {
                command.probes.push_back(probe.caption);
            }
        }
    }
    return command;
}

QString HelpText() {
    QString text = MakeParser()->helpText();
    text += QStringLiteral("\nExit status:\n");
    // The longest line allowed, in characters and without its line break.
    constexpr int kWidth = 79;
    const QString indent(7, QLatin1Char(' '));
    for (const exitstatus::Row& row : exitstatus::kTable) {
        // Two spaces, the status right-aligned in three places and one space make 6 characters for
        // a status of up to three digits. Each word adds a space before itself, so the text starts
        // after 7.
        QString line = QStringLiteral("  %1 ").arg(row.status, 3);
        for (const QString& word : QString::fromUtf8(row.meaning).split(QLatin1Char(' '))) {
            // The 1 is the space put before the word. A line of 70 takes a word of 8 to reach 79
            // exactly, while one of 9 would make 80 and goes to the next line. A word too long for
            // any line is not split.
            if (line.size() + 1 + word.size() > kWidth) {
                text += line + QLatin1Char('\n');
                // Six spaces rather than seven, because the word that follows brings its own
                // space; the continuation then lines up with the text above.
                line = indent.left(6);
            }
            line += QLatin1Char(' ') + word;
        }
        // The loop writes a line out only when the next word does not fit, so the last one is
        // still pending here.
        text += line + QLatin1Char('\n');
    }
    return text;
}

// Only the exact lower-case word counts; "ALL" is treated as a host API's name.
bool AllHostApis(const CommandLine& command) {
    return command.hostApi == "all";
}

// LoopbackCommand lets through either two devices or the lone word "scan", so one entry can only
// be a scan. For a command of another mode the list is empty and the answer is false.
bool LoopbackScan(const CommandLine& command) {
    return command.loopback.size() == 1;
}
