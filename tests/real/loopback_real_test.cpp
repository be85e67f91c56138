// The loopback test on the PulseAudio bed, through the engine and through the program: the null
// sink's monitor records what the pulse device plays. A loaded machine can really drop samples
// there, so glitches are printed, not asserted away.

#include "audio_server.h"
#include "program_run.h"

#include "diagnostics/formatinfo.h"
#include "loopback/devices.h"
#include "loopback/engine.h"
#include "loopback/lines.h"
#include "loopback/matrix.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double kSentDbfs = -6.02;

class RealLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        if (realaudio::CurrentBed() != realaudio::Bed::Pulse) {
            GTEST_SKIP() << "the loopback needs the PulseAudio bed";
        }
        ASSERT_EQ(Pa_Initialize(), paNoError);
        initialised_ = true;
    }
    void TearDown() override {
        if (initialised_) {
            Pa_Terminate();
        }
    }

private:
    bool initialised_ = false;
};

// How far apart two latencies are, apart from whole buffers.
long ApartBeyondWholeBuffers(long a, long b, long buffer) {
    const long apart = std::labs(a - b) % std::max(buffer, 1L);
    return std::min(apart, buffer - apart);
}

// On a loaded machine alsa-lib's pulse plug-in has been seen to fail PortAudio's poll of the
// input ("Expression 'err' failed in ... ContinuePoll"), which ends the input stream: that run
// hears nothing. Such a run is taken again, at most twice; a run that hears nothing every time
// still fails.
loopback::Result RunUntilHeard(const loopback::Endpoint& pulse) {
    constexpr int kAttempts = 3;
    loopback::Result result;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        result = loopback::Run(pulse, pulse);
        for (const std::string& line : loopback::Lines(result)) {
            std::cout << line << "\n";
        }
        if (result.failure.has_value() ||
            loopback::VerdictOf(result) != loopback::Verdict::NoSignal) {
            break;
        }
        std::cout << "(heard nothing: taken again)\n";
    }
    return result;
}

TEST_F(RealLoopback, ThePulseDeviceHearsItselfWithPlausibleFigures) {
    const std::vector<loopback::Endpoint> devices = loopback::HostApiDevices();
    const std::optional<loopback::Endpoint> pulse = loopback::FindDevice(devices, "pulse");
    ASSERT_TRUE(pulse.has_value()) << loopback::OfferedDevices(devices);
    std::vector<long> latencies;
    long buffer = 0;
    double rate = 0.0;
    // As the matrix does: the null sink, idle between runs, would otherwise wake only every 2 s,
    // and a run that meets that wait hears nothing.
    loopback::KeepAwake awake(*pulse);
    awake.WaitUntilAwake(2500);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const loopback::Result result = RunUntilHeard(*pulse);
        // The message is made only when the assertion fails, with a failure there.
        ASSERT_FALSE(result.failure.has_value()) << loopback::FailureLine(*result.failure);
        const loopback::Verdict verdict = loopback::VerdictOf(result);
        EXPECT_TRUE(verdict == loopback::Verdict::SoundFlows ||
                    verdict == loopback::Verdict::Findings);
        ASSERT_TRUE(result.analysis.latencyFrames.has_value());
        const double ms =
            static_cast<double>(*result.analysis.latencyFrames) / result.sampleRate * 1000.0;
        EXPECT_GT(ms, 0.0);
        EXPECT_LT(ms, 500.0);
        for (const loopback::ChannelResult& channel : result.analysis.channels) {
            EXPECT_TRUE(channel.received);
            EXPECT_NEAR(channel.levelDbfs, kSentDbfs, 1.0);
        }
        latencies.push_back(*result.analysis.latencyFrames);
        buffer = result.callbackFrames;
        rate = result.sampleRate;
    }
    // alsa-lib's pulse plugin starts its two directions a whole buffer apart or not, from run
    // to run (seen: 515, 1029 and 1540 frames with buffers of 512); beyond that the runs agree.
    const long fiveMs = std::lround(rate * 0.005);
    for (std::size_t i = 1; i < latencies.size(); ++i) {
        EXPECT_LE(ApartBeyondWholeBuffers(latencies[0], latencies[i], buffer), fiveMs)
            << latencies[0] << " and " << latencies[i] << " frames, buffers of " << buffer;
    }
}

