/*
 * Defines the state the probes share, the table that ties each probe's name to its function, and
 * the setup to run before them. The probes take no arguments and leave their results in these
 * globals, so a later probe can overwrite an earlier one's values.
 */
#include "diagnostics/patests.h"

#include "outputlog/outputlog.h"
#include "platform/faults.h"
#include "platform/fpu.h"
#include "platform/locale.h"
#include "platform/probelines.h"

namespace patests {

PaError LastPaError = paNoError;
std::int32_t LoopIndex = 0;
PaHostApiIndex ApiIndex = 0;
const PaHostApiInfo* ApiInfo = nullptr;
PaDeviceIndex DeviceIndex = 0;
const PaDeviceInfo* DeviceInfo = nullptr;
PaStreamParameters* InputParameters = nullptr;
PaStreamParameters* OutputParameters = nullptr;
double SampleRate = 0.0;
std::int32_t InnerLoopIndex = 0;
// The atomic ones among these globals can be read and written from different threads without a
// lock; the plain ones cannot.
std::atomic<bool> StreamTestInterrupted{false};
PaStream* Stream = nullptr;
std::atomic<double> StartTime{0.0};
std::atomic<bool> CallbackReached{false};

const std::array<ProbeEntry, 8> Probes = {{
    {"GetPreferredApiIndex", &WritePreferredApiIndex},
    {"TestInitTerminate", &TestInitTerminate},
    {"TestErrorText", &TestErrorText},
    {"TestVersion", &TestVersion},
    {"TestApiInfo", &TestApiInfo},
    {"TestDeviceInfo", &TestDeviceInfo},
    {"TestFormatInfo", &TestFormatInfo},
    {"TestStreams", &TestStreams},
}};

void Initialize() {
    platform::SetGuiExceptionMask();
    platform::InstallFaultHandlers();
    OutputList.reset();
    platform::ForgetProbeLines();
    // Clears an interruption left by an earlier run. The other globals defined above are not reset
    // here.
    StreamTestInterrupted = false;
    platform::ReadLocaleSettings();
}

} // namespace patests
