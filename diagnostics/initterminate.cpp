/*
 * Opens and closes the library once and writes a line for each result, with the number when a call
 * fails. Both results pass through the shared LastPaError, so afterwards it holds the one from
 * Pa_Terminate.
 */
#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"

#include <string>

namespace patests {

namespace {

const char* const MelodrakeWarning =
    "If You use the portaudio.dll from Melodrake 1.5.2010 22:55:00\r\n"
    "then usually an exception occurs when only calling\r\n"
    " PA_Initialize + PA_Terminate when closing this Application -\r\n"
    " don't worry .. ;-)";

} // namespace

void TestInitTerminate() {
    WriteLine("*** Test of Pa_Initialize and Pa_Terminate ***");
    LastPaError = Pa_Initialize();
    if (LastPaError == paNoError) {
        WriteLine("Pa_Initialize: No error");
    } else {
        WriteLine("Pa_Initialize: Error No " + std::to_string(LastPaError));
    }
    WriteLine(MelodrakeWarning);
    // Reached whatever code Pa_Initialize returned, so the second result is reported after a
    // failed first one too.
    LastPaError = Pa_Terminate();
    if (LastPaError == paNoError) {
        WriteLine("Pa_Terminate:  No error");
    } else {
        WriteLine("Pa_Terminate:  Error No: " + std::to_string(LastPaError));
    }
}

} // namespace patests
