#pragma once

// The double's streams on the cable: what an output played since its start, and what an input
// records of it, in the streams' own sample formats.

#include "tests/fakes/loopchannel.h"

#include <portaudio.h>

#include <cstddef>

namespace fakepa {

// One direction of a stream: interleaved samples of a format the cable carries, or none.
struct Layout {
    PaSampleFormat format = paFloat32;
    int channels = 0;

    // 0 when the cable does not carry the layout (non-interleaved, an unknown format, no channel).
    std::size_t FrameBytes() const;
};

// What an output played since its start, read back as floats.
class Played {
public:
    explicit Played(const Layout& layout);
    void Keep(const unsigned char* frames, unsigned long count);
    // Forgets the last `count` frames: never played after all.
    void Discard(long count);
    const Sent& Signal() const { return sent_; }

private:
    Layout layout_;
    Sent sent_;
};

// The recording side of a looped input.
class Recorder {
public:
    Recorder(const LoopPath& path, const Layout& layout);
    // The next `count` frames of the recording, hearing `heard` (null: nothing): recording frame
    // n hears sent frame sentOffset + n - latency.
    void Record(const Sent* heard, long sentOffset, unsigned char* frames, unsigned long count);

private:
    LoopPath path_;
    Layout layout_;
    long recorded_ = 0;
};

} // namespace fakepa
