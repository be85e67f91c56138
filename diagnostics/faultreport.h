#pragma once

// What every report of a fault that ended a probe does, in the window and in the report mode:
// the GUI thread's floating-point mask back, the output list emptied so that the next probe
// shows its own lines only, and one line on stderr.
void ReportEscapedFault(const char* message);
