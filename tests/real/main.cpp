#include "app/application.h"
#include "audio_server.h"
#include "diagnostics/patests.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    // Started as the program starts: the application object, then the probe module.
    TApplication application(argc, argv);
    patests::Initialize();
    // gtest owns the environment; it is set up before the first test runs, so before any test
    // initialises PortAudio.
    if (realaudio::CurrentBed() == realaudio::Bed::Pulse) {
        ::testing::AddGlobalTestEnvironment(new realaudio::PulseAudioEnvironment);
        struct Restarter : ::testing::EmptyTestEventListener {
            void OnTestStart(const ::testing::TestInfo&) override {
                realaudio::PulseAudioEnvironment::RestartIfGone();
            }
        };
        ::testing::UnitTest::GetInstance()->listeners().Append(new Restarter);
    } else {
        ::testing::AddGlobalTestEnvironment(new realaudio::RealAudioEnvironment);
    }
    return RUN_ALL_TESTS();
}
