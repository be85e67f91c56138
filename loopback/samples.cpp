/*
 * Converts between the analysis's floats and a stream's packed bytes, one sample at a time, with
 * the widths taken from the settings' format table. Going out, an integer passes through Quantised
 * and then Store; coming back, through Load and a scale. Float32 bytes are copied unchanged, and
 * uint8 has its own case because its zero lies at 128.
 */
#include "loopback/samples.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace loopback {
namespace {

std::int32_t Quantised(float value, int bits) {
    const double scale = std::ldexp(1.0, bits - 1);
    // A value that is not finite (NaN, an infinity) is silence: clamping keeps a NaN, and its
    // conversion to an integer is undefined.
    const double scaled =
        std::isfinite(value) ? std::nearbyint(static_cast<double>(value) * scale) : 0.0;
    // The top is one step short of full scale: at 16 bits 1.0 scales to 32768 and clips to 32767,
    // while -1.0 keeps -32768.
    return static_cast<std::int32_t>(std::clamp(scaled, -scale, scale - 1.0));
}

void Store(std::int32_t value, int bytes, unsigned char* out) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int b = 0; b < bytes; ++b) {
        out[b] = static_cast<unsigned char>(bits >> (8 * b));
    }
}

std::int32_t Load(const unsigned char* in, int bytes) {
    std::uint32_t bits = 0;
    for (int b = 0; b < bytes; ++b) {
        bits |= static_cast<std::uint32_t>(in[b]) << (8 * b);
    }
    // Sign-extend from the sample's own width.
    const int shift = 32 - 8 * bytes;
    // With three bytes the shift is 8: FFFFFF hex moves up to FFFFFF00, and the signed shift back
    // gives -1.
    return static_cast<std::int32_t>(bits << shift) >> shift;
}

} // namespace

std::vector<unsigned char> ToFormat(SampleFormat format, const std::vector<float>& samples) {
    const int bytes = BytesPerSample(format);
    std::vector<unsigned char> out(samples.size() * static_cast<std::size_t>(bytes));
    unsigned char* at = out.data();
    for (const float value : samples) {
        switch (format) {
        case SampleFormat::Float32:
            std::memcpy(at, &value, sizeof value);
            break;
        // Silence becomes 128, -1.0 becomes 0 and 1.0 clips to 127 + 128 = 255, so the sum fits
        // one byte.
        case SampleFormat::UInt8:
            *at = static_cast<unsigned char>(Quantised(value, 8) + 128);
            break;
        default:
            Store(Quantised(value, Bits(format)), bytes, at);
            break;
        }
        at += bytes;
    }
    return out;
}

std::vector<float> FromFormat(SampleFormat format, const unsigned char* bytes, std::size_t count) {
    const int size = BytesPerSample(format);
    std::vector<float> out(count);
    const float scale = std::ldexp(1.0f, -(Bits(format) - 1));
    for (std::size_t i = 0; i < count; ++i, bytes += size) {
        switch (format) {
        case SampleFormat::Float32:
            std::memcpy(&out[i], bytes, sizeof(float));
            break;
        case SampleFormat::UInt8:
            out[i] = static_cast<float>(static_cast<int>(*bytes) - 128) * scale;
            break;
        default:
            out[i] = static_cast<float>(Load(bytes, size)) * scale;
            break;
        }
    }
    return out;
}

} // namespace loopback
