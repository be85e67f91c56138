#include "diagnostics/faultreport.h"

#include "outputlog/outputlog.h"
#include "platform/fpu.h"
#include "platform/signalsafe.h"

void ReportEscapedFault(const char* message) {
    // A fault thrown out of a signal handler leaves everything masked.
    platform::RestoreGuiExceptionMask();
    patests::ClearOutputList();
    platform::WriteErrorLine(message);
}
