/*
 * Holds the list of PortAudio functions as a macro that takes another macro, so that code for each
 * function is generated from one place. A user defines a macro with four parameters and passes it
 * in as X; it is then expanded once per entry. The library boundary does this twice: BOUNDARY_CALL
 * defines the function that looks up and calls the library's own, and PADIAG_EXPORTS compares a
 * name with each entry for Exports. Both also use the entry's name as a member of
 * portaudiolibrary::Functions, so an entry here needs a member of the same name there.
 */
#pragma once

// Every PortAudio function the program calls, once: X(result, name, parameters, arguments).
// PaAlsa_EnableRealtimeScheduling is ALSA's alone (pa_linux_alsa.h) and not in every build: ask
// portaudiolibrary::Exports before calling it.
// The build links with --wrap=NAME for each name listed here (CMakeLists.txt reads this file), so
// that every call of NAME goes through the library boundary (libraryboundary.cpp). Keep one
// entry per line start, "    X(type, Pa_Name,".

#include <portaudio.h>

// Parameters and arguments stand in their own parentheses so that their commas do not split them
// into more macro arguments. The arguments must repeat the parameter names in order: Pa_StopStream
// with (PaStream * stream) and (stream) becomes a function whose body calls function(stream). The
// name is also turned into the string used for symbol lookup, so it must be the exported one. The
// result type steers failure detection in the boundary: negative integers count as failures except
// from the two default-device calls, null counts only for four record functions named there, and
// floating-point results never count. Each line but the last needs its backslash.
#define PORTAUDIO_FUNCTIONS(X)                                                                     \
    X(PaError, Pa_Initialize, (void), ())                                                          \
    X(PaError, Pa_Terminate, (void), ())                                                           \
    X(const char*, Pa_GetErrorText, (PaError code), (code))                                        \
    X(int, Pa_GetVersion, (void), ())                                                              \
    X(const char*, Pa_GetVersionText, (void), ())                                                  \
    X(PaHostApiIndex, Pa_GetHostApiCount, (void), ())                                              \
    X(PaHostApiIndex, Pa_GetDefaultHostApi, (void), ())                                            \
    X(PaHostApiIndex, Pa_HostApiTypeIdToHostApiIndex, (PaHostApiTypeId type), (type))              \
    X(const PaHostApiInfo*, Pa_GetHostApiInfo, (PaHostApiIndex api), (api))                        \
    X(PaDeviceIndex, Pa_HostApiDeviceIndexToDeviceIndex, (PaHostApiIndex api, int index),          \
      (api, index))                                                                                \
    X(PaDeviceIndex, Pa_GetDeviceCount, (void), ())                                                \
    X(PaDeviceIndex, Pa_GetDefaultInputDevice, (void), ())                                         \
    X(PaDeviceIndex, Pa_GetDefaultOutputDevice, (void), ())                                        \
    X(const PaDeviceInfo*, Pa_GetDeviceInfo, (PaDeviceIndex device), (device))                     \
    X(PaError, Pa_IsFormatSupported,                                                               \
      (const PaStreamParameters* in, const PaStreamParameters* out, double rate), (in, out, rate)) \
    X(PaError, Pa_OpenStream,                                                                      \
      (PaStream * *stream, const PaStreamParameters* in, const PaStreamParameters* out,            \
       double rate, unsigned long frames, PaStreamFlags flags, PaStreamCallback* callback,         \
       void* userData),                                                                            \
      (stream, in, out, rate, frames, flags, callback, userData))                                  \
    X(PaError, Pa_StartStream, (PaStream * stream), (stream))                                      \
    X(const PaStreamInfo*, Pa_GetStreamInfo, (PaStream * stream), (stream))                        \
    X(PaError, Pa_StopStream, (PaStream * stream), (stream))                                       \
    X(PaError, Pa_AbortStream, (PaStream * stream), (stream))                                      \
    X(PaError, Pa_CloseStream, (PaStream * stream), (stream))                                      \
    X(PaError, Pa_IsStreamStopped, (PaStream * stream), (stream))                                  \
    X(PaError, Pa_ReadStream, (PaStream * stream, void* buffer, unsigned long frames),             \
      (stream, buffer, frames))                                                                    \
    X(PaError, Pa_WriteStream, (PaStream * stream, const void* buffer, unsigned long frames),      \
      (stream, buffer, frames))                                                                    \
    X(signed long, Pa_GetStreamReadAvailable, (PaStream * stream), (stream))                       \
    X(signed long, Pa_GetStreamWriteAvailable, (PaStream * stream), (stream))                      \
    X(PaError, Pa_IsStreamActive, (PaStream * stream), (stream))                                   \
    X(PaTime, Pa_GetStreamTime, (PaStream * stream), (stream))                                     \
    X(double, Pa_GetStreamCpuLoad, (PaStream * stream), (stream))                                  \
    X(PaError, Pa_SetStreamFinishedCallback,                                                       \
      (PaStream * stream, PaStreamFinishedCallback * callback), (stream, callback))                \
    X(const PaHostErrorInfo*, Pa_GetLastHostErrorInfo, (void), ())                                 \
    X(void, PaAlsa_EnableRealtimeScheduling, (PaStream * stream, int enable), (stream, enable))