using loopback::Result;
using loopback::SampleFormat;
using loopback::Setting;

// Output k heard by input k alone.
std::vector<std::vector<int>> Straight(int channels) {
    std::vector<std::vector<int>> heardBy;
    for (int k = 0; k < channels; ++k) {
        heardBy.push_back({k});
    }
    return heardBy;
}

// "1 -> 1, 2 -> 2, ..."
std::string StraightRouting(int channels) {
    std::string text;
    for (int k = 1; k <= channels; ++k) {
        text += (k == 1 ? "" : ", ") + std::to_string(k) + " -> " + std::to_string(k);
    }
    return text;
}

// What PortAudio 19.6 and its ALSA host API get wrong on this bed, as a row shows it; empty for
// a row that shows none. Printed beside the row, neither expected nor ruled out.
std::string LibraryFaultOf(const Result& result) {
    const Setting& setting = result.setting;
    if (setting.format == SampleFormat::Int8 && !setting.ditherOff &&
        loopback::VerdictOf(result) == loopback::Verdict::NoSignal) {
        return "PortAudio 19.6 has no dithered converter to int8";
    }
    if (setting.frames != 0 && !loopback::MergedGlitches(result.analysis).empty()) {
        return "PortAudio's ALSA host API drops a period of input when playback is not ready";
    }
    return {};
}

enum class Quality {
    Clean,        // both channels straight through, THD+N at most kCleanThdnDb
    FormatLimit,  // both channels straight through, THD+N within kLimitMarginDb of the format's
    LibraryFault, // printed only
};

struct FormatRow {
    SampleFormat format;
    bool ditherOff;
    Quality quality;
};

// The null sink is 16-bit: the wider formats all measure about -92 dB.
constexpr double kCleanThdnDb = -80.0;
constexpr double kLimitMarginDb = 4.0;

constexpr FormatRow kFormatRows[] = {
    {SampleFormat::Float32, false, Quality::Clean},
    {SampleFormat::Float32, true, Quality::Clean},
    {SampleFormat::Int32, false, Quality::Clean},
    {SampleFormat::Int32, true, Quality::Clean},
    {SampleFormat::Int24, false, Quality::Clean},
    {SampleFormat::Int24, true, Quality::Clean},
    {SampleFormat::Int16, false, Quality::Clean},
    {SampleFormat::Int16, true, Quality::Clean},
    {SampleFormat::Int8, false, Quality::LibraryFault},
    {SampleFormat::Int8, true, Quality::FormatLimit},
    {SampleFormat::UInt8, false, Quality::FormatLimit},
    {SampleFormat::UInt8, true, Quality::FormatLimit},
};

void ExpectFormatQuality(const Result& result, Quality quality) {
    if (quality == Quality::LibraryFault) {
        return;
    }
    ASSERT_EQ(result.channels, 2);
    EXPECT_EQ(loopback::RoutingOf(result.analysis, result.channels).heardBy, Straight(2));
    for (std::size_t c = 0; c < result.analysis.channels.size(); ++c) {
        const loopback::ChannelResult& channel = result.analysis.channels[c];
        SCOPED_TRACE("channel " + std::to_string(c + 1));
        EXPECT_TRUE(channel.received);
        // A pop spreads the tone over the band: THD+N holds its bound between glitches only.
        if (!channel.glitches.empty()) {
            continue;
        }
        if (quality == Quality::Clean) {
            EXPECT_LE(channel.thdnDb, kCleanThdnDb);
        } else {
            EXPECT_NEAR(channel.thdnDb,
                        loopback::FormatLimitDb(result.setting.format, channel.levelDbfs),
                        kLimitMarginDb);
        }
    }
}

// Sound flows, or what is wrong is glitches alone: a loaded machine drops samples.
void ExpectFlowsBarGlitches(const Result& result) {
    const loopback::Routing routing = loopback::RoutingOf(result.analysis, result.channels);
    EXPECT_NE(loopback::VerdictOf(result), loopback::Verdict::NoSignal);
    EXPECT_TRUE(routing.crossed.empty() && routing.silent.empty() && routing.mixed.empty() &&
                routing.distorted.empty())
        << loopback::VerdictText(result);
}

