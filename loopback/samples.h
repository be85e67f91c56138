#pragma once

// Samples in the stream's format and floats (full scale 1.0): pure conversions, so that the
// callback only copies bytes and the analysis only reads floats.

#include "loopback/settings.h"

#include <cstddef>
#include <vector>

namespace loopback {

// Rounded to the nearest step and clipped to the format's range; paInt24 packed, little-endian
// as on every target.
std::vector<unsigned char> ToFormat(SampleFormat format, const std::vector<float>& samples);

// `count` samples; an integer of b bits over 2^(b-1), uint8 around 128.
std::vector<float> FromFormat(SampleFormat format, const unsigned char* bytes, std::size_t count);

} // namespace loopback
