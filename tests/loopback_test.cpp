// The loopback test on the test double's cable: the streams in every mode and format, the
// recording, the lines and the verdict, the matrix and the scan, on the simulated clock.

#include "tests/fakes/fake_portaudio.h"

#include "diagnostics/patests.h"
#include "loopback/devices.h"
#include "loopback/engine.h"
#include "loopback/lines.h"
#include "loopback/matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

using loopback::Mode;
using loopback::SampleFormat;
using loopback::Setting;

fakepa::LoopPath Cable(long latencyFrames) {
    fakepa::LoopPath path;
    path.latencyFrames = latencyFrames;
    return path;
}

// One looped device with two channels each way, at 48000 Hz.
fakepa::Device LoopDevice(const std::function<void(fakepa::StreamBehaviour&)>& prepare = {}) {
    fakepa::Device device;
    device.name = "loop";
    device.maxInputChannels = 2;
    device.defaultSampleRate = 48000.0;
    // 256 frames every 5 ms: about the rate the frames are due.
    device.stream.callbackPeriodMs = 5;
    device.stream.loop = Cable(600);
    if (prepare) {
        prepare(device.stream);
    }
    return device;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

void ExpectLines(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    for (const std::string& line : wanted) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
            << "missing: " << line << "\nin:\n"
            << Joined(lines);
    }
}

// Runs the test from the first device to itself, with the library initialised around it; no
// stream may be left open.
loopback::Result RunOn(const std::vector<fakepa::Device>& devices, const Setting& setting = {}) {
    fakepa::Install(fakepa::OneHostApi(devices));
    EXPECT_EQ(Pa_Initialize(), paNoError);
    const std::vector<loopback::Endpoint> endpoints = loopback::HostApiDevices();
    const loopback::Result result = loopback::Run(endpoints.at(0), endpoints.at(0), setting);
    EXPECT_EQ(fakepa::OpenStreamCount(), 0);
    Pa_Terminate();
    return result;
}

struct Case {
    const char* name;
    void (*prepare)(fakepa::StreamBehaviour&);
    loopback::Verdict verdict;
    std::vector<std::string> lines; // lines that must be there
};

const Case kCases[] = {
    {"a clean loop",
     [](fakepa::StreamBehaviour& s) { s.loop = Cable(1548); },
     loopback::Verdict::SoundFlows,
     {"Format:\tfloat32", "Sample rate:\t48000", "Frames per buffer:\t0 (the library chose 256)",
      "Channels:\t2", "Latency:\thigh (input 100.0 ms, output 100.0 ms asked)", "Mode:\tduplex",
      "Flags:\tnone", "Reported latency:\t200.0 ms (input 100.0 + output 100.0)",
      "Measured latency:\t32.2 ms (1548 frames)", "Routing:\t1 -> 1, 2 -> 2", "Glitches:\tnone",
      "Callback flags:\t0 input underflow, 0 input overflow, 0 output underflow, 0 output "
      "overflow, 0 priming output",
      "Verdict:\tSound flows"}},
    {"a loop with a pop, a dropout and underflows",
     [](fakepa::StreamBehaviour& s) {
         s.loop->popsAt = {12000};
         s.loop->dropoutsAt = {{20000, 480}};
         s.statusFlags = paOutputUnderflow;
     },
     loopback::Verdict::Findings,
     {"Glitches:\t1 pop at 0.250 s; 1 dropout at 0.417 s (10.0 ms)",
      "Verdict:\tGlitches found: 2"}},
    {"crossed channels",
     [](fakepa::StreamBehaviour& s) {
         s.loop->routing = {{0, 1}, {1, 0}};
     },
     loopback::Verdict::Findings,
     {"Routing:\t1 -> 2, 2 -> 1", "Verdict:\tChannels crossed"}},
    {"a silent channel and a mix",
     [](fakepa::StreamBehaviour& s) {
         s.loop->routing = {{1, 0.5}, {0, 0}};
     },
     loopback::Verdict::Findings,
     {"Routing:\t1 -> 1, 2 -> none", "Channel 2:\tno signal",
      "Verdict:\tChannel 2 silent; Channel 1 hears two outputs"}},
    {"a scrambled converter",
     [](fakepa::StreamBehaviour& s) {
         s.loop->converterFault =
             fakepa::ConverterFault{paFloat32, fakepa::ConverterFault::Kind::Scrambled};
     },
     loopback::Verdict::Findings,
     {}},
    {"silence",
     [](fakepa::StreamBehaviour& s) { s.loop->silent = true; },
     loopback::Verdict::NoSignal,
     {"Measured latency:\tnot measured", "Channel 1:\tno signal", "Routing:\t1 -> none, 2 -> none",
      "Verdict:\tNo signal received"}},
    {"a stream that does not open",
     [](fakepa::StreamBehaviour& s) { s.openResult = paInvalidDevice; },
     loopback::Verdict::Failed,
     {"Pa_OpenStream:\tInvalid device", "Verdict:\tThe streams did not run"}},
    {"a stream that does not start",
     [](fakepa::StreamBehaviour& s) { s.startResult = paUnanticipatedHostError; },
     loopback::Verdict::Failed,
     {"Pa_StartStream:\tUnanticipated host error", "Verdict:\tThe streams did not run"}},
};

