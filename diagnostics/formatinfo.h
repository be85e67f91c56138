#pragma once

// The sample rates and formats that the format test asks about.

#include <portaudio.h>

#include <array>

namespace patests {

inline constexpr std::array<double, 13> SampleRates = {
    8000, 9600, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 192000};

inline constexpr std::array<PaSampleFormat, 8> SampleFormats = {
    paFloat32, paInt32, paInt24, paInt16, paInt8, paUInt8, paCustomFormat, paNonInterleaved};

inline constexpr std::array<const char*, 8> SampleFormatNames = {
    "paFloat32", "paInt32", "paInt24",        "paInt16",
    "paInt8",    "paUInt8", "paCustomFormat", "paNonInterleaved"};

} // namespace patests
