// The test double's cable: the sample formats it converts, the converter faults it plays, the
// routing of the channels, and the streams that hear each other through it.

#include "tests/fakes/samplecodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Kind = fakepa::ConverterFault::Kind;

struct FormatCase {
    const char* name;
    PaSampleFormat format;
    std::size_t bytes;
    int bits;
    float value;                     // with bits in more than one byte
    std::vector<unsigned char> held; // the value as the format holds it
};

const FormatCase kFormats[] = {
    {"paInt32", paInt32, 4, 32, 0.5f + 0x1p-23f, {0x00, 0x01, 0x00, 0x40}},
    {"paInt24", paInt24, 3, 24, 0.5f + 0x1p-23f, {0x01, 0x00, 0x40}},
    {"paInt16", paInt16, 2, 16, 0.5f + 0x1p-15f, {0x01, 0x40}},
    {"paInt8", paInt8, 1, 8, 0.5f + 0x1p-7f, {0x41}},
    {"paUInt8", paUInt8, 1, 8, 0.5f + 0x1p-7f, {0xC1}},
};

TEST(FakePortAudioFormats, IntegersRoundToTheNearestStepAndClipAtFullScale) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.name);
        const double step = std::ldexp(1.0, 1 - c.bits);
        ASSERT_EQ(fakepa::SampleBytes(c.format), c.bytes);
        EXPECT_EQ(fakepa::Encode(c.format, {c.value}), c.held);

        const std::vector<float> sent = {0.0f,
                                         0.5f,
                                         -0.5f,
                                         -1.0f,
                                         1.0f,
                                         1.5f,
                                         -1.5f,
                                         static_cast<float>(0.4 * step),
                                         static_cast<float>(0.6 * step),
                                         static_cast<float>(-0.6 * step),
                                         NAN};
        const std::vector<float> expected = {0.0f,
                                             0.5f,
                                             -0.5f,
                                             -1.0f,
                                             static_cast<float>(1.0 - step),
                                             static_cast<float>(1.0 - step),
                                             -1.0f,
                                             0.0f,
                                             static_cast<float>(step),
                                             static_cast<float>(-step),
                                             0.0f};
        const std::vector<unsigned char> bytes = fakepa::Encode(c.format, sent);
        EXPECT_EQ(bytes.size(), sent.size() * c.bytes);
        EXPECT_EQ(fakepa::Decode(c.format, bytes), expected);
    }
}

TEST(FakePortAudioFormats, FloatsPassAsTheyAreAndOtherFormatsAreNotConverted) {
    const std::vector<float> sent = {0.25f, -1.5f, 2.0f};
    EXPECT_EQ(fakepa::SampleBytes(paFloat32), 4u);
    EXPECT_EQ(fakepa::Decode(paFloat32, fakepa::Encode(paFloat32, sent)), sent);
    for (const PaSampleFormat other : {paCustomFormat, paInt16 | paNonInterleaved}) {
        EXPECT_EQ(fakepa::SampleBytes(other), 0u);
        EXPECT_TRUE(fakepa::Encode(other, sent).empty());
    }
}

TEST(FakePortAudioFormats, AFaultyConverterBreaksOnlyItsOwnFormat) {
    const struct {
        const char* name;
        PaSampleFormat recorded;
        fakepa::ConverterFault fault;
        float sent;
        float expected;
    } cases[] = {
        {"scrambled, positive", paInt16, {paInt16, Kind::Scrambled}, 0.25f, -0.75f},
        {"scrambled, negative", paInt16, {paInt16, Kind::Scrambled}, -0.25f, 0.75f},
        {"scrambled, full scale", paInt16, {paInt16, Kind::Scrambled}, -1.0f, 0.0f},
        {"scrambled floats", paFloat32, {paFloat32, Kind::Scrambled}, 0.5f, -0.5f},
        {"scrambled unsigned", paUInt8, {paUInt8, Kind::Scrambled}, 0.5f, -0.5f},
        {"silence", paInt24, {paInt24, Kind::Silence}, 0.3f, 0.0f},
        // A zero byte would read as -1.
        {"unsigned silence", paUInt8, {paUInt8, Kind::Silence}, 0.3f, 0.0f},
        {"8 bits of 16", paInt16, {paInt16, Kind::Bits8}, 0x1234 / 32768.0f, 0x1200 / 32768.0f},
        {"8 bits, rounded down", paInt32, {paInt32, Kind::Bits8}, -0.3f, -39 / 128.0f},
        {"12 bits of 16", paInt16, {paInt16, Kind::Bits12}, 0x1234 / 32768.0f, 0x1230 / 32768.0f},
        {"12 bits of floats", paFloat32, {paFloat32, Kind::Bits12}, 0.3f, 614 / 2048.0f},
        {"another format's fault", paInt32, {paInt16, Kind::Silence}, 0.5f, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fakepa::Recorded(c.recorded, {c.sent}, &c.fault), std::vector<float>{c.expected});
    }
}

} // namespace