TEST_F(RealLoopback, TheMatrixRunsWhatTheLibraryTakesAndMeasuresEachFormat) {
    const std::vector<loopback::Endpoint> devices = loopback::HostApiDevices();
    const std::optional<loopback::Endpoint> pulse = loopback::FindDevice(devices, "pulse");
    ASSERT_TRUE(pulse.has_value()) << loopback::OfferedDevices(devices);
    const double defaultRate = Pa_GetDeviceInfo(pulse->device)->defaultSampleRate;

    QElapsedTimer timer;
    timer.start();
    const std::vector<Result> results =
        loopback::RunMatrix(*pulse, *pulse, Setting{}, {}, [](const Result& result) {
            const std::string fault = LibraryFaultOf(result);
            std::cout << loopback::MatrixLine(result)
                      << (fault.empty() ? "" : "\t(library fault: " + fault + ")") << std::endl;
        });
    std::cout << loopback::MatrixSummary(results) << "\nThe matrix took "
              << static_cast<double>(timer.elapsed()) / 1000.0 << " s\n";
    // The bed's server has been seen to end in the middle of a matrix, with nothing in its log;
    // what the tool says of a server that goes away is another test's.
    QProcess info;
    info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    if (!info.waitForFinished(10000) || info.exitCode() != 0) {
        GTEST_SKIP() << "the bed's PulseAudio server ended during the matrix";
    }

    ASSERT_EQ(results.size(), loopback::MatrixSettings(Setting{}, defaultRate).size());
    std::vector<FormatRow> formatRowsSeen;
    std::set<double> rates{defaultRate};
    for (const Result& result : results) {
        const Setting& setting = result.setting;
        SCOPED_TRACE(loopback::SettingLabel(result));
        EXPECT_TRUE(result.refused || !result.failure) << loopback::MatrixLine(result);
        const bool formatRow = setting.rate == 0.0 && setting.frames == 0 && !setting.mode;
        const bool rateRow = setting.rate != 0.0;
        if ((formatRow || rateRow) && result.failure) {
            ADD_FAILURE() << "the null sink takes every format and rate: "
                          << loopback::FailureLine(*result.failure);
            continue;
        }
        if (result.failure) {
            continue;
        }
        const bool int8Silence = setting.format == SampleFormat::Int8 && !setting.ditherOff;
        if (setting.frames == 0 && !int8Silence) {
            EXPECT_TRUE(result.analysis.latencyFrames.has_value());
        }
        if (formatRow) {
            const auto row = std::find_if(
                std::begin(kFormatRows), std::end(kFormatRows), [&](const FormatRow& r) {
                    return r.format == setting.format && r.ditherOff == setting.ditherOff;
                });
            ASSERT_NE(row, std::end(kFormatRows));
            formatRowsSeen.push_back(*row);
            ExpectFormatQuality(result, row->quality);
        }
        if (rateRow) {
            rates.insert(setting.rate);
            ExpectFlowsBarGlitches(result);
        }
    }
    EXPECT_EQ(formatRowsSeen.size(), std::size(kFormatRows));
    EXPECT_EQ(rates, std::set<double>(patests::SampleRates.begin(), patests::SampleRates.end()));
}

// A module loaded into the bed's PulseAudio server for one test, unloaded at its end.
class PulseModule {
public:
    explicit PulseModule(const QStringList& arguments) {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"),
                    QStringList{QStringLiteral("load-module")} + arguments);
        const bool ended = pactl.waitForFinished(10000);
        index_ = QString::fromUtf8(pactl.readAllStandardOutput().trimmed());
        if (!ended || pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0) {
            error_ = "pactl load-module " + arguments.join(QLatin1Char(' ')).toStdString() + ": " +
                     pactl.readAllStandardError().toStdString() + pactl.errorString().toStdString();
            index_.clear();
        }
    }
    ~PulseModule() {
        if (!index_.isEmpty()) {
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), index_});
        }
    }
    PulseModule(const PulseModule&) = delete;
    PulseModule& operator=(const PulseModule&) = delete;

    const std::string& Error() const { return error_; }

