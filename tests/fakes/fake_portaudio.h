#pragma once

// A scripted stand-in for the PortAudio shared library. Tests describe host APIs, devices and
// answers in a Scenario, install it, run a probe and read back the recorded calls.

#include "diagnostics/portaudiolibrary.h"
#include "tests/fakes/faults.h"
#include "tests/fakes/loopchannel.h"

#include <portaudio.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fakepa {

using FormatAnswer = std::function<PaError(const PaStreamParameters* input,
                                           const PaStreamParameters* output, double sampleRate)>;

struct StreamBehaviour {
    PaError openResult = paNoError;
    // Asked after openResult, with the stream's parameters: a refusal by setting (a rate, a
    // format) as the library gives one. Unset: every setting opens.
    FormatAnswer openAnswer;
    // Pa_OpenStream's answer, after openResult, for a full-duplex stream with this device on
    // either side (the input's asked first), e.g. paBadIODeviceCombination: nothing is opened.
    // paNoError: such a stream opens.
    PaError fullDuplexResult = paNoError;
    bool openLeavesStreamNull = false; // open answers paNoError but hands back no stream
    PaError startResult = paNoError;   // a failing start leaves the stream not running
    // Answers of a stop or abort of a started stream. As in the real library, stopping a stream
    // that is not started answers paStreamIsStopped and starting a started one (also one its
    // callback completed) paStreamIsNotStopped, whatever is set here.
    PaError stopResult = paNoError;
    PaError abortResult = paNoError;
    PaError closeResult = paNoError;
    // Simulated milliseconds that Pa_StartStream itself takes (callbacks run during it).
    int startTakesMs = 0;
    // Callback schedule relative to the start, in simulated milliseconds: calls at
    // firstCallbackMs, firstCallbackMs + callbackPeriodMs, ... while <= callbackUntilMs
    // (negative: no limit). No calls at all when callbackRuns is false; a single call when
    // callbackPeriodMs <= 0. The callback gets buffers of silence (zeros, paUInt8's 128) laid
    // out as the stream parameters ask, framesPerBuffer frames (256 when unspecified) and stream
    // times in simulated seconds since Install.
    bool callbackRuns = true;
    int firstCallbackMs = 0;
    int callbackPeriodMs = 50;
    int callbackUntilMs = -1;
    // A stream opened without a callback is a blocking one. At each time its callback would be
    // due, the double moves a period of frames: it plays what Pa_WriteStream queued, silence
    // where that falls short (an output underflow, though not before the run's first write: the
    // host's buffer starts primed), then records as many frames for Pa_ReadStream, from the
    // cable or silence, dropping the oldest beyond the queue's capacity (an input overflow). A
    // full-duplex blocking stream plays first, so a cable of no latency is heard in the same
    // period. Each queue holds a second of frames at the stream's rate (at least a period) and
    // is emptied at the start. Pa_WriteStream waits while its queue is full, Pa_ReadStream until
    // it has read all its frames: real waits, so a call that must wait for frames to move needs
    // another thread to drive the clock.
    // Both answer, as the real library does: paBadStreamPtr, paNoError for no frames,
    // paBadBufferPtr, paStreamIsStopped when not running, paCanNotReadFromACallbackStream /
    // paCanNotWriteToACallbackStream, paCanNotReadFromAnOutputOnlyStream /
    // paCanNotWriteToAnInputOnlyStream; then paStreamIsStopped when the stream is stopped,
    // aborted or closed while they wait (from any thread), else paInputOverflowed /
    // paOutputUnderflowed once after such an event, else paNoError.
    // Pa_GetStreamReadAvailable / Pa_GetStreamWriteAvailable answer the frames queued / the room
    // left (the same errors for a callback stream or a missing side; 0 for an unknown stream).
    // statusFlags play no part for a blocking stream.

