#pragma once

// The loopback test's recording as a WAV file (32-bit float), written through libsndfile.

#include <QString>

#include <optional>
#include <vector>

// Writes `samples` (interleaved, `channels` a frame) to `path`, replacing a file of that name
// whole or not at all. Returns the reason when it cannot.
std::optional<QString> WriteRecording(const QString& path, const std::vector<float>& samples,
                                      int channels, double sampleRate);
