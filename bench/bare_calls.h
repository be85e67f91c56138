#pragma once

// The library calls of each probe, in the probe's order and taking the same branches on the
// library's answers, without the window, the output log or any text: what the probes cost
// beyond these is their own overhead.

namespace bare {

void InitTerminate();
void ErrorText();
void Version();
void ApiInfo();
void DeviceInfo();
void FormatInfo();
void Streams();

} // namespace bare
