#pragma once

// --json: the command line's modes print one JSON document instead of lines. The lines are
// collected as they come and the records beside them; the document is written at the end, or by
// the hang watch when it gives up (the main thread then stuck inside the library).

#include "diagnostics/findings.h"
#include "diagnostics/hostapis.h"
#include "loopback/engine.h"
#include "platform/librarywords.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class JsonReport {
public:
    // `mode`: "report", "loopback", "matrix", "scan" or "list-host-apis".
    explicit JsonReport(const QString& mode);

    // One text of the output log, split into lines as stdout would show them: into the running
    // probe's lines, else the document's own.
    void AddText(const std::string& text);
    // With --host-api all: the probes that follow are this host API's.
    void BeginHostApi(int index, const std::string& name);
    void BeginProbe(const std::string& caption);
    // What the library said during the running probe's calls: its lines, and the host API's
    // errors of its failed calls. Outside a probe: nothing (stderr has them).
    void AddLibraryMessages(const std::vector<platform::CaughtCall>& calls);
    void Set(const QString& key, const QJsonValue& value);
    // Appends to the array `key`, which starts empty.
    void Append(const QString& key, const QJsonValue& value);

    // The document with the exit status and, when the run was given up, the hang's text. Waits
    // for the lock a short while only: a thread stuck while holding it leaves the members out.
    QByteArray Document(int status, std::string_view hung = {}) const;

private:
    struct Probe {
        QString caption;
        QJsonArray lines;
        QJsonArray messages;
        QJsonArray hostErrors;
    };
    struct HostApi {
        int index = 0;
        QString name;
        std::vector<Probe> probes;
    };

    mutable std::mutex mutex_;
    QString mode_;
    QJsonObject members_;
    QJsonArray lines_;
    std::vector<Probe> probes_;
    std::vector<HostApi> hostApis_;
    bool perHostApi_ = false;
    bool inProbe_ = false;

    Probe* RunningProbe(); // with the mutex held
};

namespace jsonoutput {

// Starts collecting for this process: the report the modes write to, and the hang watch's
// hook. Names become UTF-8 whatever the locale: a JSON document is UTF-8.
void Start(const QString& mode);
// The running collection; null without --json.
JsonReport* Active();
// Writes the document to stdout; returns `status`.
int Finish(int status);

// A text of the library or the lines as a JSON string, malformed UTF-8 as the window shows it.
QJsonValue Text(const std::string& text);
// A finite number, else null: JSON has no NaN or infinity.
QJsonValue Number(double value);

QJsonObject DeviceObject(const loopback::Endpoint& device);
// One run of the loopback test: its setting, devices, figures and verdict, as its lines show
// them.
QJsonObject RunObject(const loopback::Result& result);
// A row of the matrix: the setting's label, the row's verdict and the run.
QJsonObject MatrixRunObject(const loopback::Result& result);
QJsonObject MatrixSummaryObject(const std::vector<loopback::Result>& results);
QJsonObject MatrixBaseObject(const loopback::Setting& base);
QJsonObject StoppedObject(std::size_t notRun);
QJsonObject ScanStoppedObject(std::size_t notScanned);
// One pair of a scan: the output, the input, whether it hears, and its run.
QJsonObject ScanPairObject(const loopback::Endpoint& output, const loopback::Result& result,
                           bool heard);
QJsonObject HostApiObject(const patests::HostApiEntry& api);
// One caught line with its call: call, device (null where none), deviceName, timeMs, text,
// count.
QJsonObject LibraryMessageObject(const platform::CaughtCall& call,
                                 const platform::CaughtLine& line);
// A failed call's host error: call, device, deviceName, answer, hostApi, code, text.
QJsonObject HostErrorObject(const platform::CaughtCall& call);
// A finding: cause, advice, evidence, devices.
QJsonObject FindingObject(const patests::Finding& finding);

} // namespace jsonoutput
