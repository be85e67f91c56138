/*
 * Checks the PortAudio double against the rules its users rely on: its answers outside
 * initialisation, callbacks at exact simulated times and off the sleeping thread, and refusal of
 * null streams. Each test installs a scenario, which resets the double and its clock, then calls
 * the Pa_ functions. Simulated time moves inside platform::Sleep and Pa_StartStream, and due
 * callbacks finish before those return, so the log that RecordingCallback fills can be read
 * straight afterwards.
 */
#include "tests/fakes/fake_portaudio.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

struct CallbackLog {
    int completeOnCall = 0; // 0: never
    std::vector<double> days;
    std::vector<std::thread::id> threads;
};

// Runs on the double's callback thread while the thread that advances the clock waits for it, so
// the log needs no lock. The log arrives as user data and must outlive the stream's run.
int RecordingCallback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* userData) {
    auto* log = static_cast<CallbackLog*>(userData);
    log->days.push_back(platform::Now());
    log->threads.push_back(std::this_thread::get_id());
    // Compared after the push, so the first call counts as 1 and a completeOnCall of 0 never
    // matches.
    return static_cast<int>(log->days.size()) == log->completeOnCall ? paComplete : paContinue;
}

// Repeats the arithmetic of fakeclock::NowDays, so the doubles can be compared for exact equality;
// 43200000 ms gives the start plus 0.5.
double DaysAt(long long elapsedMs) {
    return fakeclock::kSimulatedStart + static_cast<double>(elapsedMs) / 86400000.0;
}

// Opens and starts an output stream on device 0 of an installed one-device scenario.
PaStream* StartStream(const fakepa::StreamBehaviour& behaviour, CallbackLog& log) {
    fakepa::Device device;
    device.stream = behaviour;
    // Also sets the clock back to 0 and drops earlier streams and callback counts, so a test's
    // times count from here.
    fakepa::Install(fakepa::OneHostApi({device}));
    EXPECT_EQ(Pa_Initialize(), paNoError);
    const PaStreamParameters output{0, 2, paFloat32, 0.01, nullptr};
    PaStream* stream = nullptr;
    EXPECT_EQ(
        Pa_OpenStream(&stream, nullptr, &output, 44100, 256, paNoFlag, RecordingCallback, &log),
        paNoError);
    // May already run callbacks, as starting advances the clock by startTakesMs.
    EXPECT_EQ(Pa_StartStream(stream), paNoError);
    return stream;
}

TEST(FakePortAudio, AnswersLikeTheRealLibraryWhileNotInitialised) {
    fakepa::Scenario scenario = fakepa::OneHostApi({fakepa::Device{}});
    scenario.initializeResults = {paNoError, paNoError};
    fakepa::Install(scenario);
    const PaStreamParameters output{0, 2, paFloat32, 0.01, nullptr};
    PaStream* stream = nullptr;
    const struct {
        const char* call;
        std::function<long long()> answer;
        long long expected;
    } cases[] = {
        {"Pa_GetHostApiCount", [] { return Pa_GetHostApiCount(); }, paNotInitialized},
        {"Pa_GetDefaultHostApi", [] { return Pa_GetDefaultHostApi(); }, paNotInitialized},
        {"Pa_HostApiTypeIdToHostApiIndex", [] { return Pa_HostApiTypeIdToHostApiIndex(paALSA); },
         paNotInitialized},
        {"Pa_HostApiDeviceIndexToDeviceIndex",
         [] { return Pa_HostApiDeviceIndexToDeviceIndex(0, 0); }, paNotInitialized},
        {"Pa_GetDeviceCount", [] { return Pa_GetDeviceCount(); }, paNotInitialized},
        {"Pa_GetDefaultInputDevice", [] { return Pa_GetDefaultInputDevice(); }, paNoDevice},
        {"Pa_GetDefaultOutputDevice", [] { return Pa_GetDefaultOutputDevice(); }, paNoDevice},
        {"Pa_GetHostApiInfo is NULL", [] { return Pa_GetHostApiInfo(0) == nullptr; }, 1},
        {"Pa_GetDeviceInfo is NULL", [] { return Pa_GetDeviceInfo(0) == nullptr; }, 1},
        {"Pa_IsFormatSupported", [&] { return Pa_IsFormatSupported(nullptr, &output, 44100); },
         paNotInitialized},
        {"Pa_OpenStream",
         [&] {
             // The user data can be null because the open is refused before a stream exists;
             // RecordingCallback would dereference it.
             return Pa_OpenStream(&stream, nullptr, &output, 44100, 256, paNoFlag,
                                  RecordingCallback, nullptr);
         },
         paNotInitialized},
        {"Pa_Terminate", [] { return Pa_Terminate(); }, paNotInitialized},
    };
    // Runs twice, so no entry may change the state: Pa_Terminate at a count of 0 answers without
    // decrementing it.
    auto expectNotInitialised = [&](const char* when) {
        for (const auto& c : cases) {
            EXPECT_EQ(c.answer(), c.expected) << c.call << " " << when;
        }
        EXPECT_EQ(stream, nullptr);
    };

    expectNotInitialised("before Pa_Initialize");
    // Each successful initialisation needs its own terminate.
    ASSERT_EQ(Pa_Initialize(), paNoError);
    ASSERT_EQ(Pa_Initialize(), paNoError);
    EXPECT_EQ(Pa_Terminate(), paNoError);
    EXPECT_EQ(Pa_GetDeviceCount(), 1);
    EXPECT_EQ(Pa_Terminate(), paNoError);
    expectNotInitialised("after the last Pa_Terminate");
    EXPECT_STREQ(Pa_GetErrorText(paNotInitialized), "PortAudio not initialized");
}

