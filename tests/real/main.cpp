#include "audio_server.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // gtest owns the environment; it is set up before the first test runs, so before any test
    // initialises PortAudio.
    ::testing::AddGlobalTestEnvironment(new realaudio::RealAudioEnvironment);
    return RUN_ALL_TESTS();
}
