// The --json document: any record the library's answers produce becomes valid JSON, with the
// lines' figures as numbers and the lines' texts as the lines show them.

#include "loopback/lines.h"
#include "loopback/matrix.h"
#include "outputlog/displaytext.h"
#include "terminal/jsonoutput.h"

#include <QJsonDocument>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The bytes written, parsed back strictly: what a script reading stdout gets.
QJsonObject Parsed(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    // Decoding replaces malformed bytes with U+FFFD, so encoding again gives the same bytes only
    // if they were valid UTF-8 to begin with.
    EXPECT_TRUE(QString::fromUtf8(bytes).toUtf8() == bytes) << "not valid UTF-8";
    return document.object();
}

// Goes through the text form, so that the tests see what survives writing and parsing rather than
// the values held in memory.
QJsonObject RoundTrip(const QJsonObject& object) {
    return Parsed(QJsonDocument(object).toJson());
}

loopback::ChannelResult Heard(int output, double level) {
    loopback::ChannelResult channel;
    channel.received = true;
    channel.output = output;
    channel.levelDbfs = level;
    channel.frequencyHz = 1000.0;
    channel.ppm = -3.0;
    channel.dc = 0.001;
    channel.noiseDbfs = -100.0;
    channel.thdnDb = -80.0;
    channel.toneDbfs = {level, -130.0};
    return channel;
}

// A library call's failure as the engine keeps it.
loopback::Failure CallFailed(loopback::Failure::Step step, PaError error, const char* text) {
    // The step decides which call the failure text names: OpenStream with "Invalid sample rate"
    // shows as "Pa_OpenStream:", a tab and that text.
    loopback::Failure failure;
    failure.step = step;
    failure.error = error;
    failure.libraryText = text;
    return failure;
}

// Two channels that ran at 48000 Hz, the first heard straight, the second not at all.
loopback::Result RanResult() {
    loopback::Result result;
    result.output = {3, 0, "pulse", "pulse", 2, 2, {}};
    result.input = {4, 1, "pulse.monitor", "pulse.monitor", 2, 0, "the default sink's monitor"};
    result.sampleRate = 48000.0;
    result.channels = 2;
    result.streamInfo = true;
    result.reportedInputLatency = 0.02;
    result.reportedOutputLatency = 0.015;
    result.callbackFrames = 256;
    result.analysis.latencyFrames = 1685;
    // The default ChannelResult stands for a channel that received nothing.
    result.analysis.channels = {Heard(0, -6.0), loopback::ChannelResult{}};
    // Frame 24000 for 480 frames: at 48000 Hz that is a dropout at 0.5 s, 10 ms long.
    result.analysis.channels[0].glitches = {{loopback::Glitch::Kind::Dropout, 24000, 480}};
    result.flags.outputUnderflow = 2;
    return result;
}

