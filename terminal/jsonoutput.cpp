/*
 * Gathers what a run prints and measures, and turns it into a single JSON document. Start creates
 * the one report of the process and hooks it to the hang watch; from then on Active hands it to
 * the modes, which add lines, probes and members until Finish writes the document out. The object
 * builders below translate the loopback, probe and library records, and agree that a figure which
 * does not exist is null and not zero. The report's collected state is shared between threads
 * under one mutex, since the hang hook may read it while another thread is still adding to it.
 */
#include "terminal/jsonoutput.h"

#include "diagnostics/librarymessages.h"
#include "loopback/lines.h"
#include "loopback/matrix.h"
#include "outputlog/displaytext.h"
#include "platform/hangwatch.h"
#include "platform/locale.h"

#include <QJsonDocument>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

namespace {

// Empty lines are kept, because split does not skip empty parts: a displayed text of "a\n\nb"
// becomes three entries, and an empty text becomes one empty entry.
QJsonArray LinesOf(const std::string& text) {
    QJsonArray lines;
    for (const QString& line : DisplayText(text).split(QLatin1Char('\n'))) {
        lines.append(line);
    }
    return lines;
}

// Goes element by element, since appending the array itself would nest it as one entry instead of
// lengthening the list.
void Extend(QJsonArray& lines, const QJsonArray& more) {
    for (const QJsonValue& line : more) {
        lines.append(line);
    }
}

// The parameter is auto because Probe is a private type of JsonReport: this free function cannot
// name it, but can still read its members.
QJsonArray ProbesArray(const auto& probes) {
    QJsonArray array;
    for (const auto& probe : probes) {
        array.append(QJsonObject{{QStringLiteral("probe"), probe.caption},
                                 {QStringLiteral("lines"), probe.lines},
                                 {QStringLiteral("library_messages"), probe.messages},
                                 {QStringLiteral("host_error"), probe.hostErrors}});
    }
    return array;
}

// An empty optional becomes null, while a present zero stays 0, so a reader can tell "not known"
// from "none". Floating values pass through Number, so a NaN turns into null as well. Integers are
// widened to qint64 because QJsonValue has no constructor for every integer type, and a
// std::size_t would be ambiguous.
template <typename Value> QJsonValue Optional(const std::optional<Value>& value) {
    if (!value) {
        return QJsonValue::Null;
    }
    if constexpr (std::is_floating_point_v<Value>) {
        return jsonoutput::Number(*value);
    } else {
        return static_cast<qint64>(*value);
    }
}

// Takes seconds and gives milliseconds, so 0.0125 is written as 12.5. A value that is not finite
// stays so through the multiplication and ends as null.
QJsonValue Ms(double seconds) {
    return jsonoutput::Number(seconds * 1000.0);
}

QJsonValue LatencyKind(const loopback::Latency& latency) {
    return QString::fromLatin1(loopback::LatencyKindName(latency.kind));
}

// Carries a number just for the kind that was asked for in seconds. For the other kinds the member
// is null, and the name from LatencyKind tells what was asked.
QJsonValue LatencySeconds(const loopback::Latency& latency) {
    return latency.kind == loopback::Latency::Kind::Seconds ? jsonoutput::Number(latency.seconds)
                                                            : QJsonValue(QJsonValue::Null);
}

// Puts what was asked beside what the run used, under separate keys, because the two can differ: a
// rate of 0 in the setting gives null for sampleRateAskedHz, while sampleRateHz shows the result's
// own rate. In the same way "mode" comes from the result and "modeAsked" from the setting, null
// when no mode was named.
QJsonObject SettingObject(const loopback::Result& result) {
    const loopback::Setting& setting = result.setting;
    // Judged by the channel count and not by the failure, unlike in RunObject. A result that has a
    // failure but already holds its channels therefore still shows them and the latencies it asked
    // for.
    const bool ran = result.channels > 0;
    return {
        {QStringLiteral("format"), QString::fromLatin1(loopback::FormatName(setting.format))},
        {QStringLiteral("sampleRateHz"),
         result.sampleRate > 0.0 ? jsonoutput::Number(result.sampleRate) : QJsonValue()},
        {QStringLiteral("sampleRateAskedHz"),
         setting.rate > 0.0 ? jsonoutput::Number(setting.rate) : QJsonValue()},
        {QStringLiteral("framesPerBufferAsked"), static_cast<qint64>(setting.frames)},
        {QStringLiteral("framesPerBufferChosen"), Optional(loopback::ChosenFrames(result))},
        {QStringLiteral("channels"), ran ? QJsonValue(result.channels) : QJsonValue()},
        {QStringLiteral("latency"), LatencyKind(setting.latency)},
        {QStringLiteral("latencyAskedSeconds"), LatencySeconds(setting.latency)},
        {QStringLiteral("inputLatencyAskedMs"), ran ? Ms(result.inputLatencyAsked) : QJsonValue()},
        {QStringLiteral("outputLatencyAskedMs"),
         ran ? Ms(result.outputLatencyAsked) : QJsonValue()},
        {QStringLiteral("mode"), QString::fromLatin1(loopback::ModeName(result.mode))},
        {QStringLiteral("modeAsked"),
         setting.mode ? QJsonValue(QString::fromLatin1(loopback::ModeName(*setting.mode)))
                      : QJsonValue()},
        {QStringLiteral("fullDuplexRefused"), result.fullDuplexRefused},
        {QStringLiteral("ditherOff"), setting.ditherOff},
        {QStringLiteral("clipOff"), setting.clipOff},
    };
}

// Writes the same keys for every channel. One that received nothing keeps them with null values,
// so that stale or zero figures are not taken for measurements. The index counts from 0 and is
// written from 1: index 0 is channel 1.
QJsonObject ChannelObject(std::size_t index, const loopback::ChannelResult& channel,
                          loopback::SampleFormat format) {
    QJsonObject object{{QStringLiteral("channel"), static_cast<qint64>(index + 1)},
                       {QStringLiteral("received"), channel.received}};
    const bool heard = channel.received;
    // Guards the plain doubles. The optional figures below need the same check by hand, since they
    // can be null for two reasons: nothing was received, or the figure itself is empty.
    const auto figure = [heard](double value) {
        return heard ? jsonoutput::Number(value) : QJsonValue();
    };
    // Outputs are numbered from 1 in the document, as the inputs are, so an output of 0 is written
    // as 1.
    object.insert(QStringLiteral("output"), heard ? QJsonValue(channel.output + 1) : QJsonValue());
    object.insert(QStringLiteral("levelDbfs"), figure(channel.levelDbfs));
    object.insert(QStringLiteral("frequencyHz"), figure(channel.frequencyHz));
    object.insert(QStringLiteral("ppm"), figure(channel.ppm));
    object.insert(QStringLiteral("dc"), figure(channel.dc));
    object.insert(QStringLiteral("crosstalkDb"),
                  heard ? Optional(channel.crosstalkDb) : QJsonValue());
    object.insert(QStringLiteral("noiseDbfs"), heard ? Optional(channel.noiseDbfs) : QJsonValue());
    object.insert(QStringLiteral("thdnDb"), figure(channel.thdnDb));
    object.insert(QStringLiteral("formatLimitDb"),
                  figure(loopback::FormatLimitDb(format, channel.levelDbfs)));
    return object;
}

// Lists each output with the inputs that heard it, both numbered from 1. An output that no input
// heard stays in the list with an empty array: heardBy of {{0}, {}, {0, 1}} gives output 1 with
// [1], output 2 with [] and output 3 with [1, 2].
QJsonArray RoutingArray(const loopback::Result& result) {
    const loopback::Routing routing = loopback::RoutingOf(result.analysis, result.channels);
    QJsonArray array;
    for (std::size_t output = 0; output < routing.heardBy.size(); ++output) {
        QJsonArray inputs;
        for (const int input : routing.heardBy[output]) {
            inputs.append(input + 1);
        }
        array.append(QJsonObject{{QStringLiteral("output"), static_cast<qint64>(output + 1)},
                                 {QStringLiteral("inputs"), inputs}});
    }
    return array;
}

// A pop is a single point, so both of its lengths are null; a dropout has its length in
// milliseconds and in frames. The glitches are the merged ones of the whole analysis, not one list
// per channel.
QJsonArray GlitchesArray(const loopback::Result& result) {
    QJsonArray array;
    for (const loopback::Glitch& glitch : loopback::MergedGlitches(result.analysis)) {
        const bool pop = glitch.kind == loopback::Glitch::Kind::Pop;
        array.append(QJsonObject{
            {QStringLiteral("kind"), pop ? QStringLiteral("pop") : QStringLiteral("dropout")},
            {QStringLiteral("atSeconds"),
             jsonoutput::Number(loopback::GlitchSeconds(glitch, result))},
            {QStringLiteral("atFrame"), static_cast<qint64>(glitch.frame)},
            {QStringLiteral("lengthMs"),
             pop ? QJsonValue() : Ms(loopback::GlitchLengthSeconds(glitch, result))},
            {QStringLiteral("lengthFrames"),
             pop ? QJsonValue() : static_cast<qint64>(glitch.frames)},
        });
    }
    return array;
}

QJsonObject FlagsObject(const loopback::CallbackFlags& flags) {
    return {{QStringLiteral("inputUnderflow"), static_cast<qint64>(flags.inputUnderflow)},
            {QStringLiteral("inputOverflow"), static_cast<qint64>(flags.inputOverflow)},
            {QStringLiteral("outputUnderflow"), static_cast<qint64>(flags.outputUnderflow)},
            {QStringLiteral("outputOverflow"), static_cast<qint64>(flags.outputOverflow)},
            {QStringLiteral("primingOutput"), static_cast<qint64>(flags.primingOutput)}};
}

// Returned by reference so that Start can put a new report in the same place. It holds null until
// then, which is how the rest of the code knows that --json was not given. As a function-local
// static it is built on first use, independent of the order in which other globals are set up.
std::unique_ptr<JsonReport>& Collection() {
    static std::unique_ptr<JsonReport> report;
    return report;
}

// The view borrows the array's bytes, so the document has to live until the call returns; both
// callers pass a temporary, which does.
void WriteStdout(const QByteArray& document) {
    platform::WriteToolStdout(
        std::string_view(document.constData(), static_cast<std::size_t>(document.size())));
}

// The hang watch's way to the document. It goes through Document, whose wait for the lock is
// limited, so a thread stuck while holding the mutex cannot also hold up the giving up. Without a
// report it writes nothing.
void WriteHung(std::string_view text, int status) {
    if (const JsonReport* report = Collection().get()) {
        WriteStdout(report->Document(status, text));
    }
}

} // namespace

