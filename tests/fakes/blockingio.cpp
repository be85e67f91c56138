/*
 * Keeps a blocking stream's frames as one byte queue, oldest first, beside a separate frame count.
 * Push and Pop convert between the caller's buffer layout and the queue through Sample, and Trim
 * enforces the capacity. There is no locking here, so callers serialise access.
 */
#include "tests/fakes/blockingio.h"

#include "tests/fakes/samplecodec.h"

#include <algorithm>

namespace fakepa {

FrameQueue::FrameQueue(PaSampleFormat format, int channels, long capacity)
    : interleaved_((format & paNonInterleaved) == 0),
      sampleBytes_(SampleBytes(format & ~paNonInterleaved)), channels_(std::max(channels, 0)),
      capacity_(capacity) {}

// With 2 interleaved channels of 4 bytes, frame 3 of channel 1 lies at byte (3 * 2 + 1) * 4 = 28;
// non-interleaved, at byte 12 of block 1.
unsigned char* FrameQueue::Sample(const void* buffer, long frame, int channel) const {
    const auto at = static_cast<std::size_t>(frame);
    if (interleaved_) {
        // The library writes into what the program hands it, whatever its constness.
        auto* samples = static_cast<unsigned char*>(const_cast<void*>(buffer));
        return samples +
               (at * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(channel)) *
                   sampleBytes_;
    }
    auto* const* blocks = static_cast<unsigned char* const*>(buffer);
    return blocks[channel] + at * sampleBytes_;
}

void FrameQueue::Clear() {
    bytes_.clear();
    frames_ = 0;
}

// Does not check the capacity: a caller stays within Space() or calls Trim afterwards.
void FrameQueue::Push(const void* buffer, long first, long count) {
    frames_ += count;
    if (sampleBytes_ == 0) {
        return;
    }
    for (long frame = first; frame < first + count; ++frame) {
        for (int channel = 0; channel < channels_; ++channel) {
            const unsigned char* sample = Sample(buffer, frame, channel);
            bytes_.insert(bytes_.end(), sample, sample + sampleBytes_);
        }
    }
}

// When fewer frames are queued than asked for, the rest of the buffer is left untouched.
long FrameQueue::Pop(void* buffer, long first, long count) {
    const long taken = std::min(count, frames_);
    frames_ -= taken;
    if (sampleBytes_ == 0) {
        return taken;
    }
    const auto sampleEnd = static_cast<std::ptrdiff_t>(sampleBytes_);
    // Must visit samples in the same order as Push, since each is taken from the front.
    for (long frame = first; frame < first + taken; ++frame) {
        for (int channel = 0; channel < channels_; ++channel) {
            std::copy(bytes_.begin(), bytes_.begin() + sampleEnd, Sample(buffer, frame, channel));
            bytes_.erase(bytes_.begin(), bytes_.begin() + sampleEnd);
        }
    }
    return taken;
}

bool FrameQueue::Trim() {
    const long excess = frames_ - capacity_;
    if (excess <= 0) {
        return false;
    }
    frames_ = capacity_;
    // An excess of 100 stereo frames of 4-byte samples drops 800 bytes; without sample bytes only
    // the count shrinks.
    const std::size_t dropped =
        static_cast<std::size_t>(excess) * sampleBytes_ * static_cast<std::size_t>(channels_);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(dropped));
    return true;
}

} // namespace fakepa