TEST(Loopback, RunsOnTheCableAndSaysWhatItHeard) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const loopback::Result result = RunOn({LoopDevice(c.prepare)});
        EXPECT_EQ(loopback::VerdictOf(result), c.verdict);
        const std::vector<std::string> lines = loopback::Lines(result);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "*** Loopback test ***");
        EXPECT_EQ(lines[1], "Output:\t[0] loop");
        EXPECT_EQ(lines[2], "Input:\t[0] loop");
        ExpectLines(lines, c.lines);
    }
    // The scrambled converter is distorted and full of pops, whatever else it says.
    const loopback::Result scrambled = RunOn({LoopDevice(kCases[4].prepare)});
    EXPECT_NE(loopback::VerdictText(scrambled).find("Distorted"), std::string::npos)
        << Joined(loopback::Lines(scrambled));
}

// The setting reaches the stream as its parameters, and each mode and format carries the tones.
TEST(Loopback, EveryModeAndFormatRunsAtItsSetting) {
    struct ModeCase {
        Setting setting;
        std::vector<std::string> lines;
        const char* openCall; // the stream's parameters as the double records them
    };
    const ModeCase cases[] = {
        {Setting{SampleFormat::Int16, 44100.0, 512, 1, {}, Mode::Duplex, true, true},
         {"Format:\tint16", "Sample rate:\t44100", "Frames per buffer:\t512", "Channels:\t1",
          "Mode:\tduplex", "Flags:\tpaDitherOff, paClipOff", "Routing:\t1 -> 1"},
         "Pa_OpenStream(ptr,in:0/1/8,out:0/1/8,44100"},
        {Setting{SampleFormat::Int24,
                 0.0,
                 0,
                 2,
                 {loopback::Latency::Kind::Low, 0.0},
                 Mode::Separate,
                 false,
                 false},
         {"Format:\tint24", "Mode:\tseparate",
          "Latency:\tlow (input 10.0 ms, output 10.0 ms asked)", "Routing:\t1 -> 1, 2 -> 2"},
         "Pa_OpenStream(ptr,in:null,out:0/2/4,48000"},
        {Setting{SampleFormat::UInt8,
                 0.0,
                 0,
                 2,
                 {loopback::Latency::Kind::Seconds, 0.05},
                 Mode::Blocking,
                 false,
                 false},
         {"Format:\tuint8", "Mode:\tblocking", "Latency:\t0.050 s", "Routing:\t1 -> 1, 2 -> 2",
          "Frames per buffer:\t0 (the library's choice)"},
         "Pa_OpenStream(ptr,in:0/2/32,out:0/2/32,48000"},
        {Setting{SampleFormat::Int32, 0.0, 256, 2, {}, Mode::Blocking, false, false},
         {"Format:\tint32", "Mode:\tblocking", "Routing:\t1 -> 1, 2 -> 2"},
         "Pa_OpenStream(ptr,in:0/2/2,out:0/2/2,48000"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.lines.front() + " " + c.lines[c.lines.size() > 4 ? 4 : 1]);
        const loopback::Result result = RunOn({LoopDevice()}, c.setting);
        const std::vector<std::string> lines = loopback::Lines(result);
        ExpectLines(lines, c.lines);
        EXPECT_TRUE(loopback::VerdictOf(result) == loopback::Verdict::SoundFlows) << Joined(lines);
        const std::vector<std::string> calls = fakepa::Calls();
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& call) {
            return call.starts_with(c.openCall);
        })) << c.openCall;
        for (const loopback::ChannelResult& channel : result.analysis.channels) {
            // Each format carries the tone within a few dB of what it can carry (float32's
            // figure is the analysis's own floor).
            const double limit = loopback::FormatLimitDb(c.setting.format, channel.levelDbfs);
            EXPECT_LT(channel.thdnDb, std::max(limit, -110.0) + 4.0);
        }
    }
    // A duplex stream on the cable measures exactly its latency.
    EXPECT_EQ(RunOn({LoopDevice()}).analysis.latencyFrames, 600);
}