    // What Pa_IsStreamStopped answers; unset: 1 before start and after stop/abort, else 0
    // (a stream completed by its callback is not stopped).
    std::optional<PaError> isStoppedAnswer;
    // Run on the calling (GUI) thread inside Pa_OpenStream / Pa_StartStream, for tests that
    // act in the middle of a probe.
    std::function<void()> onOpen;
    std::function<void()> onStart;
    // Raised on the callback thread instead of the first callback (or transfer).
    std::optional<Fault> callbackFault;
    // A cable from the output to the input of a full-duplex stream whose input is this device:
    // what the callback wrote to the output channels reaches the input channels along the path,
    // mixed as its routing says, frame by frame. Input and output may each be in any format
    // samplecodec.h converts, interleaved; the output is read back as floats at full scale 1.0,
    // the input gets the path's floats rounded and clipped to its format, through the path's
    // converter fault if it breaks that format. Without a cable the input is silence.
    // An input-only stream on this device hears, through the same path, the output of the open
    // stream on device loop->fromDevice (this device when paNoDevice) that started last, callback
    // or blocking, output-only or full-duplex, aligned by simulated time: input frame n of a
    // stream started at tIn hears output frame round((tIn - tOut) * rate) + n - latencyFrames of
    // one started at tOut (rate: the input's). Any number of inputs may hear one output. What an
    // output played is kept from its start until it closes, if at its open some device's cable
    // comes from its device. A full-duplex stream hears its own output, whatever fromDevice says.
    // Frames an output has not played yet (its callback due at the same time may come later) and
    // frames before its start are silence.
    std::optional<LoopPath> loop;
    // Handed to every callback.
    PaStreamCallbackFlags statusFlags = 0;

    // The stream's promises as the library makes them, and the ways it has been seen to break
    // each. A callback's time stamps: its due time as currentTime, the output's DAC time that
    // plus the stream's output latency, the input's ADC time that minus its input latency.
    enum class TimeStamps { Ahead, Zero, Now };
    TimeStamps timeStamps = TimeStamps::Ahead;
    bool streamTimeStuck = false; // Pa_GetStreamTime answers 0
    // Each stream's clock (Pa_GetStreamTime and its time stamps) has an origin of its own, the
    // stream's number in seconds, as JACK's host API counts each stream's time from its open.
    bool clockPerStream = false;
    // How often the finished callback runs as a run ends (a stop or abort of a running stream,
    // or the stream's end after a callback's paComplete or paAbort).
    int finishedCallbacks = 1;
    // A callback's paComplete leaves the stream active for its output latency (playing out);
    // paAbort ends it at once, unless this is set. What a looped input hears of a callback
    // stream's end: a stop and paComplete play out what the callback gave, an abort and paAbort
    // discard the last output latency's worth of it (frames not yet at the converter), unless
    // this is set. A blocking stream's stop plays out its queue, its abort drops it.
    bool abortDrains = false;
    // A stop that drops what was queued, as an abort does.
    bool stopCuts = false;
    // A callback that took longer (in processor time) than its buffer's duration flags the next one
    // paOutputUnderflow (with an output) and paInputOverflow (with an input); a blocking write
    // or read after the host ran dry (full) answers so. Unset: never.
    bool underflowFlags = true;
    // With paPrimeOutputBuffersUsingStreamCallback, Pa_StartStream calls the callback twice with
    // paPrimingOutput before it returns. Unset: the flag is ignored.
    bool primingHonoured = true;
};

// A fault the double raises at a call of a library function, before it does anything else.
struct PlannedFault {
    std::string function; // e.g. "Pa_GetDeviceInfo"
    Fault fault = Fault::Segv;
    int onCall = 1; // the n-th call of the function since Install (from 1); 0: every call
    int hangMs = 0; // for Fault::Hang
};

struct Device {
    bool recordIsNull = false; // Pa_GetDeviceInfo answers NULL
    bool nameIsNull = false;
    std::string name = "Device";
    int structVersion = 2;
    PaHostApiIndex hostApi = 0;
    int maxInputChannels = 0;
    int maxOutputChannels = 2;
    PaTime defaultLowInputLatency = 0.01;
    PaTime defaultLowOutputLatency = 0.01;
    PaTime defaultHighInputLatency = 0.1;
    PaTime defaultHighOutputLatency = 0.1;
    double defaultSampleRate = 44100.0;
    FormatAnswer formatAnswer; // unset: paFormatIsSupported
    StreamBehaviour stream;
};

struct HostApi {
    bool recordIsNull = false; // Pa_GetHostApiInfo answers NULL
    bool nameIsNull = false;
    int structVersion = 1;
    int type = paALSA; // an integer: a newer library's type ids are beyond the header's
    std::string name = "ALSA";
    // Global device indexes of this host API's devices, in host API order. deviceCount is
    // their number unless deviceCountOverride is set.
    std::vector<PaDeviceIndex> devices;
    std::optional<int> deviceCountOverride;
    PaDeviceIndex defaultInputDevice = paNoDevice;
    PaDeviceIndex defaultOutputDevice = paNoDevice;
};

