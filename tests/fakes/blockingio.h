#pragma once

// The host's queues of a blocking stream: frames the program wrote and the device has not played
// yet, frames the device recorded and the program has not read yet.

#include <portaudio.h>

#include <cstddef>
#include <deque>

namespace fakepa {

// Frames of one direction of a blocking stream, taken from and handed to buffers laid out as the
// stream's parameters say: interleaved, or with paNonInterleaved an array of one block per
// channel. Of a format the double does not convert, only the number of frames moves.
class FrameQueue {
public:
    FrameQueue(PaSampleFormat format, int channels, long capacity);

    long Frames() const { return frames_; }
    long Space() const { return frames_ < capacity_ ? capacity_ - frames_ : 0; }
    void Clear();
    // Appends frames first .. first + count - 1 of the buffer.
    void Push(const void* buffer, long first, long count);
    // Moves up to `count` of the oldest frames into the buffer from its frame `first` on; answers
    // how many.
    long Pop(void* buffer, long first, long count);
    // Drops the oldest frames beyond the capacity; answers whether there were any.
    bool Trim();

private:
    unsigned char* Sample(const void* buffer, long frame, int channel) const;

    std::deque<unsigned char> bytes_;
    bool interleaved_;
    std::size_t sampleBytes_;
    int channels_;
    long capacity_;
    long frames_ = 0;
};

} // namespace fakepa
