// The report mode of the shipped program on the test bed, with no display: what it prints must
// equal, byte for byte, what the window's text box shows after the same buttons, which the other
// real-audio tests prove equal to what the library answers.

#include "audio_server.h"
#include "diagnostics/hostapis.h"
#include "diagnostics/patests.h"
#include "gui_test_support.h"
#include "outputlog/valuetext.h"
#include "program_run.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <csignal>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using realaudio::RunProgram;
using ReportRun = realaudio::ProgramRun;

class ReportRealTest : public FormFixture {
protected:
    // The choice is made through a free function and not on the form, so it would outlast this
    // test's window and narrow what the next test's buttons show.
    void TearDown() override {
        patests::ChooseHostApiType(std::nullopt);
        FormFixture::TearDown();
    }

    // The text box's content after a press of the probe's button, each line ended by "\n".
    QByteArray WindowShows(const std::string& probe) {
        // Built at each call from the current form. A caption that has no button here makes at()
        // throw, so a probe added to patests::Probes fails the test until it gets its entry.
        const std::map<std::string, QPushButton*> buttons = {
            {"GetPreferredApiIndex", form->Button2}, {"TestInitTerminate", form->Button3},
            {"TestErrorText", form->Button4},        {"TestVersion", form->Button5},
            {"TestApiInfo", form->Button6},          {"TestDeviceInfo", form->Button7},
            {"TestFormatInfo", form->Button8},       {"TestStreams", form->Button9}};
        QTest::mouseClick(buttons.at(probe), Qt::LeftButton);
        QByteArray shown;
        // The whole box is taken, so callers that join the results of several presses rely on a
        // press leaving only its own probe's lines there.
        for (const QString& line : MemoLines()) {
            shown += line.toUtf8() + '\n';
        }
        return shown;
    }

    // Sets the choice for the later presses of WindowShows; TearDown clears it. The ASSERT leaves
    // this helper alone, not the test that called it.
    void ChooseInTheWindow(const std::string& name) {
        const std::optional<patests::HostApiEntry> api =
            patests::FindHostApi(patests::ListHostApis(), name);
        ASSERT_TRUE(api.has_value()) << name;
        patests::ChooseHostApiType(api->type);
    }
};

// Compares each probe by itself first and collects the window's texts on the way; their sum is
// then what a run with no probe named must print, so the order of patests::Probes is also checked.
TEST_F(ReportRealTest, EveryProbeAloneAndAllEightEqualTheWindow) {
    QByteArray allShown;
    for (const patests::ProbeEntry& entry : patests::Probes) {
        const std::string probe = entry.caption;
        ReportRun run;
        // `run` is written from inside the take, so after a retake it belongs to the same attempt
        // as `taken`, and the status and text checked below come from one run.
        const realaudio::TwoTakes taken = realaudio::TakenWhileTheLibrarySawTheSame([&] {
            const QByteArray shown = WindowShows(probe);
            run = RunProgram({QStringLiteral("--report"), QString::fromStdString(probe)});
            return realaudio::TwoTakes{shown, run.out};
        });
        // Added only after the retakes are over; inside the take, a repeated attempt would add its
        // text twice.
        allShown += taken.expected;
        EXPECT_EQ(run.status, 0) << probe << "\n" << run.err.toStdString();
        EXPECT_EQ(run.out.toStdString(), taken.expected.toStdString()) << probe;
        // The program writes to a pipe here. If it held its output back until it exited, the text
        // would still be equal and only this flag would show it.
        if (probe == "TestStreams") {
            EXPECT_TRUE(run.deviceLineBeforeTheEnd);
        }
    }
    ReportRun all;
    // Only the program's side is run again: allShown stays as the loop above left it. The returned
    // pair is not needed, because `all` already holds the last attempt.
    realaudio::TakenWhileTheLibrarySawTheSame([&] {
        all = RunProgram({QStringLiteral("--report")});
        return realaudio::TwoTakes{allShown, all.out};
    });
    EXPECT_EQ(all.status, 0) << all.err.toStdString();
    EXPECT_EQ(all.out.toStdString(), allShown.toStdString());
}

