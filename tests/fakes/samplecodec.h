#pragma once

// Samples in the library's formats: what a converter makes of floats and what it hands back,
// for the double's streams and for tests that want a recording's samples as a format holds them.

#include <portaudio.h>

#include <cstddef>
#include <vector>

namespace fakepa {

// A recording converter that gets its format wrong.
struct ConverterFault {
    enum class Kind {
        Scrambled, // signed and unsigned mixed up: the sample's top bit flipped
        Silence,   // zeros whatever comes in (paUInt8's zero is 128)
        Bits8,     // the sample truncated to its top 8 bits
        Bits12,    // the sample truncated to its top 12 bits
    };
    PaSampleFormat format = paInt16; // the recording format it breaks
    Kind kind = Kind::Scrambled;
};

// Bytes of one sample of the formats the double converts (paFloat32, paInt32, paInt24 packed in
// 3 bytes, paInt16, paInt8, paUInt8); 0 for any other, paNonInterleaved included.
std::size_t SampleBytes(PaSampleFormat format);

// Full scale is 1.0: an integer of b bits reads as v / 2^(b-1), paUInt8 as (v - 128) / 128.
// paInt24 is little-endian, the others in the machine's order.
double DecodeSample(PaSampleFormat format, const unsigned char* sample);
// Rounded to the nearest step and clipped to the format's range (NaN to 0); paFloat32 takes the
// value as it is.
void EncodeSample(PaSampleFormat format, double value, unsigned char* sample);

// The same on arrays of interleaved samples.
std::vector<float> Decode(PaSampleFormat format, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> Encode(PaSampleFormat format, const std::vector<float>& samples);

// What a faulty converter makes of a sample at full scale 1.0: Scrambled maps x to x - 1 for
// x >= 0 and to x + 1 below, Silence to 0, Bits8 and Bits12 round down to steps of 2^-7 and 2^-11.
double Faulty(ConverterFault::Kind kind, double value);

// One recorded sample: the value on the format's steps, then the fault if it breaks this format.
void EncodeRecorded(PaSampleFormat format, double value, const ConverterFault* fault,
                    unsigned char* sample);
// The samples as a recording in `format` reads back, through a faulty converter if given.
std::vector<float> Recorded(PaSampleFormat format, const std::vector<float>& samples,
                            const ConverterFault* fault = nullptr);

} // namespace fakepa
