// The x86-64 implementation keeps the x87 unit and SSE in step.

#include "platform/fpu.h"
#include "platform/fpu_x86_64.h"

#include <gtest/gtest.h>

namespace {

constexpr unsigned kAllMasks = 0x3F;
constexpr unsigned kGuiMasks = 0x04 | 0x20; // zero divide, precision

TEST(FpuX86, GuiMaskMasksExactlyZeroDivideAndPrecisionInBothUnits) {
    platform::SetGuiExceptionMask();
    EXPECT_EQ(platform::ReadX87ControlWord() & kAllMasks, kGuiMasks);
    EXPECT_EQ((platform::ReadMxcsr() >> 7) & kAllMasks, kGuiMasks);
    EXPECT_EQ(platform::ReadMxcsr() & kAllMasks, 0u) << "a pending flag";
}

// Masking cannot finish an integer division; the process must still die rather than spin.
TEST(FpuX86DeathTest, IntegerDivisionByZeroStillEndsTheProcess) {
    volatile int zero = 0;
    EXPECT_DEATH(
        {
            volatile int quotient = 1 / zero;
            (void)quotient;
        },
        "");
}

} // namespace