// What Pa_GetLastHostErrorInfo answers; the library's own before any host error was set.
struct HostErrorRecord {
    int hostApiType = -1;
    long code = 0;
    std::string text;
};

struct Scenario {
    std::vector<HostApi> hostApis;
    std::vector<Device> devices; // global device list
    // Pa_GetDefaultHostApi's answer while initialised.
    PaHostApiIndex defaultHostApi = 0;
    PaDeviceIndex defaultInputDevice = paNoDevice;
    PaDeviceIndex defaultOutputDevice = paNoDevice;
    std::optional<int> deviceCountOverride; // Pa_GetDeviceCount's answer while initialised
    // Results of successive Pa_Initialize calls; once used up, initializeResult.
    std::vector<PaError> initializeResults;
    PaError initializeResult = paNoError;
    // Pa_Terminate's answer while initialised (when not initialised: paNotInitialized).
    PaError terminateResult = paNoError;
    // Error texts: unset means the real library's table; a code missing from the map gets
    // unknownErrorText; a mapped std::nullopt makes Pa_GetErrorText answer NULL.
    std::optional<std::map<PaError, std::optional<std::string>>> errorTexts;
    std::string unknownErrorText = "Invalid error code";
    int version = 1246720;
    std::optional<std::string> versionText =
        std::string("PortAudio V19.6.0-devel, revision 396fe4b6699ae929d3a685b3ef8a7e97396139a4");
    std::vector<PlannedFault> faults;
    // Run on the faulting thread just before a planned fault is raised.
    std::function<void()> beforeFault;
    HostErrorRecord hostError;
    // Each final Pa_Terminate leaves a file open (closed again at the next Install).
    bool terminateLeaksFile = false;
};

// The real library's error texts for the codes it knows.
std::map<PaError, std::optional<std::string>> RealErrorTexts();

// A scenario with one ALSA host API (index 0, the default) and the given devices, all of it.
Scenario OneHostApi(std::vector<Device> devices);

// One device, "ghost", whose Pa_OpenStream writes `line` and a newline to stderr, as alsa-lib
// does, then answers `openResult`; the host error is ALSA's -2 (No such file or directory).
Scenario TalkingGhost(PaError openResult, const std::string& line = "ALSA lib: no such port");

// What the library boundary names the double by in its reports.
inline constexpr const char* kName = "the test double";

// The double's library functions, as the library boundary takes them.
const portaudiolibrary::Functions& Functions();

// Makes the double the library behind the boundary, replaces the scenario, forgets recorded
// calls, resets the initialisation state and the simulated clock. Call with no stream open.
void Install(Scenario scenario);
Scenario& Current();

// Every Pa_* call since Install or ClearCalls, as "Name(arg,arg)" with integer arguments in
// decimal, doubles by std::to_string-free shortest form, pointers as "null" or "ptr", e.g.
// "Pa_Initialize()", "Pa_HostApiDeviceIndexToDeviceIndex(0,2)", "Pa_GetErrorText(-9999)",
// "Pa_IsFormatSupported(in:3/2/8,out:null,48000)" (device/channels/format).
std::vector<std::string> Calls();
// Only the function names of Calls().
std::vector<std::string> CallNames();
void ClearCalls();

// Number of callback invocations of the stream of the given global device (all runs); a
// blocking stream's periods count as invocations.
int CallbackCount(PaDeviceIndex device);
// Whether the library is initialised now.
bool IsInitialized();
// Number of streams opened and not yet closed. The final Pa_Terminate silences streams left
// open but, unlike the real library, does not close them, so that a missing close shows here.
int OpenStreamCount();

} // namespace fakepa

// Simulated clock that replaces platform::Now/Sleep in unit tests. Time starts at
// kSimulatedStart days on Install and moves only through platform::Sleep and simulated
// start delays; stream callbacks run on the double's own thread at their scheduled times
// (those due exactly at the end of a sleep included). Only one thread may drive the clock;
// platform::Sleep inside a callback returns at once.
namespace fakeclock {
inline constexpr double kSimulatedStart = 46000.0;
void Reset(double startDays = kSimulatedStart);
double NowDays();
// Simulated milliseconds since Reset.
long long ElapsedMs();
} // namespace fakeclock
