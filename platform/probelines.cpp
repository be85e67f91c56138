#include "platform/probelines.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>

namespace platform {
namespace {

// Address space only: pages are allocated as lines arrive. Beyond it lines are counted, not kept.
constexpr std::size_t kCapacity = std::size_t{16} << 20;
// Pages above this are given back when the lines are forgotten.
constexpr std::size_t kKeptResident = std::size_t{1} << 20;

// Each line is kept as its length (4 bytes) and its bytes; `length` is published after the bytes
// are in place, so a reader never walks past what was written.
std::atomic<char*> region{nullptr};
std::atomic<std::size_t> length{0};
std::atomic<std::size_t> linesLeftOut{0};
std::size_t highWater = 0;

char* Region() {
    char* memory = region.load(std::memory_order_relaxed);
    if (memory == nullptr) {
        void* mapped = mmap(nullptr, kCapacity, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) {
            return nullptr;
        }
        memory = static_cast<char*>(mapped);
        region.store(memory, std::memory_order_release);
    }
    return memory;
}

void WriteLine(SignalSafeText& out, const char* text, std::uint32_t size) {
    out.Add("\n    ");
    for (std::uint32_t i = 0; i < size; ++i) {
        if (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n') {
            out.Add("\n    ");
            ++i;
        } else {
            out.Add(text[i]);
        }
    }
}

} // namespace

void KeepProbeLine(std::string_view text) {
    char* memory = Region();
    const std::size_t used = length.load(std::memory_order_relaxed);
    const std::size_t size = std::min<std::size_t>(text.size(), UINT32_MAX);
    if (memory == nullptr || size + sizeof(std::uint32_t) > kCapacity - used) {
        linesLeftOut.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const auto size32 = static_cast<std::uint32_t>(size);
    std::memcpy(memory + used, &size32, sizeof size32);
    std::memcpy(memory + used + sizeof size32, text.data(), size);
    const std::size_t end = used + sizeof size32 + size;
    highWater = std::max(highWater, end);
    length.store(end, std::memory_order_release);
}

void ForgetProbeLines() {
    length.store(0, std::memory_order_release);
    linesLeftOut.store(0, std::memory_order_relaxed);
    char* memory = region.load(std::memory_order_relaxed);
    if (memory != nullptr && highWater > kKeptResident) {
        // A reader in the middle of the copy then reads zeros, which is harmless.
        madvise(memory + kKeptResident, highWater - kKeptResident, MADV_DONTNEED);
        highWater = kKeptResident;
    }
}

void WriteProbeLines(SignalSafeText& out) {
    const char* memory = region.load(std::memory_order_acquire);
    const std::size_t end = length.load(std::memory_order_acquire);
    if (memory == nullptr || end == 0) {
        out.Add(" none");
    }
    std::size_t at = 0;
    while (memory != nullptr && end - at >= sizeof(std::uint32_t)) {
        std::uint32_t size = 0;
        std::memcpy(&size, memory + at, sizeof size);
        at += sizeof size;
        // Only a copy rewritten meanwhile can claim more than there is.
        size = static_cast<std::uint32_t>(std::min<std::size_t>(size, end - at));
        WriteLine(out, memory + at, size);
        at += size;
    }
    if (const std::size_t leftOut = linesLeftOut.load(std::memory_order_relaxed); leftOut > 0) {
        out.Add("\n    (").Decimal(static_cast<std::int64_t>(leftOut)).Add(" more lines left out)");
    }
}

} // namespace platform
