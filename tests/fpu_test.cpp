/*
 * Checks which floating-point exceptions trap on the GUI thread and on threads started from it,
 * and what a trapped one turns into: a thrown error in the program's own code inside a
 * FaultReportScope, the default result elsewhere. Small functions raise one kind of exception
 * each, and tables hand them to the tests as function pointers. A fault that goes on with its
 * default result leaves its thread's exceptions masked, so RestoreGuiExceptionMask has to come
 * before the next one is raised. Tests that need traps first ask whether this processor and build
 * have them, and skip with the reason if not.
 */
#include "fpu_capability.h"

#include "platform/fpu.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <memory>
#include <pthread.h>
#include <thread>

namespace {

using platform::kGuiTrapped;

// Every test leaves the main thread as the program runs it.
class Fpu : public ::testing::Test {
protected:
    // GoogleTest runs this after a skipped or failed body too, so a changed mask does not reach
    // the next test.
    void TearDown() override { platform::RestoreGuiExceptionMask(); }
};

double Invalid() {
    // Volatile, here and in the functions below, keeps the compiler from working out the result
    // itself, which would leave no instruction to raise the exception at run time.
    volatile double zero = 0.0;
    return zero / zero;
}

double Overflow() {
    volatile double big = DBL_MAX;
    return big * 2.0;
}

double Underflow() {
    // The square of the smallest normal number lies far below the smallest denormal, so the
    // default result is 0.
    volatile double tiny = DBL_MIN;
    return tiny * tiny;
}

double DenormalOperand() {
    // Four times the smallest denormal is exact; it is the operand that raises the exception, not
    // the result.
    volatile double denormal = DBL_TRUE_MIN;
    return denormal * 4.0;
}

double ZeroDivide() {
    volatile double one = 1.0;
    volatile double zero = 0.0;
    return one / zero;
}

double LibraryOverflow() {
    // e^1000 is far beyond DBL_MAX, and the overflow happens in the maths library's code instead
    // of this program's.
    volatile double large = 1000.0;
    return std::exp(large);
}

TEST_F(Fpu, GuiMaskTrapsAtMostTheFourKindsAndKeepsRoundingAndNoPendingFlag) {
    // Two modes, because a mask that reset rounding to the default would go unnoticed with
    // FE_TONEAREST alone. That one comes last and so stays set.
    for (const int rounding : {FE_UPWARD, FE_TONEAREST}) {
        // Pending flags must not fire once the mask opens.
        std::fenv_t held;
        // Clears the flags and masks the exceptions, so that the next line leaves two flags
        // pending without trapping.
        std::feholdexcept(&held);
        std::feraiseexcept(FE_INVALID | FE_OVERFLOW);
        std::fesetround(rounding);

        platform::SetGuiExceptionMask();

        EXPECT_EQ(platform::TrappedExceptions(), platform::GuiTrappedExceptions());
        // Holds on any processor: fewer kinds may trap, but none outside the four.
        EXPECT_EQ(platform::GuiTrappedExceptions() & ~kGuiTrapped, 0u);
        EXPECT_EQ(std::fegetround(), rounding);
        EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
    }
    if (const auto reason = WhyExceptionsDoNotTrap()) {
        GTEST_SKIP() << *reason;
    }
    EXPECT_EQ(platform::GuiTrappedExceptions(), kGuiTrapped);
}

// Where nothing traps, the four kinds give IEEE's default results, as if they were masked.
TEST_F(Fpu, WithoutTrapsTheGuiMaskGivesDefaultResults) {
    // The reverse of the other tests' condition: this one runs only where they skip.
    if (!WhyExceptionsDoNotTrap()) {
        GTEST_SKIP() << "this processor traps floating-point exceptions";
    }
    platform::RestoreGuiExceptionMask();
    EXPECT_TRUE(std::isnan(Invalid()));
    EXPECT_EQ(Overflow(), HUGE_VAL);
    EXPECT_EQ(Underflow(), 0.0);
    EXPECT_EQ(ZeroDivide(), HUGE_VAL);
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
    if (const auto reason = WhyFaultsAreNotThrown()) {
        GTEST_SKIP() << *reason;
    }
    for (const FaultCase& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        // The second round shows that a thrown fault does not use up the traps: once the mask is
        // restored, the same operation throws again.
        for (int round = 0; round < 2; ++round) {
            platform::FaultReportScope scope;
            try {
                const double result = fault.raise();
                // Reached only if nothing was thrown.
                ADD_FAILURE() << "no fault, result " << result;
            } catch (const platform::FloatingPointFault& error) {
                EXPECT_STREQ(error.what(), fault.message);
            }
            platform::RestoreGuiExceptionMask();
            EXPECT_EQ(platform::TrappedExceptions(), kGuiTrapped);
        }
    }
    // Division by zero is not one of the trapped kinds, so even inside a scope it gives infinity.
    platform::FaultReportScope scope;
    EXPECT_EQ(ZeroDivide(), HUGE_VAL);
}

struct DefaultResultCase {
    const char* name;
    double (*raise)();
    bool inScope;
};

// The last case has a scope and still must not throw, because the faulting instruction belongs to
// a library.
const DefaultResultCase kDefaultResults[] = {
    {"invalid outside a scope", Invalid, false},
    {"overflow outside a scope", Overflow, false},
    {"overflow in libm inside a scope", LibraryOverflow, true},
};

TEST_F(Fpu, FaultOutsideScopeOrInALibraryGoesOnWithTheDefaultResult) {
    if (const auto reason = WhyExceptionsDoNotTrap()) {
        GTEST_SKIP() << *reason;
    }
    for (const DefaultResultCase& fault : kDefaultResults) {
        SCOPED_TRACE(fault.name);
        // The case before left everything masked, and without this the next operation would not
        // trap at all.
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
        EXPECT_EQ(platform::TrappedExceptions(), 0u) << "the fault was not taken";
    }
}

// Whoever starts a thread on the GUI thread, the thread starts with every exception masked: one
// that blocks SIGFPE, as libpulse's and GLib's do, would die of the first trapped exception.
TEST_F(Fpu, ThreadsStartWithEveryExceptionMaskedAndTheCreatorKeepsItsTraps) {
    // Each starter returns the mask its thread saw. `seen` begins with all bits set, so a thread
    // that never ran cannot pass for one with nothing trapped, and it is read only after the join.
    const struct {
        const char* starter;
        unsigned (*startAndJoin)();
    } starters[] = {
        {"std::thread",
         [] {
             unsigned seen = ~0u;
             std::thread([&] { seen = platform::TrappedExceptions(); }).join();
             return seen;
         }},
        {"QThread",
         [] {
             // Qt's join is not instrumented for ThreadSanitizer.
             std::atomic<unsigned> seen{~0u};
             std::unique_ptr<QThread> thread(
                 QThread::create([&] { seen = platform::TrappedExceptions(); }));
             thread->start();
             thread->wait();
             return seen.load();
         }},
        {"pthread_create",
         [] {
             unsigned seen = ~0u;
             pthread_t thread{};
             pthread_create(
                 &thread, nullptr,
                 [](void* out) -> void* {
                     *static_cast<unsigned*>(out) = platform::TrappedExceptions();
                     return nullptr;
                 },
                 &seen);
             pthread_join(thread, nullptr);
             return seen;
         }},
    };
    for (const auto& starter : starters) {
        SCOPED_TRACE(starter.starter);
        platform::RestoreGuiExceptionMask();
        // A thread normally inherits its creator's floating-point environment, so both sides are
        // checked: the new thread traps nothing, and the creator's own traps are back in place
        // afterwards.
        EXPECT_EQ(starter.startAndJoin(), 0u);
        EXPECT_EQ(platform::TrappedExceptions(), platform::GuiTrappedExceptions());
    }
}

// A thread that sets traps itself is not ended by them: it goes on with the default results.
TEST_F(Fpu, AThreadThatSetsTrapsItselfGoesOnWithDefaultResults) {
    double results[3] = {};
    std::thread worker([&] {
        // Needed before each operation: the thread starts with everything masked, and each fault
        // masks everything again.
        platform::RestoreGuiExceptionMask();
        // A scope on another thread reports nothing.
        platform::FaultReportScope scope;
        results[0] = Invalid();
        platform::RestoreGuiExceptionMask();
        results[1] = Overflow();
        platform::RestoreGuiExceptionMask();
        results[2] = Underflow();
    });
    // The results are written by the worker and may be read only once it has ended.
    worker.join();
    EXPECT_TRUE(std::isnan(results[0]));
    EXPECT_EQ(results[1], HUGE_VAL);
    EXPECT_EQ(results[2], 0.0);
}

} // namespace
