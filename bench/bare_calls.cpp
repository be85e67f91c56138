/*
 * Runs sequences of PortAudio calls and folds their answers into a volatile sink instead of
 * showing them. Each public function makes one or more rounds that begin with Pa_Initialize and
 * end with Pa_Terminate. The rounds that visit devices first choose a host API, then count through
 * its devices and translate each index into PortAudio's global device index. Streams also plays or
 * records on each device, and there RunStream and the audio callback share two atomics, because
 * the callback runs outside the calling thread.
 */
#include "bench/bare_calls.h"

#include "diagnostics/formatinfo.h"
#include "platform/clock.h"

#include <portaudio.h>

#include <atomic>
#include <cstring>
#include <strings.h>

namespace bare {
namespace {

// Set just before a stream starts; the callback measures its running time from it.
std::atomic<double> streamStart{0.0};
std::atomic<bool> callbackReached{false};

// Answers are consumed, not formatted; the sink keeps the calls' results alive.
volatile long sink = 0;

// Reading the first character makes the text itself used, not just its pointer; a null text adds
// 0.
void Consume(const char* text) {
    sink = sink + (text != nullptr ? static_cast<long>(text[0]) : 0);
}

void Consume(long value) {
    sink = sink + value;
}

void ConsumeError(PaError error) {
    Consume(Pa_GetErrorText(error));
}

// Takes DirectSound only when the library offers it with at least one device, otherwise the
// default host API. A negative index stands for an error or an absent API. It must be called
// between Pa_Initialize and Pa_Terminate.
PaHostApiIndex PreferredApi() {
    const PaHostApiIndex index = Pa_HostApiTypeIdToHostApiIndex(paDirectSound);
    if (index >= 0) {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(index);
        if (info != nullptr && info->deviceCount > 0) {
            return index;
        }
    }
    return Pa_GetDefaultHostApi();
}

// Hands the chosen API back through `api`, and returns 0 when there is no information on it, so
// that the callers' device loops do not run.
int ChosenApiDeviceCount(PaHostApiIndex& api) {
    api = PreferredApi();
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    return info != nullptr ? info->deviceCount : 0;
}

const PaDeviceInfo* DeviceOf(PaHostApiIndex api, int index, PaDeviceIndex& device) {
    device = Pa_HostApiDeviceIndexToDeviceIndex(api, index);
    return Pa_GetDeviceInfo(device);
}

// The one parameter block of a device: input when it has input channels, else output.
struct Parameters {
    // `input` or `output` points at this member, so a change to the block reaches the next call
    // without further work. A copy of the object would still point into the original.
    PaStreamParameters block{};
    PaStreamParameters* input = nullptr;
    PaStreamParameters* output = nullptr;

    Parameters(PaDeviceIndex device, const PaDeviceInfo& info, PaTime inputLatency,
               PaTime outputLatency) {
        // A device with 2 input and 8 output channels is used for input alone, with 2 channels.
        const bool isInput = info.maxInputChannels > 0;
        block.device = device;
        block.channelCount = isInput ? info.maxInputChannels : info.maxOutputChannels;
        block.sampleFormat = paInt16;
        block.suggestedLatency = isInput ? inputLatency : outputLatency;
        block.hostApiSpecificStreamInfo = nullptr;
        (isInput ? input : output) = &block;
    }
};

void AskFormat(const Parameters& parameters, double rate) {
    const PaError answer = Pa_IsFormatSupported(parameters.input, parameters.output, rate);
    if (answer != paFormatIsSupported) {
        ConsumeError(answer);
    }
}

bool IsStopText(const char* text) {
    return text != nullptr && strcasecmp(text, "invalid error code") == 0;
}

int Callback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags, void*) {
    // The clock counts in days, so the factor 24 * 3600 turns the difference into seconds. After
    // two seconds paComplete ends the callbacks.
    if ((platform::Now() - streamStart.load()) * 24 * 3600 >= 2.0) {
        callbackReached.store(true);
        return paComplete;
    }
    return paContinue;
}

void RunStream(PaStream* stream) {
    streamStart.store(platform::Now());
    PaError result = Pa_StartStream(stream);
    if (result != paNoError) {
        ConsumeError(result);
    }
    callbackReached.store(false);
    // The wait has a fixed length and does not end early when the callback completes.
    for (int step = 0; step < 10; ++step) {
        platform::Sleep(400);
    }
    // A stream whose callback returned paComplete is inactive, but PortAudio does not count it as
    // stopped until it is told to stop, so it takes the normal stop. One that never got that far,
    // for instance because it failed to start, is aborted.
    if (callbackReached.load() && Pa_IsStreamStopped(stream) == 0) {
        result = Pa_StopStream(stream);
    } else {
        result = Pa_AbortStream(stream);
    }
    if (result != paNoError) {
        ConsumeError(result);
    }
}

} // namespace