TEST(JsonRun, HoldsTheFiguresTheLinesShow) {
    const loopback::Result result = RanResult();
    const QJsonObject run = RoundTrip(jsonoutput::RunObject(result));
    EXPECT_DOUBLE_EQ(run["measuredLatencyMs"].toDouble(), 1685.0 / 48000.0 * 1000.0);
    EXPECT_EQ(run["measuredLatencyFrames"].toInteger(), 1685);
    // The sum of both reported latencies, 0.02 s and 0.015 s, in milliseconds.
    EXPECT_DOUBLE_EQ(run["reportedLatencyMs"].toDouble(), 35.0);
    EXPECT_EQ(run["setting"]["framesPerBufferChosen"].toInteger(), 256);
    // QJsonValue() is null, which differs from the undefined value that a missing key gives. The
    // comparison therefore demands that the key is present and null; isNull() in the checks below
    // does the same.
    EXPECT_EQ(run["setting"]["sampleRateAskedHz"], QJsonValue());
    EXPECT_EQ(run["input"]["note"].toString(), QStringLiteral("the default sink's monitor"));
    EXPECT_EQ(run["verdict"].toString().toStdString(), loopback::VerdictText(result));
    const QJsonObject heard = run["channels"][0].toObject();
    EXPECT_DOUBLE_EQ(heard["levelDbfs"].toDouble(), -6.0);
    // Outputs count from 0 in the result and from 1 in the document.
    EXPECT_EQ(heard["output"].toInt(), 1);
    EXPECT_EQ(heard["crosstalkDb"], QJsonValue());
    EXPECT_DOUBLE_EQ(heard["formatLimitDb"].toDouble(),
                     loopback::FormatLimitDb(loopback::SampleFormat::Float32, -6.0));
    // A channel that heard nothing has no figures, as its line has none.
    const QJsonObject silent = run["channels"][1].toObject();
    EXPECT_FALSE(silent["received"].toBool());
    for (const char* key : {"levelDbfs", "frequencyHz", "ppm", "dc", "thdnDb", "output"}) {
        EXPECT_TRUE(silent[QLatin1String(key)].isNull()) << key;
    }
    const QJsonObject dropout = run["glitches"][0].toObject();
    EXPECT_EQ(dropout["kind"].toString(), QStringLiteral("dropout"));
    EXPECT_DOUBLE_EQ(dropout["atSeconds"].toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(dropout["lengthMs"].toDouble(), 10.0);
    EXPECT_EQ(run["callbackFlags"]["outputUnderflow"].toInt(), 2);
    // The second output was heard by no input: its list is there but empty, not null.
    EXPECT_EQ(run["routing"][1]["inputs"].toArray(), QJsonArray());
}

TEST(JsonRun, AFailedRunHasNoMeasurements) {
    // Starts from a result full of figures, so the nulls below come from the failure and not from
    // missing data.
    loopback::Result result = RanResult();
    result.failure =
        CallFailed(loopback::Failure::Step::OpenStream, paInvalidSampleRate, "Invalid sample rate");
    result.refused = true;
    const QJsonObject run = RoundTrip(jsonoutput::RunObject(result));
    EXPECT_EQ(run["failure"].toString(), QStringLiteral("Pa_OpenStream:\tInvalid sample rate"));
    EXPECT_TRUE(run["refused"].toBool());
    for (const char* key :
         {"measuredLatencyMs", "measuredLatencyFrames", "reportedLatencyMs", "callbackFlags"}) {
        EXPECT_TRUE(run[QLatin1String(key)].isNull()) << key;
    }
    EXPECT_TRUE(run["channels"].toArray().isEmpty());
    EXPECT_EQ(run["verdict"].toString(), QStringLiteral("The streams did not run"));
}

// Whatever the library and the analysis answer: NaN and infinities are null, huge values stay
// numbers, and the document still parses.
TEST(JsonRun, OddNumbersAreNullOrNumbers) {
    // JSON has no notation for NaN or infinity. One odd figure also spoils what is derived from
    // it: reportedLatencyMs becomes null through the input latency alone, and formatLimitDb
    // through the level.
    loopback::Result result = RanResult();
    result.sampleRate = kInf;
    result.reportedInputLatency = kNaN;
    result.inputLatencyAsked = -kInf;
    result.setting.latency = {loopback::Latency::Kind::Seconds, kNaN};
    result.analysis.latencyFrames = std::numeric_limits<long>::max();
    result.analysis.channels[0].levelDbfs = kNaN;
    result.analysis.channels[0].frequencyHz = kInf;
    result.analysis.channels[0].ppm = -kInf;
    result.analysis.channels[0].dc = std::numeric_limits<double>::max();
    result.analysis.channels[0].noiseDbfs = kNaN;
    // The smallest positive double: it must not turn into 0 on its way through the text.
    result.analysis.channels[0].crosstalkDb = std::numeric_limits<double>::denorm_min();
    const QJsonObject run = RoundTrip(jsonoutput::RunObject(result));
    for (const QJsonValue& value :
         {run["setting"]["sampleRateHz"], run["reportedLatencyMs"], run["reportedInputLatencyMs"],
          run["setting"]["inputLatencyAskedMs"], run["setting"]["latencyAskedSeconds"],
          run["channels"][0]["levelDbfs"], run["channels"][0]["frequencyHz"],
          run["channels"][0]["ppm"], run["channels"][0]["noiseDbfs"],
          run["channels"][0]["formatLimitDb"]}) {
        EXPECT_TRUE(value.isNull()) << value.toVariant().toString().toStdString();
    }
    // Where long has 64 bits this is 2^63 - 1, which a double cannot hold exactly, so equality
    // shows that frame counts are written and read as integers.
    EXPECT_EQ(run["measuredLatencyFrames"].toInteger(), std::numeric_limits<long>::max());
    EXPECT_EQ(run["channels"][0]["dc"].toDouble(), std::numeric_limits<double>::max());
    EXPECT_GT(run["channels"][0]["crosstalkDb"].toDouble(), 0.0);
}

// Names reach the document as the lines show them: a malformed sequence as the window shows it,
// not dropped or escaped some other way.
TEST(JsonText, NamesAsTheLinesShowThem) {
    // Each malformed byte becomes one U+FFFD and the valid text around it stays: in "ab\xc3(cd"
    // the lead byte has no continuation, yet the "(" after it is kept. Quotes, backslash and
    // control characters must come back unchanged after JSON's own escaping.
    const struct {
        const char* bytes;
        QString text;
    } cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac", QStringLiteral(u"caf\u00e9 \u20ac")},
        {"ab\xc3(cd", QStringLiteral(u"ab\ufffd(cd")},
        {"\xff\xfe", QStringLiteral(u"\ufffd\ufffd")},
        {"tab\there \"quoted\" \\ \x01", QStringLiteral(u"tab\there \"quoted\" \\ \u0001")},
        {"", QString()},
    };
    for (const auto& c : cases) {
        loopback::Endpoint device;
        device.name = c.bytes;
        const QJsonObject object = RoundTrip(jsonoutput::DeviceObject(device));
        EXPECT_EQ(object["name"].toString(), c.text) << c.bytes;
        // DisplayText is what the lines use, so this ties the document to them and not just to the
        // table above.
        EXPECT_EQ(object["name"].toString(), DisplayText(c.bytes)) << c.bytes;
    }
    patests::HostApiEntry api{2, 8, 1, "AL\x80SA", "AL\x80SA", true};
    EXPECT_EQ(RoundTrip(jsonoutput::HostApiObject(api))["name"].toString(),
              QStringLiteral(u"AL\ufffdSA"));
}

