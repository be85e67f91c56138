#pragma once

// Failures the library reported that no probe line may show: the report mode's exit status
// rests on them.

namespace patests {

// How many calls of Pa_Initialize and Pa_Terminate have failed in this process.
int InitTerminateFailures();

} // namespace patests
