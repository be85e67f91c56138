/*
 * Writes the library's device count, its default devices and the full record of each device of the
 * chosen host API. The three single-number questions share one helper that takes the query as a
 * function pointer; the records are fetched one by one into the shared DeviceInfo and turned into
 * text from there. Each part opens and closes the library for itself.
 */
#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "outputlog/outputlog.h"
#include "outputlog/valuetext.h"

#include <string>

namespace patests {

namespace {

// The query has to run between Pa_Initialize and Pa_Terminate, as PortAudio has no devices to tell
// of outside them. Negative answers are written as they are: -1 (paNoDevice) where there is no
// default device.
void WriteLibraryAnswer(const char* heading, const char* label, int (*query)()) {
    WriteLine(heading);
    LastPaError = Pa_Initialize();
    WriteLine(label + std::to_string(query()) + "\r\n");
    LastPaError = Pa_Terminate();
}

std::string DeviceText() {
    // Dereferenced unchecked, so this may run only after FetchDeviceInfo has answered true. The
    // text is built while the library is still open, because the record belongs to PortAudio.
    const PaDeviceInfo& info = *DeviceInfo;
    return "deviceInfo of device [" + std::to_string(LoopIndex) + "]:" + "\r\n" +
           "name:" + "\t\t\t" + NameText(info.name) + "\r\n" + "structVersion:" + "\t\t" +
           std::to_string(info.structVersion) + " (should be 2)" + "\r\n" + "hostApi:" + "\t\t\t" +
           std::to_string(info.hostApi) + "\r\n" + "maxInputChannels:" + "\t\t" +
           std::to_string(info.maxInputChannels) + "\r\n" + "maxOutputChannels:" + "\t" +
           std::to_string(info.maxOutputChannels) + "\r\n" + "defaultLowInputLatency:" + "\t" +
           FloatText(info.defaultLowInputLatency) + "\r\n" + "defaultLowOutputLatency:" + "\t" +
           FloatText(info.defaultLowOutputLatency) + "\r\n" + "defaultHighInputLatency:" + "\t" +
           FloatText(info.defaultHighInputLatency) + "\r\n" + "defaultHighOutputLatency:" + "\t" +
           FloatText(info.defaultHighOutputLatency) + "\r\n" + "defaultSampleRate:" + "\t\t" +
           FloatText(info.defaultSampleRate) + "\r\n";
}

void WriteDevicesOfChosenHostApi() {
    WriteLine("*** Test of Pa_GetDeviceInfo ***");
    LastPaError = Pa_Initialize();
    ForEachDevice(ChooseHostApi(), [] {
        if (FetchDeviceInfo()) {
            WriteLine(DeviceText());
        }
        return true;
    });
    LastPaError = Pa_Terminate();
}

} // namespace

void TestDeviceInfo() {
    WriteLibraryAnswer("*** Test of Pa_GetDeviceCount ***",
                       "Pa_GetDeviceCount: ", [] { return static_cast<int>(Pa_GetDeviceCount()); });
    WriteLibraryAnswer("*** Test of Pa_GetDefaultInputDevice ***", "Pa_GetDefaultInputDevice: ",
                       [] { return static_cast<int>(Pa_GetDefaultInputDevice()); });
    WriteLibraryAnswer("*** Test of Pa_GetDefaultOutputDevice", "Pa_GetDefaultOutputDevice: ", [] {
        return static_cast<int>(Pa_GetDefaultOutputDevice());
    });
    WriteDevicesOfChosenHostApi();
}

} // namespace patests
