// Checks the test bed itself, straight against PortAudio, so that a failure in the probes'
// real tests can be told apart from a broken audio stack.
#include "audio_server.h"

#include <gtest/gtest.h>
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using realaudio::kPromisedDevices;

// The part of a device that PortAudio reports and kPromisedDevices also states, so both lists can
// be compared as one type. PromisedDevice's clocked is left out because PaDeviceInfo has no such
// field.
struct ListedDevice {
    std::string name;
    int maxInputChannels;
    int maxOutputChannels;
    double defaultSampleRate;

    // Sample rates compare exactly, which is fine here: 48000 and 44100 are whole numbers that a
    // double holds without rounding.
    bool operator==(const ListedDevice&) const = default;
};

// GoogleTest prints the elements through this when the two lists differ.
std::ostream& operator<<(std::ostream& out, const ListedDevice& d) {
    return out << '"' << d.name << "\" in " << d.maxInputChannels << " out " << d.maxOutputChannels
               << " at " << d.defaultSampleRate << " Hz";
}

// Global device indices in the ALSA host API's own order. Call it only while PortAudio is
// initialised. Without an ALSA host API the lookup gives a negative error code and the list is
// empty.
std::vector<PaDeviceIndex> alsaDevices() {
    std::vector<PaDeviceIndex> devices;
    const PaHostApiIndex alsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    if (alsa < 0) {
        return devices;
    }
    for (int i = 0; i < Pa_GetHostApiInfo(alsa)->deviceCount; ++i) {
        devices.push_back(Pa_HostApiDeviceIndexToDeviceIndex(alsa, i));
    }
    return devices;
}

class RealAudioBed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Pa_Initialize(), paNoError);
        initialised_ = true;
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, and Pa_Terminate may only
        // match a Pa_Initialize that succeeded.
        if (initialised_) {
            EXPECT_EQ(Pa_Terminate(), paNoError);
        }
    }

private:
    bool initialised_ = false;
};

TEST(RealAudioBedSession, InitialisesAndTerminatesRepeatedly) {
    // Pa_Terminate frees alsa-lib's configuration; the next Pa_Initialize must load ours again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Pa_Initialize(), paNoError);
        // Not fatal, so a wrong count still reaches Pa_Terminate and the rounds stay balanced.
        EXPECT_EQ(alsaDevices().size(), kPromisedDevices.size());
        EXPECT_EQ(Pa_Terminate(), paNoError);
    }
}

TEST_F(RealAudioBed, DefaultHostApiIsAlsa) {
    const PaHostApiInfo* info = Pa_GetHostApiInfo(Pa_GetDefaultHostApi());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->type, paALSA);
}

TEST_F(RealAudioBed, AlsaListsExactlyThePromisedDevices) {
    std::vector<ListedDevice> listed;
    for (PaDeviceIndex device : alsaDevices()) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        listed.push_back(
            {info->name, info->maxInputChannels, info->maxOutputChannels, info->defaultSampleRate});
    }
    std::vector<ListedDevice> promised;
    for (const auto& d : kPromisedDevices) {
        promised.push_back(
            {std::string(d.name), d.maxInputChannels, d.maxOutputChannels, d.defaultSampleRate});
    }
    // Vector equality covers order and count too: a swapped pair or an extra device fails, not
    // only a wrong field.
    EXPECT_EQ(listed, promised);

    for (PaDeviceIndex device : {Pa_GetDefaultInputDevice(), Pa_GetDefaultOutputDevice()}) {
        ASSERT_NE(device, paNoDevice);
        EXPECT_EQ(Pa_GetDeviceInfo(device)->name, realaudio::kDefaultDeviceName);
    }
}

// Shared between the test and PortAudio's callback thread. start is written before the stream
// starts and only read afterwards; lastCallSeconds is written during the run, hence atomic. Its -1
// means no call yet, which counts as short of 2 s.
struct CallbackClock {
    std::chrono::steady_clock::time_point start;
    std::atomic<double> lastCallSeconds{-1.0};
};

// Stores the time before deciding, so the completing call is the one that leaves a value of at
// least 2.0. With calls about 21.3 ms apart, one at 1.990 s continues and the next, near 2.011 s,
// completes. The samples are not looked at.
int runForTwoSeconds(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* userData) {
    auto* clock = static_cast<CallbackClock*>(userData);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - clock->start;
    clock->lastCallSeconds.store(elapsed.count());
    return elapsed.count() < 2.0 ? paContinue : paComplete;
}

TEST_F(RealAudioBed, JackStreamRunsItsCallbackUntilItCompletes) {
    PaDeviceIndex jack = paNoDevice;
    for (PaDeviceIndex device : alsaDevices()) {
        if (Pa_GetDeviceInfo(device)->name == std::string("jack")) {
            jack = device;
        }
    }
    ASSERT_NE(jack, paNoDevice) << "the ALSA host API lists no \"jack\" device";
    const PaDeviceInfo* info = Pa_GetDeviceInfo(jack);

    PaStreamParameters input{};
    input.device = jack;
    input.channelCount = info->maxInputChannels;
    input.sampleFormat = paInt16;
    input.suggestedLatency = info->defaultHighInputLatency;

    CallbackClock clock;
    PaStream* stream = nullptr;
    ASSERT_EQ(Pa_OpenStream(&stream, &input, nullptr, info->defaultSampleRate, 0, paNoFlag,
                            runForTwoSeconds, &clock),
              paNoError);
    // Taken after opening, so that the time the open took does not use up the two seconds.
    clock.start = std::chrono::steady_clock::now();
    ASSERT_EQ(Pa_StartStream(stream), paNoError);
    // Until the call that completes it; a callback that stops being called early never gets
    // there.
    const auto deadline = clock.start + std::chrono::seconds(10);
    while (clock.lastCallSeconds.load() < 2.0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    EXPECT_GE(clock.lastCallSeconds.load(), 2.0) << "the callback stopped being called early";
    // Completed by its callback but not yet stopped by the caller.
    EXPECT_EQ(Pa_IsStreamStopped(stream), 0);
    EXPECT_EQ(Pa_StopStream(stream), paNoError);
    EXPECT_EQ(Pa_CloseStream(stream), paNoError);
}

} // namespace
