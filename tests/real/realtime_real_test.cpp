// --realtime-check through the shipped program on the PulseAudio bed (ALSA's pulse device): the
// callback thread's class is measured, and RLIMIT_RTPRIO as util-linux's prlimit sets it is read
// and decides the verdict; on the JACK bed, the class of JACK's own client thread.

#include "audio_server.h"
#include "program_run.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <unistd.h>

namespace {

class RealRealtimeCheckProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (realaudio::CurrentBed() != realaudio::Bed::Pulse) {
            GTEST_SKIP() << "the check runs on the PulseAudio bed";
        }
    }
};

QJsonObject CheckNamed(const QJsonArray& checks, const QString& id) {
    for (const QJsonValue& check : checks) {
        if (check.toObject()[QStringLiteral("id")].toString() == id) {
            return check.toObject();
        }
    }
    ADD_FAILURE() << "no check " << id.toStdString();
    return {};
}

// Whether prlimit may set RLIMIT_RTPRIO to `value` here: raising the hard limit needs
// CAP_SYS_RESOURCE, which a container may withhold even from root.
bool CanSet(const QString& value) {
    return QProcess::execute(QStringLiteral("prlimit"),
                             {QStringLiteral("--rtprio=") + value, QStringLiteral("--"),
                              QStringLiteral("true")}) == 0;
}

TEST_F(RealRealtimeCheckProgram, TheLimitIsReadAndDecidesAndTheCallbackIsMeasured) {
    const bool root = geteuid() == 0;
    const struct {
        const char* rtprio;
        bool sysNice; // root keeps CAP_SYS_NICE, which passes over the limit
        const char* value;
        const char* verdict;
    } cases[] = {
        {"0", false, "RLIMIT_RTPRIO soft 0, hard 0", "not ready"},
        {"95", false, "RLIMIT_RTPRIO soft 95, hard 95", "ready"},
        {"0", true,
         "RLIMIT_RTPRIO soft 0, hard 0; the process holds CAP_SYS_NICE, which passes over it",
         "ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rtprio) + (c.sysNice ? " with CAP_SYS_NICE" : ""));
        const QString rtprio = QLatin1String(c.rtprio);
        if ((c.sysNice && !root) || !CanSet(rtprio)) {
            std::cout << "not here: RLIMIT_RTPRIO " << c.rtprio
                      << (c.sysNice ? " as root" : " cannot be set") << "\n";
            continue;
        }
        QStringList wrapper = {QStringLiteral("prlimit"), QStringLiteral("--rtprio=") + rtprio,
                               QStringLiteral("--")};
        if (root && !c.sysNice) {
            wrapper += {QStringLiteral("setpriv"), QStringLiteral("--bounding-set=-sys_nice"),
                        QStringLiteral("--")};
        }
        const realaudio::ProgramRun run = realaudio::RunProgram(
            {QStringLiteral("--realtime-check"), QStringLiteral("pulse"), QStringLiteral("--json")},
            {}, wrapper);
        std::cout << run.out.toStdString() << "\n";
        const QJsonObject document = realaudio::ValidDocument(run);
        const QJsonArray checks = document[QStringLiteral("realtime")].toArray();
        const QJsonObject limit = CheckNamed(checks, QStringLiteral("rtprio"));
        EXPECT_EQ(limit[QStringLiteral("value")].toString(), QLatin1String(c.value));
        EXPECT_EQ(limit[QStringLiteral("verdict")].toString(), QLatin1String(c.verdict));
        const QJsonObject callback = CheckNamed(checks, QStringLiteral("callback-thread"));
        EXPECT_NE(callback[QStringLiteral("verdict")].toString(), QStringLiteral("unknown"));
        EXPECT_TRUE(
            callback[QStringLiteral("value")].toString().startsWith(QStringLiteral("SCHED_")));
        bool notReady = false;
        for (const QJsonValue& check : checks) {
            notReady = notReady || check.toObject()[QStringLiteral("verdict")].toString() ==
                                       QStringLiteral("not ready");
        }
        EXPECT_EQ(run.status, notReady ? 1 : 0);
    }
}

// JACK's host API calls back on the JACK client's thread, which the server's settings decide
// (the bed's runs --no-realtime); PaAlsa_EnableRealtimeScheduling is not for it.
TEST(RealRealtimeCheckJackProgram, TheClientThreadIsMeasured) {
    if (realaudio::CurrentBed() != realaudio::Bed::Jack) {
        GTEST_SKIP() << "JACK's host API needs the JACK bed";
    }
    const realaudio::ProgramRun run = realaudio::RunProgram(
        {QStringLiteral("--host-api"), QStringLiteral("jack"), QStringLiteral("--realtime-check"),
         QStringLiteral("system"), QStringLiteral("--json")});
    const QJsonArray checks = realaudio::ValidDocument(run)[QStringLiteral("realtime")].toArray();
    const QJsonObject callback = CheckNamed(checks, QStringLiteral("callback-thread"));
    EXPECT_NE(callback[QStringLiteral("verdict")].toString(), QStringLiteral("unknown"));
    EXPECT_TRUE(callback[QStringLiteral("value")].toString().startsWith(QStringLiteral("SCHED_")))
        << run.out.toStdString();
    const QJsonObject alsa = CheckNamed(checks, QStringLiteral("alsa-realtime"));
    EXPECT_EQ(alsa[QStringLiteral("verdict")].toString(), QStringLiteral("unknown"));
    EXPECT_TRUE(alsa[QStringLiteral("value")].toString().startsWith(
        QStringLiteral("the device's host API is JACK")))
        << run.out.toStdString();
}

} // namespace
