#pragma once

// The faults a broken library build raises, raised for real on the calling thread: shared by the
// PortAudio test double and the stand-in libportaudio.so.2 of the end-to-end tests.

#include <optional>
#include <string_view>

namespace fakepa {

enum class Fault {
    Segv,      // write to address 0x8
    Bus,       // read of a mapped page past the end of its file
    Ill,       // an undefined instruction
    IntDivide, // integer division by zero
    Abort,     // abort(), as a failed assertion ends
    Hang,      // does not return for a while
};

// "segv", "bus", "ill", "fpe", "abort", "hang".
std::optional<Fault> FaultNamed(std::string_view name);
const char* NameOf(Fault fault);

// Raises the fault; only Hang returns, after hangMs milliseconds, or when negative once
// ReleaseHangs is called.
void Raise(Fault fault, int hangMs = 0);
void ReleaseHangs();

} // namespace fakepa