// Numbers are the document's own notation, whatever the locale's separator.
TEST(JsonText, NumbersIgnoreTheLocale) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Where the system has the locale, the C library's separator is a comma too.
    const std::string cBefore = std::setlocale(LC_NUMERIC, nullptr);
    // Null where the system lacks this locale. The test then still runs with Qt's default locale
    // changed, and the failure message tells which case it was.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    QJsonObject object{{QStringLiteral("half"), jsonoutput::Number(0.5)},
                       {QStringLiteral("small"), jsonoutput::Number(-1.5e-7)}};
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Both locales are put back before the check, so later tests do not inherit them whatever the
    // outcome.
    std::setlocale(LC_NUMERIC, cBefore.c_str());
    QLocale::setDefault(before);
    // QJsonObject keeps its keys sorted, so the order here is alphabetical.
    EXPECT_EQ(bytes, QByteArray(R"({"half":0.5,"small":-1.5e-07})")) << "de_DE: " << german;
}

// Text goes to the probe begun last, under the host API begun last, so the calls must come in the
// order host API, probe, text.
TEST(JsonReport, CollectsLinesPerProbeAndHostApi) {
    JsonReport report(QStringLiteral("report"));
    report.BeginHostApi(0, "ALSA");
    report.BeginProbe("TestVersion");
    report.AddText("one\r\ntwo");
    report.AddText("three\nfour\r\n");
    report.BeginHostApi(1, "J\xff");
    report.BeginProbe("TestStreams");
    report.AddText("bad \xc3(");
    const QJsonObject document = Parsed(report.Document(1));
    const QJsonArray apis = document["hostApis"].toArray();
    ASSERT_EQ(apis.size(), 2);
    // Both kinds of line break split a text, and each AddText starts a new line. The break at the
    // end of "three\nfour\r\n" leaves an empty last line.
    EXPECT_EQ(apis[0]["probes"][0]["lines"].toArray(),
              (QJsonArray{"one", "two", "three", "four", ""}));
    EXPECT_EQ(apis[1]["name"].toString(), QStringLiteral(u"J\ufffd"));
    EXPECT_EQ(apis[1]["probes"][0]["probe"].toString(), QStringLiteral("TestStreams"));
    EXPECT_EQ(apis[1]["probes"][0]["lines"].toArray(),
              (QJsonArray{QStringLiteral(u"bad \ufffd(")}));
    EXPECT_EQ(document["status"].toInt(), 1);
    // "hung" appears only when Document is given a reason, and there is no "probes" at the top
    // level when the probes were filed under host APIs.
    EXPECT_FALSE(document.contains(QStringLiteral("hung")));
    EXPECT_FALSE(document.contains(QStringLiteral("probes")));
}

