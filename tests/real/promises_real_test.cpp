// The stream's promises on the PulseAudio bed, the null sink's monitor as the loop: through the
// harness in this process (what the sanitizer builds watch), and through the shipped program.

#include "audio_server.h"
#include "program_run.h"

#include "loopback/devices.h"
#include "promises/promises.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <string>

namespace {

class PulseBed : public ::testing::Test {
protected:
    void SetUp() override {
        if (realaudio::CurrentBed() != realaudio::Bed::Pulse) {
            GTEST_SKIP() << "the promises' loop needs the PulseAudio bed";
        }
    }
};

// In this process (its streams watched by the sanitizers) and through the shipped program.
using RealPromises = PulseBed;
using RealLoopbackPromisesProgram = PulseBed;

// What PortAudio 19.6 does on alsa-lib's pulse plug-in, whatever the machine's load: the
// library's own state answers, and the plug-in's ignoring of priming.
const std::map<std::string, promises::Verdict> kSettled = {
    {"state-errors", promises::Verdict::Kept},
    {"finished-callback", promises::Verdict::Kept},
    {"buffer-size", promises::Verdict::Kept},
    {"priming", promises::Verdict::Broken},
};

// The promises whose streams the harness runs with the loop, each judged (none untested), and
// the settled ones as above.
TEST_F(RealPromises, TheLoopsPromisesAreJudgedThroughTheHarness) {
    ASSERT_EQ(Pa_Initialize(), paNoError);
    const std::optional<loopback::Endpoint> pulse =
        loopback::FindDevice(loopback::HostApiDevices(), "pulse");
    Pa_Terminate();
    ASSERT_TRUE(pulse.has_value());
    const promises::Target target{pulse->device, pulse->device, true};
    for (const promises::Promise& promise : promises::Table()) {
        const std::string id = promise.id;
        if (id != "stop-drains" && id != "dac-time" && id != "blocking-stop-drains" &&
            id != "priming") {
            continue;
        }
        const promises::Outcome outcome = promises::Check(promise, target);
        std::cout << promises::Line(promise, outcome) << "\n";
        EXPECT_NE(outcome.verdict, promises::Verdict::Untested) << id;
        if (kSettled.contains(id)) {
            EXPECT_EQ(outcome.verdict, kSettled.at(id)) << id;
        }
    }
}

// Every promise judged, each line in the document with its object, and the status as the
// verdicts say.
TEST_F(RealLoopbackPromisesProgram, EveryPromiseIsJudgedThroughTheProgram) {
    const realaudio::ProgramRun run =
        realaudio::RunProgram({QStringLiteral("--promises"), QStringLiteral("pulse"),
                               QStringLiteral("pulse"), QStringLiteral("--json")});
    std::cout << run.out.toStdString() << "\n";
    const QJsonObject document = realaudio::ValidDocument(run);
    const QJsonArray judged = document[QStringLiteral("promises")].toArray();
    const QJsonArray lines = document[QStringLiteral("lines")].toArray();
    ASSERT_EQ(judged.size(), static_cast<qsizetype>(promises::Table().size()));
    ASSERT_EQ(lines.size(), judged.size() + 1);
    bool broken = false;
    for (qsizetype i = 0; i < judged.size(); ++i) {
        const QJsonObject promise = judged[i].toObject();
        const std::string id = promise[QStringLiteral("id")].toString().toStdString();
        const std::string verdict = promise[QStringLiteral("verdict")].toString().toStdString();
        SCOPED_TRACE(id);
        EXPECT_EQ(id, promises::Table()[static_cast<std::size_t>(i)].id);
        EXPECT_NE(verdict, "untested");
        EXPECT_EQ(lines[i].toString().toStdString(),
                  id + ":\t" + verdict + "\t" +
                      promise[QStringLiteral("figure")].toString().toStdString());
        if (kSettled.contains(id)) {
            EXPECT_EQ(verdict, promises::VerdictWord(kSettled.at(id)));
        }
        broken = broken || verdict == "broken";
    }
    EXPECT_TRUE(lines.last().toString().startsWith(QStringLiteral("Promises:\t")));
    EXPECT_EQ(run.status, broken ? 1 : 0);
}

} // namespace