TEST(Loopback, TwoStreamsWhereFullDuplexIsRefused) {
    const loopback::Result result = RunOn({LoopDevice(
        [](fakepa::StreamBehaviour& s) { s.fullDuplexResult = paBadIODeviceCombination; })});
    ExpectLines(loopback::Lines(result),
                {"Mode:\tseparate (full duplex refused)", "Verdict:\tSound flows"});
    // Asked for, full duplex is the library's refusal.
    Setting duplex;
    duplex.mode = Mode::Duplex;
    const loopback::Result refused = RunOn({LoopDevice([](fakepa::StreamBehaviour& s) {
                                               s.fullDuplexResult = paBadIODeviceCombination;
                                           })},
                                           duplex);
    // A failure, not a setting refused: a server that has gone answers the same.
    EXPECT_FALSE(refused.refused);
    ASSERT_TRUE(refused.failure.has_value());
    EXPECT_EQ(refused.failure->step, loopback::Failure::Step::OpenStream);
    EXPECT_EQ(refused.failure->error, paBadIODeviceCombination);
    ExpectLines(loopback::Lines(refused),
                {"Mode:\tduplex", "Pa_OpenStream:\tIllegal combination of I/O devices",
                 "Verdict:\tThe streams did not run"});
}

// A step that fails is a record: which step, why, the library's error; its line and its row in
// the matrix say it in the library's words or ours.
TEST(Loopback, AFailedStepIsARecordThatTheLinesName) {
    using Step = loopback::Failure::Step;
    using Reason = loopback::Failure::Reason;
    const struct {
        const char* name;
        std::function<void(fakepa::Device&)> prepare;
        PaDeviceIndex device; // run from and to
        double rate;          // asked; 0 for the device's default
        Step step;
        Reason reason;
        PaError error;
        std::string line;
        std::string row; // the matrix row's verdict, after the label
    } cases[] = {
        {"a device without a record", [](fakepa::Device&) {}, 7, 0.0, Step::GetDeviceInfo,
         Reason::NoDeviceRecord, paNoError, "Pa_GetDeviceInfo:\tno device record",
         "Pa_GetDeviceInfo: no device record: The streams did not run"},
        {"a default rate that is no number",
         [](fakepa::Device& d) { d.defaultSampleRate = std::nan(""); }, 0, 0.0, Step::SampleRate,
         Reason::RateOutOfRange, paNoError, "Sample rate:\tNAN",
         "Sample rate: NAN: The streams did not run"},
        {"devices without channels", [](fakepa::Device& d) { d.maxInputChannels = 0; }, 0, 0.0,
         Step::Channels, Reason::NoChannels, paNoError,
         "Channels:\tthe devices have no channels to test",
         "Channels: the devices have no channels to test: The streams did not run"},
        {"a stream that does not open",
         [](fakepa::Device& d) { d.stream.openResult = paInvalidDevice; }, 0, 0.0, Step::OpenStream,
         Reason::LibraryError, paInvalidDevice, "Pa_OpenStream:\tInvalid device",
         "Pa_OpenStream: Invalid device: The streams did not run"},
        {"a rate the library refuses",
         [](fakepa::Device& d) { d.stream.openResult = paInvalidSampleRate; }, 0, 96000.0,
         Step::OpenStream, Reason::LibraryError, paInvalidSampleRate,
         "Pa_OpenStream:\tInvalid sample rate", "refused: Invalid sample rate"},
        {"a stream that does not start",
         [](fakepa::Device& d) { d.stream.startResult = paUnanticipatedHostError; }, 0, 0.0,
         Step::StartStream, Reason::LibraryError, paUnanticipatedHostError,
         "Pa_StartStream:\tUnanticipated host error",
         "Pa_StartStream: Unanticipated host error: The streams did not run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakepa::Device device = LoopDevice();
        c.prepare(device);
        fakepa::Install(fakepa::OneHostApi({device}));
        ASSERT_EQ(Pa_Initialize(), paNoError);
        loopback::Endpoint endpoint = loopback::HostApiDevices().at(0);
        endpoint.device = c.device;
        // Two channels each way whatever the device says: the engine asks the library.
        endpoint.inputs = endpoint.outputs = 2;
        Setting setting;
        setting.rate = c.rate;
        const loopback::Result result = loopback::Run(endpoint, endpoint, setting);
        EXPECT_EQ(fakepa::OpenStreamCount(), 0);
        Pa_Terminate();
        ASSERT_TRUE(result.failure.has_value());
        EXPECT_EQ(result.failure->step, c.step);
        EXPECT_EQ(result.failure->reason, c.reason);
        EXPECT_EQ(result.failure->error, c.error);
        ExpectLines(loopback::Lines(result), {c.line, "Verdict:\tThe streams did not run"});
        const std::string row = loopback::MatrixLine(result);
        EXPECT_EQ(row.substr(row.find('\t') + 1), c.row);
    }
    // The blocking worker's calls, which the double does not fail, by their names.
    for (const auto& [step, line] :
         {std::pair{Step::ReadStream, "Pa_ReadStream:\tWait timed out"},
          std::pair{Step::WriteStream, "Pa_WriteStream:\tWait timed out"},
          std::pair{Step::GetStreamWriteAvailable,
                    "Pa_GetStreamWriteAvailable:\tWait timed out"}}) {
        loopback::Failure failure;
        failure.step = step;
        failure.error = paTimedOut;
        failure.libraryText = "Wait timed out";
        EXPECT_EQ(loopback::FailureLine(failure), line);
    }
}

TEST(Loopback, ALoopConnectedLateIsMeasuredWithoutFalseGlitches) {
    // Nothing comes back for 0.4 s: the first burst is lost, a repeat is heard.
    const loopback::Result result = RunOn({LoopDevice([](fakepa::StreamBehaviour& s) {
        s.loop = Cable(1024);
        s.loop->dropoutsAt = {{0, 19200}};
    })});
    EXPECT_EQ(result.analysis.latencyFrames, 1024);
    ExpectLines(loopback::Lines(result), {"Glitches:\tnone", "Verdict:\tSound flows"});
}

// The double's device 0 loops into itself, a round trip longer than the largest buffer as in any
// real duplex stream, and refuses some rates, as a library does.
fakepa::Device RefusingRates() {
    return LoopDevice([](fakepa::StreamBehaviour& s) {
        s.loop = Cable(2400);
        s.openAnswer = [](const PaStreamParameters*, const PaStreamParameters*, double rate) {
            return rate == 9600.0 || rate == 192000.0 ? paInvalidSampleRate : paNoError;
        };
    });
}

TEST(LoopbackMatrix, RunsEverySettingOnceAndCountsRefusalsApart) {
    fakepa::Install(fakepa::OneHostApi({RefusingRates()}));
    ASSERT_EQ(Pa_Initialize(), paNoError);
    const std::vector<loopback::Endpoint> devices = loopback::HostApiDevices();
    std::vector<std::string> lines;
    const std::vector<loopback::Result> results =
        loopback::RunMatrix(devices[0], devices[0], {}, {}, [&](const loopback::Result& row) {
            lines.push_back(loopback::MatrixLine(row));
        });
    EXPECT_EQ(fakepa::OpenStreamCount(), 0);
    Pa_Terminate();

    // The base, 11 more formats, 12 more rates (48000 Hz is the default), 8 more buffer sizes,
    // 2 more modes.
    ASSERT_EQ(results.size(), 34u) << Joined(lines);
    ASSERT_EQ(lines.size(), results.size());
    EXPECT_EQ(lines[0], "float32, 48000 Hz, 0 frames, duplex:\t50.0 ms (2400 frames) measured, "
                        "200.0 ms reported, -6.0 dBFS, THD+N -112.7 dB, 0 glitches, 0 flags: "
                        "Sound flows");
    ExpectLines(lines, {"float32, 9600 Hz, 0 frames, duplex:\trefused: Invalid sample rate",
                        "float32, 192000 Hz, 0 frames, duplex:\trefused: Invalid sample rate"});
    EXPECT_TRUE(std::all_of(results.begin(), results.end(), loopback::Passed));
    EXPECT_EQ(loopback::MatrixSummary(results),
              "32 of 32 settings: sound flows; 2 refused by the library");
    for (const loopback::Result& result : results) {
        EXPECT_TRUE(result.refused || !result.failure) << loopback::MatrixLine(result);
    }
}

TEST(LoopbackMatrix, AFailureIsNamedAndAnInterruptionStopsIt) {
    // 8-bit recording scrambled: both int8 rows fail and are named.
    fakepa::Device device = LoopDevice([](fakepa::StreamBehaviour& s) {
        s.loop = Cable(2400);
        s.loop->converterFault =
            fakepa::ConverterFault{paInt8, fakepa::ConverterFault::Kind::Scrambled};
    });
    fakepa::Install(fakepa::OneHostApi({device}));
    ASSERT_EQ(Pa_Initialize(), paNoError);
    const std::vector<loopback::Endpoint> devices = loopback::HostApiDevices();
    Setting base;
    base.channels = 1;
    const std::vector<loopback::Result> results = loopback::RunMatrix(devices[0], devices[0], base);
    EXPECT_EQ(loopback::MatrixSummary(results),
              "32 of 34 settings: sound flows; failed: int8, 48000 Hz, 0 frames, duplex; int8 "
              "(paDitherOff), 48000 Hz, 0 frames, duplex");

    // Ctrl+C (the interrupt flag, which the run takes) during the fourth setting: it ends that
    // run and the matrix. The first stream started is the one that keeps the server awake.
    int started = 0;
    fakepa::Current().devices[0].stream.onStart = [&started] {
        if (++started == 5) {
            patests::StreamTestInterrupted = true;
        }
    };
    int idled = 0;
    const loopback::Waiting waiting{[&idled] { ++idled; },
                                    [] { return patests::StreamTestInterrupted.exchange(false); }};
    const std::vector<loopback::Result> interrupted =
        loopback::RunMatrix(devices[0], devices[0], base, waiting);
    EXPECT_EQ(fakepa::OpenStreamCount(), 0);
    Pa_Terminate();
    ASSERT_EQ(interrupted.size(), 4u);
    EXPECT_TRUE(interrupted.back().interrupted);
    EXPECT_FALSE(patests::StreamTestInterrupted);
    EXPECT_GT(idled, 0); // the caller's event loop turned while the runs waited
}

// A server that goes away fails every setting after it: the matrix stops once the library no
// longer takes the base setting, not at a setting that fails on its own.
TEST(LoopbackMatrix, StopsOnceTheLibraryNoLongerTakesTheBaseSetting) {
    const struct {
        const char* name;
        bool serverGoes; // from the fifth run's start on, every open and format check fails
        std::size_t runs;
        std::size_t notRun;
    } cases[] = {
        {"one setting fails on its own", false, 34, 0},
        {"the server goes away", true, 5, 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gone = std::make_shared<bool>(false);
        fakepa::Device device = LoopDevice([&](fakepa::StreamBehaviour& s) {
            s.loop = Cable(2400);
            s.openAnswer = [gone](const PaStreamParameters*, const PaStreamParameters*,
                                  double rate) {
                return *gone || rate == 96000.0 ? paBadIODeviceCombination : paNoError;
            };
        });
        device.formatAnswer = [gone](const PaStreamParameters*, const PaStreamParameters*, double) {
            return *gone ? paBadIODeviceCombination : paFormatIsSupported;
        };
        int started = 0;
        device.stream.onStart = [&started, gone, goes = c.serverGoes] {
            // The first start is the stream that keeps the server awake.
            *gone = *gone || (goes && ++started == 5);
        };
        fakepa::Install(fakepa::OneHostApi({device}));
        ASSERT_EQ(Pa_Initialize(), paNoError);
        const std::vector<loopback::Endpoint> devices = loopback::HostApiDevices();
        std::size_t notRun = 0;
        const std::vector<loopback::Result> results =
            loopback::RunMatrix(devices[0], devices[0], {}, {}, {}, &notRun);
        EXPECT_EQ(fakepa::OpenStreamCount(), 0);
        Pa_Terminate();
        EXPECT_EQ(results.size(), c.runs);
        EXPECT_EQ(notRun, c.notRun);
        if (c.serverGoes) {
            ASSERT_TRUE(results.back().failure.has_value());
            EXPECT_EQ(results.back().failure->step, loopback::Failure::Step::OpenStream);
        }
    }
}

TEST(LoopbackScan, OneOutputIsHeardByEveryInputAtOnce) {
    // Device 0 plays; devices 1 and 2 record it, 2 with its channels crossed; 3 hears nothing.
    fakepa::Device player = LoopDevice();
    player.stream.loop.reset();
    player.maxInputChannels = 0;
    const auto hearing = [](const char* name, std::vector<std::vector<double>> routing) {
        fakepa::Device device = LoopDevice();
        device.name = name;
        device.maxOutputChannels = 0;
        device.stream.loop->fromDevice = 0;
        device.stream.loop->routing = std::move(routing);
        return device;
    };
    fakepa::Device deaf = hearing("deaf", {});
    deaf.stream.loop->silent = true;
    fakepa::Install(fakepa::OneHostApi(
        {player, hearing("straight", {}), hearing("crossed", {{0, 1}, {1, 0}}), deaf}));
    ASSERT_EQ(Pa_Initialize(), paNoError);
    const std::vector<loopback::Endpoint> devices = loopback::HostApiDevices();
    const std::vector<loopback::Result> results =
        loopback::RunOutput(devices[0], {devices[1], devices[2], devices[3]});
    EXPECT_EQ(fakepa::OpenStreamCount(), 0);
    Pa_Terminate();

    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(loopback::VerdictText(results[0]), "Sound flows");
    EXPECT_EQ(loopback::RoutingLine(results[0]), "1 -> 1, 2 -> 2");
    EXPECT_EQ(loopback::VerdictText(results[1]), "Channels crossed");
    EXPECT_EQ(loopback::VerdictText(results[2]), "No signal received");
    // One output stream and three input streams, all at once.
    const std::vector<std::string> names = fakepa::CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Pa_OpenStream"), 4);
}

TEST(LoopbackScan, AnInputThatDiffersFromTheSignalIsRefusedBesideTheOthers) {
    fakepa::Device player = LoopDevice();
    player.stream.loop.reset();
    player.maxInputChannels = 0;
    fakepa::Device mono = LoopDevice();
    mono.maxOutputChannels = 0;
    mono.maxInputChannels = 1;
    fakepa::Device stereo = mono;
    stereo.maxInputChannels = 2;
    fakepa::Install(fakepa::OneHostApi({player, stereo, mono}));
    ASSERT_EQ(Pa_Initialize(), paNoError);
    const std::vector<loopback::Endpoint> devices = loopback::HostApiDevices();
    const std::vector<loopback::Result> results =
        loopback::RunOutput(devices[0], {devices[1], devices[2]});
    EXPECT_EQ(fakepa::OpenStreamCount(), 0);
    Pa_Terminate();

    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].failure.has_value());
    const loopback::Result& refused = results[1];
    ASSERT_TRUE(refused.failure.has_value());
    EXPECT_EQ(refused.failure->step, loopback::Failure::Step::OpenStream);
    EXPECT_EQ(refused.failure->reason, loopback::Failure::Reason::NotBesideTheOthers);
    EXPECT_TRUE(refused.refused);
    ExpectLines(loopback::Lines(refused), {"Pa_OpenStream:\tnot beside the others"});
    EXPECT_EQ(loopback::RowOf(refused).verdict, "refused: not beside the others");
}

} // namespace
