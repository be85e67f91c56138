#include "loopback/recordingfile.h"

#include "loopback/sndfile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace loopback {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { SndfileLibrary().close(file); }
};

std::string ErrnoText() {
    return std::strerror(errno);
}

// A file beside the target, renamed over it once it is whole: a failed write leaves the old
// file (or none) as it was.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) : name_(target + ".XXXXXX") {
        fd_ = mkstemp(name_.data());
        if (fd_ < 0) {
            return;
        }
        // mkstemp makes it private; a replaced file keeps its own mode, a new one the usual.
        struct stat existing {};
        const mode_t mode = stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644;
        fchmod(fd_, mode);
    }
    ~TemporaryFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (!committed_ && fd_ >= 0) {
            unlink(name_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Descriptor() const { return fd_; }
    // Makes it the target; the reason when it cannot.
    std::optional<std::string> CommitAs(const std::string& target) {
        if (fsync(fd_) != 0 || rename(name_.c_str(), target.c_str()) != 0) {
            return ErrnoText();
        }
        committed_ = true;
        return std::nullopt;
    }

private:
    std::string name_;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace

std::optional<std::string> WriteRecording(const std::string& path,
                                          const std::vector<float>& samples, int channels,
                                          double sampleRate) {
    if (channels <= 0 || samples.size() % static_cast<std::size_t>(channels) != 0) {
        return "there is no recording to save";
    }
    const Sndfile& sndfile = SndfileLibrary();
    if (!sndfile.reason.empty()) {
        return sndfile.reason;
    }
    TemporaryFile file(path);
    if (file.Descriptor() < 0) {
        return ErrnoText();
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // The descriptor stays the temporary file's: libsndfile does not close it.
    std::unique_ptr<SNDFILE, SndfileCloser> sound(
        sndfile.openFd(file.Descriptor(), SFM_WRITE, &info, 0));
    if (!sound) {
        return sndfile.strerror(nullptr);
    }
    const auto frames =
        static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
    const bool written = sndfile.writefFloat(sound.get(), samples.data(), frames) == frames;
    const std::string soundError = sndfile.strerror(sound.get());
    sound.reset();
    if (!written) {
        return soundError;
    }
    return file.CommitAs(path);
}

} // namespace loopback