TEST(JsonReport, AGivenUpRunKeepsWhatCameAndSaysWhy) {
    // With no host API or probe begun, text goes to "lines" at the top level of the document.
    JsonReport report(QStringLiteral("matrix"));
    report.AddText("*** Loopback matrix ***");
    // Puts an empty array in place, to which Append then adds one run.
    report.Set(QStringLiteral("runs"), QJsonArray());
    report.Append(QStringLiteral("runs"), jsonoutput::MatrixRunObject(RanResult()));
    const QJsonObject document =
        Parsed(report.Document(4, "Pa_CloseStream has not returned for 1 s"));
    EXPECT_EQ(document["lines"].toArray(), (QJsonArray{"*** Loopback matrix ***"}));
    EXPECT_EQ(document["runs"].toArray().size(), 1);
    EXPECT_EQ(document["hung"].toString(),
              QStringLiteral("Pa_CloseStream has not returned for 1 s"));
    EXPECT_EQ(document["status"].toInt(), 4);
    EXPECT_EQ(document["mode"].toString(), QStringLiteral("matrix"));
}

TEST(JsonMatrix, SummaryCountsAsItsLine) {
    loopback::Result flows = RanResult();
    // RanResult has a silent channel and a dropout. With both channels heard and no glitches, this
    // becomes the one setting where sound flows.
    flows.analysis.channels[1] = Heard(1, -6.0);
    flows.analysis.channels[0].glitches.clear();
    loopback::Result refused = RanResult();
    refused.failure =
        CallFailed(loopback::Failure::Step::OpenStream, paInvalidSampleRate, "Invalid sample rate");
    refused.refused = true;
    loopback::Result failed = RanResult();
    failed.failure = CallFailed(loopback::Failure::Step::StartStream, paUnanticipatedHostError,
                                "Unanticipated host error");
    const std::vector<loopback::Result> results = {flows, refused, failed};
    const QJsonObject summary = RoundTrip(jsonoutput::MatrixSummaryObject(results));
    // The setting that flows and the one that failed count as run. The refused one is counted
    // apart and is not listed among the failed.
    EXPECT_EQ(summary["settingsRun"].toInt(), 2);
    EXPECT_EQ(summary["soundFlows"].toInt(), 1);
    EXPECT_EQ(summary["refused"].toInt(), 1);
    EXPECT_EQ(summary["failed"].toArray(),
              (QJsonArray{QString::fromStdString(loopback::SettingLabel(failed))}));
    EXPECT_EQ(summary["text"].toString().toStdString(), loopback::MatrixSummary(results));
    const QJsonObject row = RoundTrip(jsonoutput::MatrixRunObject(refused));
    EXPECT_EQ(row["rowVerdict"].toString(), QStringLiteral("refused: Invalid sample rate"));
    // A setting the library refuses is not held against it: the row still passes.
    EXPECT_TRUE(row["passed"].toBool());
    EXPECT_EQ(RoundTrip(jsonoutput::StoppedObject(3))["settingsNotRun"].toInt(), 3);
    const QJsonObject scanStopped = RoundTrip(jsonoutput::ScanStoppedObject(1));
    EXPECT_EQ(scanStopped["outputsNotScanned"].toInt(), 1);
    EXPECT_EQ(scanStopped["text"].toString().toStdString(), loopback::ScanStoppedText(1));
}

TEST(JsonScan, APairHoldsItsDevicesAndItsRun) {
    const loopback::Result result = RanResult();
    const QJsonObject heard = RoundTrip(jsonoutput::ScanPairObject(result.output, result, true));
    EXPECT_EQ(heard["output"]["name"].toString(), QStringLiteral("pulse"));
    // The index is the second value of the endpoint in RanResult, 1, and not the 4 before it.
    EXPECT_EQ(heard["input"]["index"].toInt(), 1);
    EXPECT_EQ(heard["summary"].toString().toStdString(), loopback::Summary(result));
    EXPECT_EQ(heard["run"]["verdict"].toString().toStdString(), loopback::VerdictText(result));
    // The same result with only the last argument changed: that flag, not the figures in the
    // result, decides whether the pair counts as heard and gets a summary.
    const QJsonObject unheard = RoundTrip(jsonoutput::ScanPairObject(result.output, result, false));
    EXPECT_FALSE(unheard["heard"].toBool());
    EXPECT_TRUE(unheard["summary"].isNull());
}

} // namespace
