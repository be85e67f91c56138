/*
 * Reports which host API is preferred, what its record says and how its device numbers translate
 * into the library's overall ones. The three steps run in turn from TestApiInfo and pass values
 * through shared variables such as LastPaError, ApiIndex and LoopIndex. Each step opens and closes
 * the library itself, so a record obtained in one step must not be read in the next.
 */
#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "outputlog/outputlog.h"
#include "outputlog/valuetext.h"

#include <string>

namespace patests {

namespace {

void WriteChosenIndex() {
    LastPaError = Pa_Initialize();
    ApiIndex = GetPreferredApiIndex();
    // Zero is a valid index, so only a negative one means that none was found.
    if (ApiIndex < 0) {
        WriteLine(std::string("*** Test of GetPreferredApiIndex ***\r\n") +
                  "No working Audio-API found." + "\r\n");
    } else {
        WriteLine(std::string("*** Test of GetPreferredApiIndex ***\r\n") +
                  "working Audio-API found. No: " + std::to_string(ApiIndex) + "\r\n");
    }
    LastPaError = Pa_Terminate();
}

void WriteHostApiRecord() {
    LastPaError = Pa_Initialize();
    ChooseHostApi();
    if (ApiInfo != nullptr) {
        WriteLine("*** Test of Pa_GetHostApiInfo ***\r\nstructVersion:\t\t" +
                  std::to_string(ApiInfo->structVersion) + "\r\n" + "_type:" + "\t\t\t" +
                  std::to_string(TypeIdOf(*ApiInfo)) + "\r\n" + "name:" + "\t\t\t" +
                  NameText(ApiInfo->name) + "\r\n" + "deviceCount:" + "\t\t" +
                  std::to_string(ApiInfo->deviceCount) + " devices" + "\r\n" +
                  "defaultInputDevice:" + "\t" + std::to_string(ApiInfo->defaultInputDevice) +
                  "\r\n" + "defaultOutputDevice:" + "\t" +
                  std::to_string(ApiInfo->defaultOutputDevice) + "\r\n");
    }
    LastPaError = Pa_Terminate();
}

void WriteDeviceMapping() {
    WriteLine("*** Test of Pa_HostApiDeviceIndexToDeviceIndex ***");
    LastPaError = Pa_Initialize();
    ForEachDevice(ChooseHostApi(), [] {
        // LoopIndex counts within the host API, the answer across all of them: the second API's
        // device 0 may be device 3 overall.
        DeviceIndex = Pa_HostApiDeviceIndexToDeviceIndex(ApiIndex, LoopIndex);
        WriteLine("deviceIndex[" + std::to_string(LoopIndex) + "]: " + std::to_string(DeviceIndex));
        return true;
    });
    LastPaError = Pa_Terminate();
}

} // namespace

void TestApiInfo() {
    WriteChosenIndex();
    WriteHostApiRecord();
    WriteDeviceMapping();
}

} // namespace patests