private:
    QString index_;
    std::string error_;
};

// The program's THD+N figures, one per channel line: "Channel 1:\t... THD+N -91.9 dB (...".
std::vector<double> ThdnOfChannelLines(const QString& out) {
    static const QRegularExpression line(
        QStringLiteral("\nChannel \\d+:\t[^\n]*THD\\+N (-?[0-9]+[.,][0-9]) dB"));
    std::vector<double> figures;
    for (auto it = line.globalMatch(out); it.hasNext();) {
        figures.push_back(
            it.next().captured(1).replace(QLatin1Char(','), QLatin1Char('.')).toDouble());
    }
    return figures;
}

// "Channels crossed; Glitches found: 2" is "Channels crossed"; "Glitches found: 1" alone is
// "Sound flows".
std::string BarGlitches(const std::string& verdict) {
    static const QRegularExpression glitches(QStringLiteral("(^|; )Glitches found: \\d+$"));
    const std::string rest = QString::fromStdString(verdict).remove(glitches).toStdString();
    return rest.empty() ? "Sound flows" : rest;
}

struct SinkCase {
    const char* what;
    QStringList module; // loaded for the case alone; none when empty
    QStringList arguments;
    int channels;
    std::string routing;
    std::string verdict; // apart from glitches
};

class RealLoopbackProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (realaudio::CurrentBed() != realaudio::Bed::Pulse) {
            GTEST_SKIP() << "the loopback needs the PulseAudio bed";
        }
    }
};

// The program on PCMs of the test's own ALSA configuration, over sinks loaded for one case each:
// one whose channels PulseAudio swaps, and one with 32 channels in the order alsa-lib's pulse
// plug-in gives 32 channels, so that nothing is remixed. PortAudio sees every pulse PCM with 32
// channels, PulseAudio's limit and the program's. A case's sink goes before the next case: an
// idle remap sink left on the bed's sink makes the next run there drop samples.
TEST_F(RealLoopbackProgram, EachSinkIsHeardWithItsRouting) {
    QString wideMap = QStringLiteral(
        "front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right");
    for (int aux = 0; aux < 24; ++aux) {
        wideMap += QStringLiteral(",aux") + QString::number(aux);
    }
    const SinkCase cases[] = {
        {"straight at int16 and 44100 Hz",
         {},
         {QStringLiteral("--loopback"), QStringLiteral("pulse"), QStringLiteral("pulse"),
          QStringLiteral("--format"), QStringLiteral("int16"), QStringLiteral("--rate"),
          QStringLiteral("44100")},
         2,
         StraightRouting(2),
         "Sound flows"},
        {"swapped by PulseAudio",
         {QStringLiteral("module-remap-sink"), QStringLiteral("sink_name=crossed"),
          QStringLiteral("master=") +
              QString::fromUtf8(realaudio::kPulseSink.data(), realaudio::kPulseSink.size()),
          QStringLiteral("channels=2"), QStringLiteral("master_channel_map=front-right,front-left"),
          QStringLiteral("channel_map=front-left,front-right"), QStringLiteral("remix=no")},
         {QStringLiteral("--loopback"), QStringLiteral("crossed"), QStringLiteral("pulse")},
         2,
         "1 -> 2, 2 -> 1",
         "Channels crossed"},
        {"every channel there is",
         {QStringLiteral("module-null-sink"), QStringLiteral("sink_name=wide"),
          QStringLiteral("channels=32"), QStringLiteral("channel_map=") + wideMap},
         {QStringLiteral("--loopback"), QStringLiteral("wide"), QStringLiteral("wide_monitor"),
          QStringLiteral("--channels"), QStringLiteral("max")},
         32,
         StraightRouting(32),
         "Sound flows"},
    };
    QProcessEnvironment alsa;
    alsa.insert(QStringLiteral("ALSA_CONFIG_PATH"), QStringLiteral(REAL_AUDIO_PULSE_SINKS_CONF));
    for (const SinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<PulseModule> module;
        if (!c.module.isEmpty()) {
            module.emplace(c.module);
            ASSERT_EQ(module->Error(), "");
        }
        QElapsedTimer timer;
        timer.start();
        const realaudio::ProgramRun run = realaudio::RunProgram(c.arguments, alsa);
        std::cout << c.what << ", " << static_cast<double>(timer.elapsed()) / 1000.0 << " s:\n"
                  << run.out.toStdString();
        const QString out = QString::fromUtf8(run.out);
        EXPECT_TRUE(out.contains(QStringLiteral("\nChannels:\t%1\n").arg(c.channels)))
            << run.err.toStdString();
        EXPECT_TRUE(out.contains(QString::fromStdString("\nRouting:\t" + c.routing + "\n")));
        const std::vector<double> thdn = ThdnOfChannelLines(out);
        EXPECT_EQ(thdn.size(), static_cast<std::size_t>(c.channels));
        // A pop spreads the tone over the band: THD+N holds its bound between glitches only.
        if (out.contains(QStringLiteral("\nGlitches:\tnone\n"))) {
            for (const double figure : thdn) {
                EXPECT_LE(figure, kCleanThdnDb);
            }
        }
        static const QRegularExpression verdictLine(QStringLiteral("\nVerdict:\t([^\n]*)\n$"));
        const QRegularExpressionMatch verdict = verdictLine.match(out);
        ASSERT_TRUE(verdict.hasMatch());
        const std::string said = verdict.captured(1).toStdString();
        EXPECT_EQ(BarGlitches(said), c.verdict);
        EXPECT_EQ(run.status, said == "Sound flows" ? 0 : 1);
    }
}