JsonReport::JsonReport(const QString& mode) : mode_(mode) {}

// The pointer leads into a vector and holds until the next probe or host API is added, so use it
// under the same lock that it was fetched under. Calling back() is allowed here because inProbe_
// becomes true after a probe was pushed, and BeginHostApi clears it before adding an entry whose
// probe list is still empty.
JsonReport::Probe* JsonReport::RunningProbe() {
    if (!inProbe_) {
        return nullptr;
    }
    return perHostApi_ ? &hostApis_.back().probes.back() : &probes_.back();
}

// The text is split before the lock is taken, which keeps the time under the mutex short for the
// other threads and for Document.
void JsonReport::AddText(const std::string& text) {
    const QJsonArray lines = LinesOf(text);
    const std::lock_guard lock(mutex_);
    if (Probe* probe = RunningProbe()) {
        Extend(probe->lines, lines);
    } else {
        Extend(lines_, lines);
    }
}

// One call can add to both lists: each of its caught lines becomes a message, and its host error,
// if it has one, is added once after them, however many lines there were.
void JsonReport::AddLibraryMessages(const std::vector<platform::CaughtCall>& calls) {
    const std::lock_guard lock(mutex_);
    Probe* probe = RunningProbe();
    if (probe == nullptr) {
        return;
    }
    for (const platform::CaughtCall& call : calls) {
        for (const platform::CaughtLine& line : call.lines) {
            probe->messages.append(jsonoutput::LibraryMessageObject(call, line));
        }
        if (call.hostError) {
            probe->hostErrors.append(jsonoutput::HostErrorObject(call));
        }
    }
}