// The same choice is made on both sides, by ChooseHostApiType for the window and by --host-api for
// the program.
TEST_F(ReportRealTest, ChosenHostApiEqualsTheWindowWithThatChoice) {
    struct Case {
        const char* name;
        const char* typeLine;
        std::vector<std::string> probes;
    };
    // In PortAudio's numbering 12 is paJACK and 8 is paALSA. The type line proves that the choice
    // took effect; equality alone would also hold if both sides ignored it.
    const Case cases[] = {
        {"jack",
         "_type:\t\t\t12",
         {"GetPreferredApiIndex", "TestApiInfo", "TestDeviceInfo", "TestFormatInfo",
          "TestStreams"}},
        {"ALSA", "_type:\t\t\t8", {"TestApiInfo", "TestDeviceInfo"}},
    };
    for (const Case& c : cases) {
        ChooseInTheWindow(c.name);
        ReportRun run;
        const realaudio::TwoTakes taken = realaudio::TakenWhileTheLibrarySawTheSame([&] {
            QByteArray shown;
            QStringList arguments = {QStringLiteral("--report"), QStringLiteral("--host-api"),
                                     QString::fromLatin1(c.name)};
            // One loop presses the buttons and builds the arguments, so both sides have the same
            // probes in the same order. `shown` and `arguments` are local to the take and start
            // afresh on each attempt.
            for (const std::string& probe : c.probes) {
                shown += WindowShows(probe);
                arguments << QString::fromStdString(probe);
            }
            run = RunProgram(arguments);
            return realaudio::TwoTakes{shown, run.out};
        });
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err.toStdString();
        EXPECT_EQ(run.out.toStdString(), taken.expected.toStdString()) << c.name;
        EXPECT_TRUE(run.out.contains(c.typeLine)) << c.name;
    }
}

// Builds the expected text of --host-api all from single choices: each host API is chosen in turn,
// and its heading is put before what the window then shows. WhatTheLibrarySaw keeps the heading
// lines, so a take in which one side lacks a host API is repeated.
TEST_F(ReportRealTest, EveryHostApiInTurn) {
    ReportRun run;
    const realaudio::TwoTakes taken = realaudio::TakenWhileTheLibrarySawTheSame([&] {
        QByteArray shown;
        for (const patests::HostApiEntry& api : patests::ListHostApis().apis) {
            patests::ChooseHostApiType(api.type);
            shown += "=== Host API " + QByteArray::number(api.index) + ": " +
                     QByteArray::fromStdString(api.name) + " ===\n" + WindowShows("TestApiInfo");
        }
        run = RunProgram({QStringLiteral("--report"), QStringLiteral("--host-api"),
                          QStringLiteral("all"), QStringLiteral("TestApiInfo")});
        return realaudio::TwoTakes{shown, run.out};
    });
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.toStdString(), taken.expected.toStdString());
    // A host API absent on both sides would leave the texts equal, so the number of headings is
    // checked by itself.
    EXPECT_EQ(run.out.count("=== Host API "), 3) << "ALSA, OSS and JACK on the test bed";
}

TEST_F(ReportRealTest, HostApiListEqualsTheLibrarys) {
    ReportRun run;
    // The list is nothing but what the library saw.
    const auto whole = [](const QByteArray& text) { return text; };
    // With `whole` as the filter, every difference leads to a retake. The default filter would
    // keep no line of this list, find two empty texts equal, and stop after the first take.
    const realaudio::TwoTakes taken = realaudio::TakenWhileTheLibrarySawTheSame(
        [&] {
            std::string expected;
            // Initialised anew in each take, so that a retake asks the library afresh.
            // Pa_Terminate comes before RunProgram, which closes this initialisation before the
            // program opens its own.
            EXPECT_EQ(Pa_Initialize(), paNoError);
            for (PaHostApiIndex index = 0; index < Pa_GetHostApiCount(); ++index) {
                const PaHostApiInfo* info = Pa_GetHostApiInfo(index);
                if (info == nullptr) {
                    ADD_FAILURE() << "no record for host API " << index;
                    continue;
                }
                // A default ALSA host API at index 0 with 2 devices gives "0", "8", "2", "ALSA"
                // and "default", parted by tabs.
                expected += std::to_string(index) + "\t" + std::to_string(info->type) + "\t" +
                            std::to_string(info->deviceCount) + "\t" +
                            patests::NameText(info->name) +
                            (index == Pa_GetDefaultHostApi() ? "\tdefault\n" : "\n");
            }
            Pa_Terminate();
            run = RunProgram({QStringLiteral("--list-host-apis")});
            return realaudio::TwoTakes{QByteArray::fromStdString(expected), run.out};
        },
        whole);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.toStdString(), taken.expected.toStdString());
}

} // namespace

