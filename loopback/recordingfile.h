#pragma once

// The loopback test's recording as a WAV file (32-bit float), written through libsndfile.

#include <optional>
#include <string>
#include <vector>

namespace loopback {

// Writes `samples` (interleaved, `channels` a frame) to `path` (UTF-8), replacing a file of that
// name whole or not at all. Returns the reason when it cannot.
std::optional<std::string> WriteRecording(const std::string& path,
                                          const std::vector<float>& samples, int channels,
                                          double sampleRate);

} // namespace loopback
