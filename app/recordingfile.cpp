/*
 * Checks that the samples make whole frames, then has libsndfile write them through the descriptor
 * of a QSaveFile, whose commit puts the result in place. A failure returns its reason as text, and
 * nullopt means that the commit succeeded.
 */
#include "app/recordingfile.h"

#include <QSaveFile>

#include <cmath>
#include <memory>
#include <sndfile.h>

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

} // namespace

std::optional<QString> WriteRecording(const QString& path, const std::vector<float>& samples,
                                      int channels, double sampleRate) {
    // The channel test comes first because a remainder by zero is undefined. Five samples for two
    // channels are refused; no samples at all pass and give a file without frames.
    if (channels <= 0 || samples.size() % static_cast<std::size_t>(channels) != 0) {
        return QStringLiteral("there is no recording to save");
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // libsndfile writes into the save file's temporary file; the rename makes it whole.
    std::unique_ptr<SNDFILE, SndfileCloser> sound(sf_open_fd(file.handle(), SFM_WRITE, &info, 0));
    if (!sound) {
        file.cancelWriting();
        return QString::fromUtf8(sf_strerror(nullptr));
    }
    const auto frames =
        static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
    const bool written = sf_writef_float(sound.get(), samples.data(), frames) == frames;
    const QString soundError = QString::fromUtf8(sf_strerror(sound.get()));
    // Closing lets libsndfile finish the file, so it must come before the commit, and the error
    // text must be read before it, while the handle exists. The descriptor stays open for
    // QSaveFile, as the last argument of sf_open_fd asks.
    sound.reset();
    if (!written) {
        file.cancelWriting();
        return soundError;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}
