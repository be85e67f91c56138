#include "platform/fpu.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <thread>

namespace {

constexpr unsigned kAllMasks = 0x3F;
constexpr unsigned kGuiMasks = 0x04 | 0x20; // zero divide, precision

unsigned X87Masks() {
    return platform::ReadX87ControlWord() & kAllMasks;
}

unsigned SseMasks() {
    return (platform::ReadMxcsr() >> 7) & kAllMasks;
}

// Every test leaves the main thread as the program runs it.
class Fpu : public ::testing::Test {
protected:
    void TearDown() override { platform::RestoreGuiExceptionMask(); }
};

double Invalid() {
    volatile double zero = 0.0;
    return zero / zero;
}

double Overflow() {
    volatile double big = DBL_MAX;
    return big * 2.0;
}

double Underflow() {
    volatile double tiny = DBL_MIN;
    return tiny * tiny;
}

double DenormalOperand() {
    volatile double denormal = DBL_TRUE_MIN;
    return denormal * 4.0;
}

double ZeroDivide() {
    volatile double one = 1.0;
    volatile double zero = 0.0;
    return one / zero;
}

double LibraryOverflow() {
    volatile double large = 1000.0;
    return std::exp(large);
}

TEST_F(Fpu, GuiMaskMasksExactlyZeroDivideAndPrecisionAndKeepsRounding) {
    for (const int rounding : {FE_UPWARD, FE_TONEAREST}) {
        // Pending flags must not fire once the mask opens.
        std::fenv_t held;
        std::feholdexcept(&held);
        std::feraiseexcept(FE_INVALID | FE_OVERFLOW);
        std::fesetround(rounding);

        platform::SetGuiExceptionMask();

        EXPECT_EQ(X87Masks(), kGuiMasks);
        EXPECT_EQ(SseMasks(), kGuiMasks);
        EXPECT_EQ(std::fegetround(), rounding);
        EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
    }
}

struct FaultCase {
    const char* name;
    double (*raise)();
    const char* message;
};

const FaultCase kFaults[] = {
    {"invalid", Invalid, "Floating point exception: invalid operation"},
    {"overflow", Overflow, "Floating point exception: overflow"},
    {"underflow", Underflow, "Floating point exception: underflow"},
    {"denormal", DenormalOperand, "Floating point exception: denormal operand"},
};

TEST_F(Fpu, FaultInOwnCodeInsideScopeThrowsAndThrowsAgainAfterRestore) {
    if (!platform::FaultsAreReported())
        GTEST_SKIP() << "faults are not reported in this build (ThreadSanitizer)";
    for (const FaultCase& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        for (int round = 0; round < 2; ++round) {
            platform::FaultReportScope scope;
            try {
                const double result = fault.raise();
                ADD_FAILURE() << "no fault, result " << result;
            } catch (const platform::FloatingPointFault& error) {
                EXPECT_STREQ(error.what(), fault.message);
            }
            platform::RestoreGuiExceptionMask();
            EXPECT_EQ(X87Masks(), kGuiMasks);
            EXPECT_EQ(SseMasks(), kGuiMasks);
        }
    }
    platform::FaultReportScope scope;
    EXPECT_EQ(ZeroDivide(), HUGE_VAL);
}

struct DefaultResultCase {
    const char* name;
    double (*raise)();
    bool inScope;
};

const DefaultResultCase kDefaultResults[] = {
    {"invalid outside a scope", Invalid, false},
    {"overflow outside a scope", Overflow, false},
    {"overflow in libm inside a scope", LibraryOverflow, true},
};

TEST_F(Fpu, FaultOutsideScopeOrInALibraryGoesOnWithTheDefaultResult) {
    for (const DefaultResultCase& fault : kDefaultResults) {
        SCOPED_TRACE(fault.name);
        platform::RestoreGuiExceptionMask();
        double result = 0.0;
        if (fault.inScope) {
            platform::FaultReportScope scope;
            result = fault.raise();
        } else {
            result = fault.raise();
        }
        EXPECT_TRUE(std::isnan(result) || result == HUGE_VAL) << result;
        // Masking everything is how the handler let the instruction finish.
        EXPECT_EQ(SseMasks(), kAllMasks) << "the fault was not taken";
    }
}

TEST_F(Fpu, ThreadStartedLaterInheritsTheMaskAndGoesOnWithDefaultResults) {
    unsigned inherited = 0;
    double results[3] = {};
    std::thread worker([&] {
        inherited = SseMasks();
        // A scope on another thread reports nothing.
        platform::FaultReportScope scope;
        results[0] = Invalid();
        platform::RestoreGuiExceptionMask();
        results[1] = Overflow();
        platform::RestoreGuiExceptionMask();
        results[2] = Underflow();
    });
    worker.join();
    EXPECT_EQ(inherited, kGuiMasks);
    EXPECT_TRUE(std::isnan(results[0]));
    EXPECT_EQ(results[1], HUGE_VAL);
    EXPECT_EQ(results[2], 0.0);
}

// Masking cannot finish an integer division; the process must still die rather than spin.
TEST(FpuDeathTest, IntegerDivisionByZeroStillEndsTheProcess) {
    volatile int zero = 0;
    EXPECT_DEATH(
        {
            volatile int quotient = 1 / zero;
            (void)quotient;
        },
        "");
}

} // namespace