void JsonReport::BeginHostApi(int index, const std::string& name) {
    const std::lock_guard lock(mutex_);
    perHostApi_ = true;
    // Ends the probe of the host API before. Text that comes now, ahead of the next BeginProbe,
    // goes to the document's own lines; if the flag stayed set, RunningProbe would ask the new
    // entry's empty probe list for its last element.
    inProbe_ = false;
    hostApis_.push_back({index, jsonoutput::Text(name).toString(), {}});
}

// There is no matching end: a probe runs until the next BeginProbe or BeginHostApi, so text
// written after the last probe still lands in that probe's lines. Once BeginHostApi has been
// called, probes go to the latest host API, and probes_ gets no more.
void JsonReport::BeginProbe(const std::string& caption) {
    const std::lock_guard lock(mutex_);
    Probe probe;
    probe.caption = QString::fromStdString(caption);
    if (perHostApi_) {
        hostApis_.back().probes.push_back(std::move(probe));
    } else {
        probes_.push_back(std::move(probe));
    }
    inProbe_ = true;
}

// A second call with the same key replaces the value. The keys that Document writes itself,
// "lines", "mode" and "status" among them, win over a member of the same name.
void JsonReport::Set(const QString& key, const QJsonValue& value) {
    const std::lock_guard lock(mutex_);
    members_.insert(key, value);
}