// A desktop as it is: the default source is not the default sink's monitor (here another null
// sink's, which hears nothing), and the program changes no setting of the server's.
class RealLoopbackMonitor : public RealLoopbackProgram {
protected:
    void SetUp() override {
        RealLoopbackProgram::SetUp();
        if (IsSkipped()) {
            return;
        }
        elsewhere_.emplace(QStringList{QStringLiteral("module-null-sink"),
                                       QStringLiteral("sink_name=") + kElsewhere});
        ASSERT_EQ(elsewhere_->Error(), "");
        ASSERT_EQ(SetDefaultSource(kElsewhere + QStringLiteral(".monitor")), 0);
    }
    void TearDown() override {
        if (elsewhere_) {
            SetDefaultSource(QString::fromUtf8(realaudio::kPulseSink.data(),
                                               static_cast<int>(realaudio::kPulseSink.size())) +
                             QStringLiteral(".monitor"));
        }
    }

    static int SetDefaultSource(const QString& source) {
        return QProcess::execute(QStringLiteral("pactl"),
                                 {QStringLiteral("set-default-source"), source});
    }

    inline static const QString kElsewhere = QStringLiteral("elsewhere");

private:
    std::optional<PulseModule> elsewhere_;
};

struct MonitorCase {
    const char* what;
    QStringList arguments;
    QString pulseSource; // the user's PULSE_SOURCE; none when empty
    const char* input;   // the Input line, or a scan's line
    const char* verdict; // apart from glitches
    int status;          // without glitches
    const char* after;   // what follows the verdict
};

