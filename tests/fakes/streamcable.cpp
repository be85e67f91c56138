/*
 * Keeps what an output played as one float vector per channel, and fills an input's buffers with
 * what it hears of them. Played decodes interleaved bytes as they come; Recorder asks LoopSample
 * for each sample and encodes it, with the path's converter fault if there is one.
 */
#include "tests/fakes/streamcable.h"

#include <algorithm>

#include "tests/fakes/samplecodec.h"

namespace fakepa {

std::size_t Layout::FrameBytes() const {
    return channels > 0 ? SampleBytes(format) * static_cast<std::size_t>(channels) : 0;
}

Played::Played(const Layout& layout)
    : layout_(layout), sent_(static_cast<std::size_t>(layout.channels)) {}

void Played::Keep(const unsigned char* frames, unsigned long count) {
    const std::size_t size = SampleBytes(layout_.format);
    for (unsigned long n = 0; n < count; ++n) {
        // The channels take turns within a frame, which is the order of interleaved samples.
        for (std::vector<float>& channel : sent_) {
            channel.push_back(static_cast<float>(DecodeSample(layout_.format, frames)));
            frames += size;
        }
    }
}

void Played::Discard(long count) {
    for (std::vector<float>& channel : sent_) {
        // A negative count drops nothing, and one beyond the kept length empties the channel.
        const auto dropped =
            std::min(channel.size(), static_cast<std::size_t>(std::max(count, 0L)));
        channel.resize(channel.size() - dropped);
    }
}

Recorder::Recorder(const LoopPath& path, const Layout& layout) : path_(path), layout_(layout) {}

void Recorder::Record(const Sent* heard, long sentOffset, unsigned char* frames,
                      unsigned long count) {
    static const Sent kNothing;
    const Sent& sent = heard != nullptr ? *heard : kNothing;
    const ConverterFault* fault = path_.converterFault ? &*path_.converterFault : nullptr;
    const std::size_t size = SampleBytes(layout_.format);
    // recorded_ counts frames across calls, so the next buffer goes on where this one ended.
    for (unsigned long i = 0; i < count; ++i, ++recorded_) {
        for (int c = 0; c < layout_.channels; ++c) {
            EncodeRecorded(layout_.format, LoopSample(sent, sentOffset, recorded_, c, path_), fault,
                           frames);
            frames += size;
        }
    }
}

} // namespace fakepa
