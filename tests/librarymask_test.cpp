// Library calls run with every floating-point exception masked, so that a thread the library
// starts inside one never inherits the GUI thread's traps; the GUI mask is back after each call,
// also after one that faulted.

#include "fakes/fake_portaudio.h"

#include "platform/foreigncall.h"
#include "platform/fpu.h"

#include <gtest/gtest.h>
#include <portaudio.h>

namespace {

unsigned trappedInCall = ~0u;

int RecordingGetVersion() {
    trappedInCall = platform::TrappedExceptions();
    return 1;
}

class LibraryMask : public ::testing::Test {
protected:
    void SetUp() override {
        platform::RestoreGuiExceptionMask();
        trappedInCall = ~0u;
    }
    void TearDown() override {
        portaudiolibrary::Provide(&fakepa::Functions(), fakepa::kName);
        platform::RestoreGuiExceptionMask();
    }
};

TEST_F(LibraryMask, ACallRunsMaskedAndTheGuiMaskIsBackAfterIt) {
    portaudiolibrary::Functions recording = fakepa::Functions();
    recording.Pa_GetVersion = RecordingGetVersion;
    portaudiolibrary::Provide(&recording, fakepa::kName);

    EXPECT_EQ(Pa_GetVersion(), 1);

    EXPECT_EQ(trappedInCall, 0u);
    EXPECT_EQ(platform::TrappedExceptions(), platform::GuiTrappedExceptions());
}

TEST_F(LibraryMask, TheGuiMaskIsBackAfterACallThatFaulted) {
    fakepa::Scenario scenario = fakepa::OneHostApi({});
    scenario.faults.push_back({"Pa_GetVersion", fakepa::Fault::Segv, 1});
    fakepa::Install(scenario);

    EXPECT_THROW(Pa_GetVersion(), platform::LibraryFault);

    EXPECT_EQ(platform::TrappedExceptions(), platform::GuiTrappedExceptions());
}

} // namespace
