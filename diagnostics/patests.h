#pragma once

// The probe module: module-level state shared by the probes and their entry points.

#include <portaudio.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace patests {

// Result of the last library call that returns an error code.
extern PaError LastPaError;

// Working variables, each set by a probe before it reads it.
extern std::int32_t LoopIndex;
extern PaHostApiIndex ApiIndex;
extern const PaHostApiInfo* ApiInfo;
extern PaDeviceIndex DeviceIndex;
extern const PaDeviceInfo* DeviceInfo;
extern PaStreamParameters* InputParameters;
extern PaStreamParameters* OutputParameters;
extern double SampleRate;
extern std::int32_t InnerLoopIndex;

// Set by the interrupt button, read and cleared by the stream test.
extern std::atomic<bool> StreamTestInterrupted;

// Stream test state shared with the stream callback, which runs on the library's thread.
extern PaStream* Stream;
extern std::atomic<double> StartTime;
extern std::atomic<bool> CallbackReached;

// Start-up of the module: floating-point mask and fault handlers of the GUI thread, the output
// list not yet created, no interruption pending, the locale's decimal separator and character set.
void Initialize();

// Host API choice shared by the probes.
PaHostApiIndex GetPreferredApiIndex();
// The GetPreferredApiIndex button's heading and result, past the output list.
void WritePreferredApiIndex();

// The probes, one per button.
void TestInitTerminate();
void TestErrorText();
void TestVersion();
void TestApiInfo();
void TestDeviceInfo();
void TestFormatInfo();
void TestStreams();

// The probes of the window's buttons, by caption, in the window's order (GetPreferredApiIndex
// as its button shows it).
struct ProbeEntry {
    const char* caption;
    void (*run)();
};
extern const std::array<ProbeEntry, 8> Probes;

int StreamCallback(const void* input, void* output, unsigned long frameCount,
                   const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                   void* userData);

} // namespace patests