void InitTerminate() {
    Consume(Pa_Initialize());
    Consume(Pa_Terminate());
}

void ErrorText() {
    ConsumeError(Pa_Initialize());
    // Walks upward from -10000 until a code has the text for unknown codes, or until -9900 at the
    // latest. The loop body runs before the test, so the first code is asked in any case, and the
    // code that ends the walk is consumed after the loop.
    int code = -10000;
    do {
        Consume(Pa_GetErrorText(code));
        ++code;
    } while (!IsStopText(Pa_GetErrorText(code)) && code != -9900);
    Consume(Pa_GetErrorText(code));
    Consume(Pa_Terminate());
}

void Version() {
    Consume(Pa_Initialize());
    Consume(Pa_GetVersion());
    Consume(Pa_GetVersionText());
    Consume(Pa_Terminate());
}

void ApiInfo() {
    Consume(Pa_Initialize());
    Consume(PreferredApi());
    Consume(Pa_Terminate());

    PaHostApiIndex api = 0;
    Consume(Pa_Initialize());
    Consume(ChosenApiDeviceCount(api));
    Consume(Pa_Terminate());

    Consume(Pa_Initialize());
    // The API is chosen anew in each round, so no index is carried over from before a
    // Pa_Terminate.
    const int count = ChosenApiDeviceCount(api);
    for (int i = 0; i < count; ++i) {
        Consume(Pa_HostApiDeviceIndexToDeviceIndex(api, i));
    }
    Consume(Pa_Terminate());
}

void DeviceInfo() {
    // The three queries share one signature, so one loop can give each a round of its own.
    for (PaDeviceIndex (*query)() :
         {&Pa_GetDeviceCount, &Pa_GetDefaultInputDevice, &Pa_GetDefaultOutputDevice}) {
        Consume(Pa_Initialize());
        Consume(query());
        Consume(Pa_Terminate());
    }
    PaHostApiIndex api = 0;
    Consume(Pa_Initialize());
    const int count = ChosenApiDeviceCount(api);
    for (int i = 0; i < count; ++i) {
        PaDeviceIndex device = paNoDevice;
        const PaDeviceInfo* info = DeviceOf(api, i, device);
        Consume(info != nullptr ? info->maxOutputChannels : 0);
    }
    Consume(Pa_Terminate());
}

void FormatInfo() {
    PaHostApiIndex api = 0;
    Consume(Pa_Initialize());
    const int count = ChosenApiDeviceCount(api);
    for (int i = 0; i < count; ++i) {
        PaDeviceIndex device = paNoDevice;
        const PaDeviceInfo* info = DeviceOf(api, i, device);
        if (info == nullptr) {
            continue;
        }
        // The latencies can be zero because Pa_IsFormatSupported ignores them.
        Parameters parameters(device, *info, 0.0, 0.0);
        AskFormat(parameters, info->defaultSampleRate);
        for (const double rate : patests::SampleRates) {
            AskFormat(parameters, rate);
        }
        // Formats are tried at the last rate only, so the number of questions is the sum of rates
        // and formats, not their product. The changed format does not reach the next device, whose
        // block is built afresh with paInt16.
        for (const PaSampleFormat format : patests::SampleFormats) {
            parameters.block.sampleFormat = format;
            AskFormat(parameters, patests::SampleRates.back());
        }
    }
    Consume(Pa_Terminate());
}

void Streams() {
    PaHostApiIndex api = 0;
    Consume(Pa_Initialize());
    const int count = ChosenApiDeviceCount(api);
    for (int i = 0; i < count; ++i) {
        PaDeviceIndex device = paNoDevice;
        const PaDeviceInfo* info = DeviceOf(api, i, device);
        if (info == nullptr) {
            continue;
        }
        Parameters parameters(device, *info, info->defaultHighInputLatency,
                              info->defaultLowOutputLatency);
        PaStream* stream = nullptr;
        const PaError opened =
            Pa_OpenStream(&stream, parameters.input, parameters.output, info->defaultSampleRate,
                          paFramesPerBufferUnspecified, paNoFlag, &Callback, nullptr);
        if (opened == paNoError && stream != nullptr) {
            RunStream(stream);
        } else {
            ConsumeError(opened);
            stream = nullptr;
        }
        // The close runs after a failed open too, then on a null stream, and an error it answers
        // with is consumed like the others.
        const PaError closed = Pa_CloseStream(stream);
        if (closed != paNoError) {
            ConsumeError(closed);
        }
    }
    Consume(Pa_Terminate());
}

} // namespace bare
