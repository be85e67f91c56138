#pragma once

// Tests of floating-point traps decide by what the platform layer can do here, not by the
// architecture's name.

#include "platform/fpu.h"

#include <optional>
#include <string>

// Why an unmasked exception does not fault on this processor, if it does not.
inline std::optional<std::string> WhyExceptionsDoNotTrap() {
    if (platform::GuiTrappedExceptions() != platform::kGuiTrapped) {
        return "this processor does not trap floating-point exceptions: the GUI mask did not "
               "take effect, exceptions give their default results";
    }
    return std::nullopt;
}

// Why a fault in our own code is not thrown as an error report, if it is not.
inline std::optional<std::string> WhyFaultsAreNotThrown() {
    if (!platform::FaultsAreReported()) {
        return "this build cannot throw out of the fault handler (ThreadSanitizer)";
    }
    return WhyExceptionsDoNotTrap();
}
