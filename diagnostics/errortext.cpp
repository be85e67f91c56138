/*
 * Lists PortAudio's error texts by walking the codes upwards from the lowest until the library
 * calls one invalid. LoopIndex, shared with the other probes, is the current code.
 */
#include "diagnostics/patests.h"
#include "diagnostics/probesupport.h"
#include "outputlog/outputlog.h"

#include <string>

namespace patests {

namespace {

constexpr std::int32_t FirstErrorCode = -10000;
constexpr std::int32_t LastErrorCode = -9900;

std::string ErrorTextOf(PaError code) {
    return LibraryText(Pa_GetErrorText(code));
}

// Whole-text comparison ignoring the case of the letters A to Z only.
bool IsStopText(const std::string& text) {
    static constexpr char StopText[] = "invalid error code";
    // sizeof counts the closing null character, hence the minus one.
    if (text.size() != sizeof StopText - 1) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c =
            (text[i] >= 'A' && text[i] <= 'Z') ? static_cast<char>(text[i] + 32) : text[i];
        if (c != StopText[i]) {
            return false;
        }
    }
    return true;
}

void WriteErrorRow() {
    WriteLine(std::to_string(LoopIndex) + " " + ErrorTextOf(LoopIndex));
}

} // namespace

void TestErrorText() {
    LastPaError = Pa_Initialize();
    WriteLine("*** Test of Pa_GetErrorText ***\r\npaNoError (0): " + ErrorTextOf(LastPaError) +
              "\r\n" + "\r\n" + "Code      Text" + "\r\n" + "------------------------------------");
    LoopIndex = FirstErrorCode;
    // The loop tests the next code before its row is written, so the row that stops it is left to
    // the call below. If -9970 were the first invalid code, the loop would write -10000 to -9971
    // and the last call -9970.
    do {
        WriteErrorRow();
        ++LoopIndex;
    } while (!IsStopText(ErrorTextOf(LoopIndex)) && LoopIndex != LastErrorCode);
    WriteErrorRow();
    LastPaError = Pa_Terminate();
}

} // namespace patests