TEST_F(RealLoopbackMonitor, TheDefaultSinksMonitorIsRecordedOnlyWhenAsked) {
    const QStringList pair = {QStringLiteral("--loopback"), QStringLiteral("pulse"),
                              QStringLiteral("pulse")};
    const QString monitor = QStringLiteral("--monitor");
    const MonitorCase cases[] = {
        {"the default source",
         pair,
         {},
         "\nInput:\t[0] pulse\n",
         "No signal received",
         1,
         "Hint:\tthe input was the default source; --monitor records what the sink plays\n"},
        {"the default sink's monitor",
         pair + QStringList{monitor},
         {},
         "\nInput:\t[0] pulse (the default sink's monitor)\n",
         "Sound flows",
         0,
         ""},
        {"the user's PULSE_SOURCE kept", pair + QStringList{monitor},
         kElsewhere + QStringLiteral(".monitor"),
         "\nInput:\t[0] pulse (PULSE_SOURCE=elsewhere.monitor, kept from the environment)\n",
         "No signal received", 1, ""},
        {"a scan of the default source",
         {QStringLiteral("--loopback"), QStringLiteral("scan")},
         {},
         "\n[0] pulse:\theard by no input\n",
         "No pair hears",
         1,
         "Hint:\tlibpulse's inputs recorded the default source; --monitor records what the "
         "sink plays\n"},
        {"a scan",
         {QStringLiteral("--loopback"), QStringLiteral("scan"), monitor},
         {},
         "\n[0] pulse -> [0] pulse (the default sink's monitor):\t",
         "4 pairs hear",
         0,
         ""},
    };
    for (const MonitorCase& c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment environment;
        if (!c.pulseSource.isEmpty()) {
            environment.insert(QStringLiteral("PULSE_SOURCE"), c.pulseSource);
        }
        const realaudio::ProgramRun run = realaudio::RunProgram(c.arguments, environment);
        std::cout << c.what << ":\n" << run.out.toStdString();
        const QString out = QString::fromUtf8(run.out);
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.input))) << run.err.toStdString();
        static const QRegularExpression verdictLine(QStringLiteral("\nVerdict:\t([^\n]*)\n"));
        const QRegularExpressionMatch verdict = verdictLine.match(out);
        ASSERT_TRUE(verdict.hasMatch()) << run.err.toStdString();
        const std::string said = verdict.captured(1).toStdString();
        EXPECT_EQ(BarGlitches(said), c.verdict);
        EXPECT_EQ(out.mid(verdict.capturedEnd()), QString::fromUtf8(c.after));
        EXPECT_EQ(run.status, said == c.verdict ? c.status : 1);
    }
}

} // namespace

namespace {

// The value after "Label:\t" among the document's own lines: the lines of the same run.
QString LineValue(const QJsonObject& document, const QString& label) {
    const QString start = label + QStringLiteral(":\t");
    for (const QJsonValue& line : document.value(QStringLiteral("lines")).toArray()) {
        if (line.toString().startsWith(start)) {
            return line.toString().mid(start.size());
        }
    }
    ADD_FAILURE() << "no line " << label.toStdString();
    return {};
}

// The first figure of a text, in the lines' notation; NaN when there is none.
double FirstFigure(const QString& text) {
    static const QRegularExpression figure(QStringLiteral("(-?\\d+(?:[.,]\\d+)?)"));
    const QRegularExpressionMatch match = figure.match(text);
    return match.hasMatch()
               ? match.captured(1).replace(QLatin1Char(','), QLatin1Char('.')).toDouble()
               : std::nan("");
}

// A figure the lines round to `decimals` places, against the document's.
void ExpectShown(double shown, const QJsonValue& value, int decimals, const std::string& what) {
    ASSERT_TRUE(value.isDouble()) << what;
    EXPECT_NEAR(shown, value.toDouble(), 0.5 * std::pow(10.0, -decimals) + 1e-9) << what;
}

// One run's figures in its document, against its own lines.
void ExpectRunAsItsLines(const QJsonObject& document, const QJsonObject& run) {
    EXPECT_EQ(LineValue(document, QStringLiteral("Verdict")),
              run[QStringLiteral("verdict")].toString());
    const QString measured = LineValue(document, QStringLiteral("Measured latency"));
    ExpectShown(FirstFigure(measured), run[QStringLiteral("measuredLatencyMs")], 1, "latency ms");
    EXPECT_TRUE(
        measured.contains(QStringLiteral("(%1 frames)")
                              .arg(run[QStringLiteral("measuredLatencyFrames")].toInteger())))
        << measured.toStdString();
    ExpectShown(FirstFigure(LineValue(document, QStringLiteral("Reported latency"))),
                run[QStringLiteral("reportedLatencyMs")], 1, "reported latency ms");
    const QJsonArray channels = run[QStringLiteral("channels")].toArray();
    EXPECT_EQ(LineValue(document, QStringLiteral("Channels")).toInt(), channels.size());
    for (const QJsonValue& channel : channels) {
        const QString label =
            QStringLiteral("Channel %1").arg(channel[QStringLiteral("channel")].toInt());
        const QString line = LineValue(document, label);
        SCOPED_TRACE(line.toStdString());
        ExpectShown(FirstFigure(line), channel[QStringLiteral("levelDbfs")], 1, "level");
        ExpectShown(FirstFigure(line.section(QStringLiteral("dBFS, "), 1)),
                    channel[QStringLiteral("frequencyHz")], 1, "frequency");
        ExpectShown(FirstFigure(line.section(QStringLiteral("THD+N "), 1)),
                    channel[QStringLiteral("thdnDb")], 1, "THD+N");
    }
}

} // namespace

