/*
 * Converts samples between floating point, where full scale is 1.0, and the byte layouts of
 * PortAudio's sample formats. Encoding clips and rounds a value to an integer step and stores its
 * bytes; decoding loads the step and scales it back. A recording goes through both: the value is
 * encoded, and a fault that applies to the format works on the decoded result, which is then
 * encoded over the same bytes. No state is kept, and the functions that take a sample pointer rely
 * on the caller for SampleBytes(format) bytes behind it.
 */
#include "tests/fakes/samplecodec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace fakepa {
namespace {

// Copied with memcpy because a sample inside a byte buffer need not be aligned for its type.
template <typename Value> Value Load(const unsigned char* sample) {
    Value value;
    std::memcpy(&value, sample, sizeof value);
    return value;
}

template <typename Value> void Store(Value value, unsigned char* sample) {
    std::memcpy(sample, &value, sizeof value);
}

// The signed step of `bits` bits nearest to the value, within the format's range.
std::int64_t Step(double value, int bits) {
    // Clamping would let a NaN through, and rounding one to an integer has no defined result.
    if (std::isnan(value)) {
        return 0;
    }
    // At 16 bits the scale is 32768: 0.5 becomes 16384, -1.0 becomes -32768, and 1.0 is clipped to
    // 32767.
    const double scale = std::ldexp(1.0, bits - 1);
    // Clipped before rounding, so that no value is out of the integer's range.
    return std::llround(std::clamp(value * scale, -scale, scale - 1.0));
}

double Scaled(std::int64_t step, int bits) {
    return std::ldexp(static_cast<double>(step), 1 - bits);
}

void StoreInt24(std::int64_t step, unsigned char* sample) {
    // The unsigned conversion keeps a negative step's two's complement bits, so -1 is stored as FF
    // FF FF.
    const auto bits = static_cast<std::uint32_t>(step);
    sample[0] = static_cast<unsigned char>(bits & 0xFF);
    sample[1] = static_cast<unsigned char>((bits >> 8) & 0xFF);
    sample[2] = static_cast<unsigned char>((bits >> 16) & 0xFF);
}

std::int64_t LoadInt24(const unsigned char* sample) {
    const std::uint32_t bits = sample[0] | (sample[1] << 8) | (sample[2] << 16);
    // Extends the sign from bit 23: 0xFFFFFF becomes 0x7FFFFF, less 0x800000 is -1, while 0x000001
    // comes back as 1.
    return static_cast<std::int64_t>(bits ^ 0x800000u) - 0x800000;
}

std::vector<unsigned char> EncodeAll(PaSampleFormat format, const std::vector<float>& samples,
                                     const ConverterFault* fault) {
    const std::size_t size = SampleBytes(format);
    std::vector<unsigned char> bytes(samples.size() * size);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EncodeRecorded(format, samples[i], fault, bytes.data() + i * size);
    }
    return bytes;
}

} // namespace

std::size_t SampleBytes(PaSampleFormat format) {
    switch (format) {
    case paFloat32:
    case paInt32:
        return 4;
    case paInt24:
        return 3;
    case paInt16:
        return 2;
    case paInt8:
    case paUInt8:
        return 1;
    default:
        return 0;
    }
}

double DecodeSample(PaSampleFormat format, const unsigned char* sample) {
    switch (format) {
    case paFloat32:
        return Load<float>(sample);
    case paInt32:
        return Scaled(Load<std::int32_t>(sample), 32);
    case paInt24:
        return Scaled(LoadInt24(sample), 24);
    case paInt16:
        return Scaled(Load<std::int16_t>(sample), 16);
    case paInt8:
        return Scaled(Load<std::int8_t>(sample), 8);
    case paUInt8:
        return Scaled(static_cast<std::int64_t>(sample[0]) - 128, 8);
    default:
        return 0.0;
    }
}

void EncodeSample(PaSampleFormat format, double value, unsigned char* sample) {
    switch (format) {
    case paFloat32:
        Store(static_cast<float>(value), sample);
        break;
    case paInt32:
        Store(static_cast<std::int32_t>(Step(value, 32)), sample);
        break;
    case paInt24:
        StoreInt24(Step(value, 24), sample);
        break;
    case paInt16:
        Store(static_cast<std::int16_t>(Step(value, 16)), sample);
        break;
    case paInt8:
        Store(static_cast<std::int8_t>(Step(value, 8)), sample);
        break;
    case paUInt8:
        // The step lies in -128 to 127, so the sum fits the byte: silence is stored as 128.
        sample[0] = static_cast<unsigned char>(Step(value, 8) + 128);
        break;
    default:
        break;
    }
}

std::vector<float> Decode(PaSampleFormat format, const std::vector<unsigned char>& bytes) {
    const std::size_t size = SampleBytes(format);
    // Guards the division for formats of size 0. Trailing bytes short of a whole sample are
    // dropped: 7 bytes of paInt16 give 3 samples.
    std::vector<float> samples(size == 0 ? 0 : bytes.size() / size);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(DecodeSample(format, bytes.data() + i * size));
    }
    return samples;
}

std::vector<unsigned char> Encode(PaSampleFormat format, const std::vector<float>& samples) {
    return EncodeAll(format, samples, nullptr);
}

double Faulty(ConverterFault::Kind kind, double value) {
    switch (kind) {
    case ConverterFault::Kind::Scrambled:
        // At 8 bits 0.25 is 0x20; with the top bit flipped it is 0xA0, which reads as -0.75.
        return value >= 0.0 ? value - 1.0 : value + 1.0;
    case ConverterFault::Kind::Silence:
        return 0.0;
    case ConverterFault::Kind::Bits8:
        // Floor, not truncation towards zero, matches clearing the low bits of a two's complement
        // number: 0.3 gives 38/128, -0.3 gives -39/128.
        return std::ldexp(std::floor(std::ldexp(value, 7)), -7);
    case ConverterFault::Kind::Bits12:
        return std::ldexp(std::floor(std::ldexp(value, 11)), -11);
    }
    return value;
}

void EncodeRecorded(PaSampleFormat format, double value, const ConverterFault* fault,
                    unsigned char* sample) {
    // Encoding first means the fault sees a clipped value: 1.5 in paInt16 is 32767/32768 by then,
    // and Scrambled makes it -1/32768, not 0.5.
    EncodeSample(format, value, sample);
    if (fault != nullptr && fault->format == format) {
        // The fault acts on what the converter made, not on the analogue value.
        EncodeSample(format, Faulty(fault->kind, DecodeSample(format, sample)), sample);
    }
}

std::vector<float> Recorded(PaSampleFormat format, const std::vector<float>& samples,
                            const ConverterFault* fault) {
    return Decode(format, EncodeAll(format, samples, fault));
}

} // namespace fakepa