void JsonReport::Append(const QString& key, const QJsonValue& value) {
    const std::lock_guard lock(mutex_);
    // The array is taken out as a copy, so it has to be inserted again after the append. A key not
    // yet set reads as an empty array; a value there that is not an array is replaced by the new
    // array.
    QJsonArray array = members_.value(key).toArray();
    array.append(value);
    members_.insert(key, array);
}

// Builds the document from the state at this moment and leaves the collection unchanged, so it
// serves the normal end as well as a run that was given up halfway.
QByteArray JsonReport::Document(int status, std::string_view hung) const {
    QJsonObject document;
    // Tried in steps rather than with a timed lock, which ThreadSanitizer does not follow.
    std::unique_lock lock(mutex_, std::defer_lock);
    // At most 200 tries with 10 ms after each failed one: about 2 seconds, after which the loop
    // ends without the lock. A free mutex is taken on the first try with no sleep.
    for (int tries = 0; tries < 200 && !lock.try_lock(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (lock.owns_lock()) {
        document = members_;
        document.insert(QStringLiteral("lines"), lines_);
        // The probe lists belong to the report mode alone. With host APIs they are nested, one
        // entry per API; otherwise they stand at the top level, as an empty array when no probe
        // began.
        if (mode_ == QStringLiteral("report") && perHostApi_) {
            QJsonArray apis;
            for (const HostApi& api : hostApis_) {
                apis.append(QJsonObject{{QStringLiteral("index"), api.index},
                                        {QStringLiteral("name"), api.name},
                                        {QStringLiteral("probes"), ProbesArray(api.probes)}});
            }
            document.insert(QStringLiteral("hostApis"), apis);
        } else if (mode_ == QStringLiteral("report")) {
            document.insert(QStringLiteral("probes"), ProbesArray(probes_));
        }
    } else {
        // Keeps the "lines" key in place for readers even when the collected state could not be
        // reached.
        document.insert(QStringLiteral("lines"), QJsonArray());
    }
    // Needs no lock, since mode_ is set in the constructor and not changed afterwards.
    document.insert(QStringLiteral("mode"), mode_);
    if (!hung.empty()) {
        document.insert(QStringLiteral("hung"), jsonoutput::Text(std::string(hung)));
    }
    document.insert(QStringLiteral("status"), status);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

namespace jsonoutput {

namespace {

// The part that messages and host errors have in common. The device's name is tied to its index:
// where the call has no device, both are null, whatever deviceName holds.
QJsonObject CallObject(const platform::CaughtCall& call) {
    return {{QStringLiteral("call"), call.call.empty() ? QJsonValue() : Text(call.call)},
            {QStringLiteral("device"), call.device ? QJsonValue(*call.device) : QJsonValue()},
            {QStringLiteral("deviceName"), call.device ? Text(call.deviceName) : QJsonValue()}};
}

} // namespace

// The call's members are repeated with each line, so one message can be read without its
// neighbours.
QJsonObject LibraryMessageObject(const platform::CaughtCall& call,
                                 const platform::CaughtLine& line) {
    QJsonObject object = CallObject(call);
    object.insert(QStringLiteral("timeMs"), static_cast<qint64>(line.timeMs));
    object.insert(QStringLiteral("text"), Text(line.text));
    object.insert(QStringLiteral("count"), line.count);
    return object;
}

// The call must have a host error, as it is dereferenced without a test here; AddLibraryMessages
// checks that before calling.
QJsonObject HostErrorObject(const platform::CaughtCall& call) {
    QJsonObject object = CallObject(call);
    const platform::HostError& error = *call.hostError;
    object.insert(QStringLiteral("answer"), Text(patests::FailureText(call)));
    object.insert(QStringLiteral("hostApi"), Text(patests::HostApiTypeName(error.hostApiType)));
    object.insert(QStringLiteral("code"), static_cast<qint64>(error.code));
    object.insert(QStringLiteral("text"), Text(error.text));
    return object;
}

QJsonObject FindingObject(const patests::Finding& finding) {
    const auto texts = [](const std::vector<std::string>& list) {
        QJsonArray array;
        for (const std::string& text : list) {
            array.append(Text(text));
        }
        return array;
    };
    return {{QStringLiteral("cause"), Text(finding.cause)},
            {QStringLiteral("advice"), Text(finding.advice)},
            {QStringLiteral("evidence"), texts(finding.evidence)},
            {QStringLiteral("devices"), texts(finding.devices)}};
}

// The report exists before the hook is set, so a hang from then on finds something to write.
// Calling this again would destroy the earlier report, and pointers fetched through Active would
// no longer be valid.
void Start(const QString& mode) {
    platform::UseUtf8Charset();
    Collection() = std::make_unique<JsonReport>(mode);
    platform::SetGiveUpHook(&WriteHung);
}

JsonReport* Active() {
    return Collection().get();
}

// Without --json this writes nothing and passes the status through, so a caller can return its
// result in either case.
int Finish(int status) {
    if (const JsonReport* report = Active()) {
        WriteStdout(report->Document(status));
    }
    return status;
}

QJsonValue Text(const std::string& text) {
    return DisplayText(text);
}

// A default-constructed QJsonValue is null, which this function and the builders around it use for
// a missing value.
QJsonValue Number(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue();
}

QJsonObject DeviceObject(const loopback::Endpoint& device) {
    return {{QStringLiteral("index"), device.index},
            {QStringLiteral("name"), Text(device.name)},
            {QStringLiteral("note"), device.note.empty() ? QJsonValue() : Text(device.note)},
            {QStringLiteral("inputChannels"), device.inputs},
            {QStringLiteral("outputChannels"), device.outputs}};
}

// A failed run has the same keys as a finished one, so readers need not test for them: its
// measurements are null, and its lists of channels, routing and glitches are empty. Here the
// failure alone decides whether the run counts as done. The separate input and output latencies
// also need the stream information to have been there.
QJsonObject RunObject(const loopback::Result& result) {
    const bool ran = !result.failure;
    QJsonArray channels;
    // With a failure the condition is false at once, which leaves the list empty even if the
    // analysis holds channels.
    for (std::size_t c = 0; ran && c < result.analysis.channels.size(); ++c) {
        channels.append(ChannelObject(c, result.analysis.channels[c], result.setting.format));
    }
    return {
        {QStringLiteral("output"), DeviceObject(result.output)},
        {QStringLiteral("input"), DeviceObject(result.input)},
        {QStringLiteral("setting"), SettingObject(result)},
        {QStringLiteral("failure"),
         ran ? QJsonValue() : Text(loopback::FailureLine(*result.failure))},
        {QStringLiteral("refused"), result.refused},
        {QStringLiteral("reportedLatencyMs"),
         ran ? Optional(loopback::ReportedLatencyMs(result)) : QJsonValue()},
        {QStringLiteral("reportedInputLatencyMs"),
         ran && result.streamInfo ? Ms(result.reportedInputLatency) : QJsonValue()},
        {QStringLiteral("reportedOutputLatencyMs"),
         ran && result.streamInfo ? Ms(result.reportedOutputLatency) : QJsonValue()},
        {QStringLiteral("measuredLatencyMs"),
         ran ? Optional(loopback::MeasuredLatencyMs(result)) : QJsonValue()},
        {QStringLiteral("measuredLatencyFrames"),
         ran ? Optional(result.analysis.latencyFrames) : QJsonValue()},
        {QStringLiteral("channels"), channels},
        {QStringLiteral("routing"), ran ? RoutingArray(result) : QJsonArray()},
        {QStringLiteral("glitches"), ran ? GlitchesArray(result) : QJsonArray()},
        {QStringLiteral("callbackFlags"),
         ran ? QJsonValue(FlagsObject(result.flags)) : QJsonValue()},
        {QStringLiteral("interrupted"), result.interrupted},
        {QStringLiteral("verdict"), Text(loopback::VerdictText(result))},
    };
}

QJsonObject MatrixRunObject(const loopback::Result& result) {
    const loopback::MatrixRow row = loopback::RowOf(result);
    return {{QStringLiteral("label"), Text(row.setting)},
            {QStringLiteral("rowVerdict"), Text(row.verdict)},
            {QStringLiteral("passed"), loopback::Passed(result)},
            {QStringLiteral("run"), RunObject(result)}};
}

// The counts and the sentence are both taken from the same results. "failed" is a list of the
// settings' labels, not a number, and is empty when there is none.
QJsonObject MatrixSummaryObject(const std::vector<loopback::Result>& results) {
    const loopback::MatrixCounts counts = loopback::CountsOf(results);
    QJsonArray failed;
    for (const std::string& label : counts.failed) {
        failed.append(Text(label));
    }
    return {{QStringLiteral("settingsRun"), static_cast<qint64>(counts.run)},
            {QStringLiteral("soundFlows"), static_cast<qint64>(counts.flowing)},
            {QStringLiteral("refused"), static_cast<qint64>(counts.refused)},
            {QStringLiteral("failed"), failed},
            {QStringLiteral("text"), Text(loopback::MatrixSummary(results))}};
}

// A channel count that is not positive means that none was asked for, and becomes null.
// channelsMax is true exactly when the setting equals kMaxChannels, so a reader does not have to
// know that constant.
QJsonObject MatrixBaseObject(const loopback::Setting& base) {
    const bool most = base.channels == loopback::Setting::kMaxChannels;
    return {
        {QStringLiteral("channels"), base.channels > 0 ? QJsonValue(base.channels) : QJsonValue()},
        {QStringLiteral("channelsMax"), most},
        {QStringLiteral("latency"), LatencyKind(base.latency)},
        {QStringLiteral("latencyAskedSeconds"), LatencySeconds(base.latency)}};
}

QJsonObject StoppedObject(std::size_t notRun) {
    return {{QStringLiteral("settingsNotRun"), static_cast<qint64>(notRun)},
            {QStringLiteral("text"), Text(loopback::StoppedText(notRun))}};
}

QJsonObject ScanStoppedObject(std::size_t notScanned) {
    return {{QStringLiteral("outputsNotScanned"), static_cast<qint64>(notScanned)},
            {QStringLiteral("text"), Text(loopback::ScanStoppedText(notScanned))}};
}

// The run is written for a silent pair too, so its figures can be looked into; just the summary is
// null then. The input comes from the result, while the output is the one the caller scanned.
QJsonObject ScanPairObject(const loopback::Endpoint& output, const loopback::Result& result,
                           bool heard) {
    return {{QStringLiteral("output"), DeviceObject(output)},
            {QStringLiteral("input"), DeviceObject(result.input)},
            {QStringLiteral("heard"), heard},
            {QStringLiteral("summary"), heard ? Text(loopback::Summary(result)) : QJsonValue()},
            {QStringLiteral("run"), RunObject(result)}};
}

QJsonObject HostApiObject(const patests::HostApiEntry& api) {
    return {{QStringLiteral("index"), api.index},
            {QStringLiteral("typeId"), api.type},
            {QStringLiteral("deviceCount"), api.deviceCount},
            {QStringLiteral("name"), Text(api.name)},
            {QStringLiteral("default"), api.isDefault}};
}

} // namespace jsonoutput