// --json on the bed: each mode's document validates, and its figures are those of its own lines.
TEST_F(RealLoopbackProgram, JsonDocumentsHoldTheFiguresOfTheirLines) {
    const auto arguments = [](std::initializer_list<const char*> words) {
        QStringList list{QStringLiteral("--json")};
        for (const char* word : words) {
            list << QString::fromUtf8(word);
        }
        return list;
    };
    // The one run, the matrix and the scan.
    const struct {
        const char* mode;
        QStringList arguments;
    } cases[] = {
        {"loopback", arguments({"--loopback", "pulse", "pulse", "--format", "int16"})},
        {"matrix", arguments({"--loopback", "pulse", "pulse", "--matrix"})},
        {"scan", arguments({"--loopback", "scan"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const realaudio::ProgramRun run = realaudio::RunProgram(c.arguments);
        std::cout << c.mode << ":\n" << run.out.left(4000).toStdString() << "\n";
        const QJsonObject document = realaudio::ValidDocument(run);
        ASSERT_EQ(document[QStringLiteral("mode")].toString(), QString::fromUtf8(c.mode));
        if (QString::fromUtf8(c.mode) == QStringLiteral("loopback")) {
            const QJsonObject one = document[QStringLiteral("run")].toObject();
            ExpectRunAsItsLines(document, one);
            EXPECT_EQ(one[QStringLiteral("setting")][QStringLiteral("format")].toString(),
                      QStringLiteral("int16"));
            EXPECT_EQ(
                run.status,
                one[QStringLiteral("verdict")].toString() == QStringLiteral("Sound flows") ? 0 : 1);
        } else if (QString::fromUtf8(c.mode) == QStringLiteral("matrix")) {
            const QJsonArray runs = document[QStringLiteral("runs")].toArray();
            ASSERT_FALSE(runs.isEmpty());
            for (const QJsonValue& row : runs) {
                const QString line = LineValue(document, row[QStringLiteral("label")].toString());
                EXPECT_TRUE(line.endsWith(row[QStringLiteral("rowVerdict")].toString()))
                    << line.toStdString();
                const QJsonValue ms =
                    row[QStringLiteral("run")][QStringLiteral("measuredLatencyMs")];
                if (ms.isDouble()) {
                    ExpectShown(FirstFigure(line), ms, 1, line.toStdString());
                }
            }
            EXPECT_EQ(LineValue(document, QStringLiteral("Summary")),
                      document[QStringLiteral("summary")][QStringLiteral("text")].toString());
            const QJsonObject summary = document[QStringLiteral("summary")].toObject();
            EXPECT_EQ(summary[QStringLiteral("settingsRun")].toInt() +
                          summary[QStringLiteral("refused")].toInt(),
                      runs.size());
        } else {
            const QJsonArray pairs = document[QStringLiteral("pairs")].toArray();
            long heard = 0;
            for (const QJsonValue& pair : pairs) {
                if (!pair[QStringLiteral("heard")].toBool()) {
                    continue;
                }
                ++heard;
                const QString label =
                    QStringLiteral("[%1] %2 -> [%3] %4")
                        .arg(pair[QStringLiteral("output")][QStringLiteral("index")].toInt())
                        .arg(pair[QStringLiteral("output")][QStringLiteral("name")].toString())
                        .arg(pair[QStringLiteral("input")][QStringLiteral("index")].toInt())
                        .arg(pair[QStringLiteral("input")][QStringLiteral("name")].toString());
                EXPECT_EQ(LineValue(document, label), pair[QStringLiteral("summary")].toString());
            }
            EXPECT_GT(heard, 0);
            EXPECT_EQ(document[QStringLiteral("pairsHeard")].toInt(), heard);
            EXPECT_EQ(LineValue(document, QStringLiteral("Verdict")),
                      document[QStringLiteral("verdict")].toString());
        }
    }
}
