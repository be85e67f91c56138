/*
 * Takes the devices of the chosen host API in turn, opens, starts, stops and closes a stream on
 * each, and logs the outcomes. RunStream stamps StartTime, StreamCallback on the library's thread
 * raises CallbackReached once two seconds have passed, and DeviceWorks reads that flag after the
 * wait; both variables are atomic because two threads use them. An interruption is looked for
 * between devices, so the device in progress is finished first.
 */
#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "outputlog/outputlog.h"
#include "outputlog/valuetext.h"
#include "platform/clock.h"

#include <QCoreApplication>

#include <string>

namespace patests {

namespace {

constexpr int WaitSteps = 10;
constexpr int WaitStepMilliseconds = 400;

void ProcessMessages() {
    QCoreApplication::processEvents();
}

void WriteResultLine(const char* label, bool success) {
    WriteLine(std::string(label) + (success ? std::string("success") : LastErrorText()));
}

bool OpenStream() {
    LastPaError = Pa_OpenStream(&Stream, InputParameters, OutputParameters, SampleRate,
                                paFramesPerBufferUnspecified, paNoFlag, &StreamCallback, nullptr);
    // On failure Stream is set to null below, so that no stale handle reaches the close call in
    // TestDeviceStream.
    const bool opened = LastPaError == paNoError && Stream != nullptr;
    WriteResultLine("Pa_OpenStream:\t", opened);
    if (!opened) {
        Stream = nullptr;
    }
    return opened;
}

// A stream whose callback returned paComplete is inactive but does not count as stopped until
// Pa_StopStream, so 0 is the expected answer here. A negative error code counts as not working.
bool DeviceWorks() {
    return CallbackReached.load() && Pa_IsStreamStopped(Stream) == 0;
}

// Starts the open stream, waits about four seconds and stops it when its callback was still
// being called after two seconds, else aborts it.
void RunStream() {
    // Stamped before the start, because the callback may run before Pa_StartStream returns and
    // measures its elapsed time from this value.
    StartTime.store(platform::Now());
    LastPaError = Pa_StartStream(Stream);
    WriteResultLine("Pa_StartStream:\t", LastPaError == paNoError);
    CallbackReached.store(false);
    // 10 steps of 400 ms make 4 seconds, twice what the callback needs, with the window's events
    // handled after each step.
    for (int step = 0; step < WaitSteps; ++step) {
        platform::Sleep(WaitStepMilliseconds);
        ProcessMessages();
    }
    if (DeviceWorks()) {
        WriteLine(std::string("Wait for callback\t") + "Success: Device works");
        LastPaError = Pa_StopStream(Stream);
        WriteResultLine("Pa_StopStream:\t", LastPaError == paNoError);
    } else {
        WriteLine(std::string("Wait for callback\t") + "Error: Non working device");
        LastPaError = Pa_AbortStream(Stream);
        WriteResultLine("Pa_AbortStream:\t", LastPaError == paNoError);
    }
}

void TestDeviceStream() {
    WriteLine("Device[" + std::to_string(LoopIndex) + "] = " + "\t" + NameText(DeviceInfo->name) +
              ":");
    ObtainParameterBlock(DeviceInfo->defaultHighInputLatency, DeviceInfo->defaultLowOutputLatency);
    SampleRate = DeviceInfo->defaultSampleRate;
    ProcessMessages();
    const bool opened = OpenStream();
    ProcessMessages();
    if (opened) {
        RunStream();
    }
    ProcessMessages();
    // Reached after a failed open too; Stream is null then, and the line logged is the library's
    // error text for that.
    LastPaError = Pa_CloseStream(Stream);
    WriteResultLine("Pa_CloseStream:\t", LastPaError == paNoError);
    Stream = nullptr;
    ReleaseParameterBlock();
    WriteLine("\r\n");
}

void EndRun() {
    LastPaError = Pa_Terminate();
    StreamTestInterrupted = false;
}

} // namespace

int StreamCallback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void*) {
    // Now() counts in days, so the difference is scaled by 24 * 3600: 0.000025 days are 2.16
    // seconds, which is past the limit.
    const double elapsedSeconds = (platform::Now() - StartTime.load()) * 24 * 3600;
    if (elapsedSeconds >= 2.0) {
        CallbackReached.store(true);
        return paComplete;
    }
    return paContinue;
}

void TestStreams() {
    WriteLine("*** Test of Pa_OpenStream and Pa_CloseStream ***");
    LastPaError = Pa_Initialize();
    bool interrupted = false;
    // The device count is asked for after Pa_Initialize, as the library has no host API record
    // before it; after a failed start the count is 0 and the loop is skipped.
    ForEachDevice(ChooseHostApi(), [&interrupted] {
        if (StreamTestInterrupted) {
            WriteToMemo("*** Test interrupted ***");
            interrupted = true;
            return false;
        }
        ProcessMessages();
        if (FetchDeviceInfo()) {
            TestDeviceStream();
        }
        return true;
    });
    EndRun();
    if (!interrupted) {
        WriteLine("*** Test executed ***");
    }
}

} // namespace patests