namespace {

// Only answers the question. GTEST_SKIP returns from the function it stands in, so each test has
// to call it in its own body.
bool OnPulseBed() {
    return realaudio::CurrentBed() == realaudio::Bed::Pulse;
}

// Accepts either of two verdicts, but ties the exit status to the one printed: 0 when sound flows,
// 1 when glitches were found.
TEST_F(ReportRealTest, LoopbackOnThePulseDeviceSaysWhatItHeard) {
    if (!OnPulseBed()) {
        GTEST_SKIP() << "the loopback needs the PulseAudio bed";
    }
    QTemporaryDir folder;
    const QString wav = folder.filePath(QStringLiteral("recording.wav"));
    const ReportRun run =
        RunProgram({QStringLiteral("--loopback"), QStringLiteral("pulse"), QStringLiteral("pulse"),
                    QStringLiteral("--loopback-wav"), wav});
    std::cout << run.out.toStdString();
    // The recording as a WAV file: RIFF, a header, and over half a second of stereo floats.
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << run.err.toStdString();
    EXPECT_TRUE(file.read(4) == "RIFF");
    // 22050 frames of 2 channels at 4 bytes each are 176400 bytes, and the file must be larger
    // than that.
    EXPECT_GT(file.size(), 44100 / 2 * 2 * 4);
    // Glitches on a loaded machine are real: they give status 1 and are reported.
    const bool flows = run.out.contains("\nVerdict:\tSound flows\n");
    EXPECT_TRUE(flows || run.out.contains("\nVerdict:\tGlitches found: ")) << run.err.toStdString();
    EXPECT_EQ(run.status, flows ? 0 : 1);
    EXPECT_TRUE(
        run.out.startsWith("*** Loopback test ***\nOutput:\t[0] pulse\nInput:\t[0] pulse\n"));
}

TEST_F(ReportRealTest, LoopbackScanListsThePairThatHears) {
    if (!OnPulseBed()) {
        GTEST_SKIP() << "the loopback needs the PulseAudio bed";
    }
    const ReportRun run = RunProgram({QStringLiteral("--loopback"), QStringLiteral("scan")});
    std::cout << run.out.toStdString();
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The line break in front makes the pair start a line of its own. What follows the tab is a
    // measurement and is left open.
    EXPECT_TRUE(run.out.contains("\n[0] pulse -> [0] pulse:\t")) << run.out.toStdString();
}

// Uses QProcess directly, because RunProgram returns only when the program has ended and this test
// needs the process id while it runs.
TEST_F(ReportRealTest, CtrlCEndsTheLoopbackWithItsLinesSoFar) {
    if (!OnPulseBed()) {
        GTEST_SKIP() << "the loopback needs the PulseAudio bed";
    }
    QProcess process;
    process.start(QStringLiteral(REPORT_PROGRAM),
                  {QStringLiteral("--loopback"), QStringLiteral("pulse"), QStringLiteral("pulse")});
    ASSERT_TRUE(process.waitForStarted());
    // Past Pa_Initialize, while the streams run.
    QTest::qWait(600);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    const QByteArray out = process.readAllStandardOutput();
    // 130 is 128 plus SIGINT's number, 2. It is an ordinary exit code, so the program has to catch
    // the signal and end by itself, which also lets it print the lines checked next.
    EXPECT_EQ(process.exitCode(), 130) << out.toStdString();
    EXPECT_TRUE(out.contains("\nInterrupted:\tthe recording is incomplete\nVerdict:\t"))
        << out.toStdString();
}

// The output name is valid and only the input is not, so the message must name the input. Standard
// output stays empty, and the error lists the bed's devices with their indexes and channels, so a
// change to the bed's devices changes this text.
TEST_F(ReportRealTest, LoopbackOnADeviceTheHostApiLacksIsAUsageError) {
    if (!OnPulseBed()) {
        GTEST_SKIP() << "the loopback needs the PulseAudio bed";
    }
    const ReportRun run = RunProgram(
        {QStringLiteral("--loopback"), QStringLiteral("pulse"), QStringLiteral("nosuch")});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains("portaudio-diagnostics: --loopback input nosuch: the host API "
                                 "offers no such device; it offers: [0] pulse (32 in, 32 out); "
                                 "[1] default (32 in, 32 out) ([index] name (channels))\n"))
        << run.err.toStdString();
}

} // namespace