TEST(FakePortAudio, CallbacksRunAtTheirScheduledSimulatedTimes) {
    // The schedule counts from the beginning of Pa_StartStream, not its return: with a 30 ms start
    // and a first call at 10, that call runs inside the start, and 160, 310 and 460 follow. With a
    // limit of 1000 and a period of 400, the call due at 1200 is dropped. A call due exactly when
    // a sleep ends, as at 4000, still runs.
    const struct {
        const char* name;
        int startTakesMs, firstCallbackMs, callbackPeriodMs, callbackUntilMs, completeOnCall;
        std::vector<long long> expectedMs;
    } cases[] = {
        {"paComplete ends the calls", 30, 10, 150, -1, 4, {10, 160, 310, 460}},
        {"calls end at the limit", 0, 0, 400, 1000, 0, {0, 400, 800}},
        {"a late first call", 0, 3900, 50, -1, 0, {3900, 3950, 4000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakepa::StreamBehaviour behaviour;
        behaviour.startTakesMs = c.startTakesMs;
        behaviour.firstCallbackMs = c.firstCallbackMs;
        behaviour.callbackPeriodMs = c.callbackPeriodMs;
        behaviour.callbackUntilMs = c.callbackUntilMs;
        CallbackLog log;
        log.completeOnCall = c.completeOnCall;
        PaStream* stream = StartStream(behaviour, log);
        EXPECT_EQ(fakeclock::ElapsedMs(), c.startTakesMs);
        for (int i = 0; i < 10; ++i) {
            platform::Sleep(400);
        }
        EXPECT_EQ(fakeclock::ElapsedMs(), c.startTakesMs + 4000);

        std::vector<double> expectedDays;
        for (const long long ms : c.expectedMs) {
            expectedDays.push_back(DaysAt(ms));
        }
        EXPECT_EQ(log.days, expectedDays);
        EXPECT_EQ(fakepa::CallbackCount(0), static_cast<int>(c.expectedMs.size()));
        // A stream its callback completed is still not stopped.
        EXPECT_EQ(Pa_IsStreamStopped(stream), 0);
        // A completed stream can be stopped like a running one; the double refuses only one
        // already stopped.
        EXPECT_EQ(Pa_StopStream(stream), paNoError);
        EXPECT_EQ(Pa_IsStreamStopped(stream), 1);
        EXPECT_EQ(Pa_CloseStream(stream), paNoError);
    }
}

TEST(FakePortAudio, CallbacksRunOnAThreadOtherThanTheSleeper) {
    fakepa::StreamBehaviour behaviour;
    behaviour.callbackPeriodMs = 100;
    CallbackLog log;
    PaStream* stream = StartStream(behaviour, log);
    platform::Sleep(250);

    // Fatal on a mismatch, as an empty log would let the loop below pass without checking a
    // thread.
    ASSERT_EQ(log.threads.size(), 3U);
    for (const std::thread::id& thread : log.threads) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    EXPECT_EQ(Pa_CloseStream(stream), paNoError);
}

TEST(FakePortAudio, NullStreamIsABadStreamPointer) {
    fakepa::Install(fakepa::OneHostApi({fakepa::Device{}}));
    ASSERT_EQ(Pa_Initialize(), paNoError);
    EXPECT_EQ(Pa_CloseStream(nullptr), paBadStreamPtr);
    EXPECT_EQ(Pa_StopStream(nullptr), paBadStreamPtr);
    EXPECT_EQ(Pa_AbortStream(nullptr), paBadStreamPtr);
    EXPECT_EQ(Pa_IsStreamStopped(nullptr), paBadStreamPtr);
    // Refused calls are listed too, as each function logs before it looks up the stream.
    EXPECT_EQ(fakepa::Calls(), (std::vector<std::string>{
                                   "Pa_Initialize()", "Pa_CloseStream(null)", "Pa_StopStream(null)",
                                   "Pa_AbortStream(null)", "Pa_IsStreamStopped(null)"}));
}

} // namespace
