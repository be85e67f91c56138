#pragma once

// The x86-64 control registers, for the checks of that implementation.
namespace platform {

unsigned short ReadX87ControlWord();
unsigned int ReadMxcsr();

} // namespace platform
