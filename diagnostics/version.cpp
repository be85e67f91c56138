/*
 * Logs PortAudio's version number and text; neither call depends on Pa_Initialize having
 * succeeded, so its result is kept in LastPaError without being tested, until Pa_Terminate's
 * replaces it.
 */
#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "outputlog/outputlog.h"

#include <string>

namespace patests {

void TestVersion() {
    WriteLine("*** Test of Pa_GetVersion and Pa_GetVersionText ***");
    LastPaError = Pa_Initialize();
    const int version = Pa_GetVersion();
    const std::string versionText = LibraryText(Pa_GetVersionText());
    WriteLine("Pa_GetVersion:     " + std::to_string(version) + "\r\n" +
              "Pa_GetVersionText: " + versionText);
    LastPaError = Pa_Terminate();
}

} // namespace patests
