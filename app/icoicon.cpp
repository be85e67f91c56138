/*
 * Builds a QIcon from an icon file by reading only its directory of sizes and leaving each image
 * undecoded until a pixmap needs it. IconFromIco hands the sizes to an icon engine, which answers
 * questions about sizes from that list alone. A request for a pixmap picks an image by size,
 * decodes it, keeps it for later requests and scales it if need be. The position in the directory
 * ties the parts together: the size list, the cache and the image reader all count the images in
 * the same order.
 */
#include "app/icoicon.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

#include <cstdint>
#include <map>

namespace {

// The ICONDIR header and its ICONDIRENTRY records, all little-endian.
constexpr qint64 kHeaderBytes = 6;
constexpr qint64 kEntryBytes = 16;

// The casts to an unsigned byte matter where char is signed: the bytes 0x80 0x01 give 128 + 256 =
// 384, while a signed 0x80 would make the result negative. The caller must have checked that at +
// 1 lies inside the array.
int Le16(const QByteArray& bytes, qint64 at) {
    return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8;
}

// The sizes of the file's images in directory order; none if it is no icon file.
QList<QSize> ReadDirectory(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray header = file.read(kHeaderBytes);
    // The length is tested first, so a short file never gets as far as the Le16 calls. An icon has
    // type 1; a cursor file, type 2, is turned away here.
    if (header.size() != kHeaderBytes || Le16(header, 0) != 0 || Le16(header, 2) != 1) {
        return {};
    }
    const int count = Le16(header, 4);
    // The count has 16 bits, so this asks for at most 65535 * 16 bytes, just under 1 MiB, whatever
    // the file claims.
    const QByteArray entries = file.read(count * kEntryBytes);
    if (count == 0 || entries.size() != count * kEntryBytes) {
        return {};
    }
    QList<QSize> sizes;
    for (int i = 0; i < count; ++i) {
        // A byte cannot hold 256, so the format stores 0 for it.
        const auto side = [&](qint64 at) {
            const int value = static_cast<std::uint8_t>(entries[i * kEntryBytes + at]);
            return value == 0 ? 256 : value;
        };
        sizes.append(QSize(side(0), side(1)));
    }
    return sizes;
}

class IcoIconEngine : public QIconEngine {
public:
    IcoIconEngine(const QString& path, const QList<QSize>& sizes) : path_(path), sizes_(sizes) {}

    QIconEngine* clone() const override { return new IcoIconEngine(*this); }
    QString key() const override { return QStringLiteral("IcoIconEngine"); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return sizes_; }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const QSize image = sizes_[BestIndex(size)];
        // An image that fits is reported at its own size and not enlarged. One that is too large
        // shrinks with its proportions kept: 48x48 asked for at 32x20 gives 20x20.
        return image.width() <= size.width() && image.height() <= size.height()
                   ? image
                   : image.scaled(size, Qt::KeepAspectRatio);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const QImage& image = Decoded(BestIndex(size));
        // The proportions are already settled in this size, so the scaling below can ignore them
        // and hit it exactly.
        const QSize wanted = actualSize(size, mode, state);
        QPixmap pixmap =
            QPixmap::fromImage(image.size() == wanted ? image
                                                      : image.scaled(wanted, Qt::IgnoreAspectRatio,
                                                                     Qt::SmoothTransformation));
        return mode == QIcon::Disabled ? Disabled(pixmap) : pixmap;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        // The rectangle is in logical units. At a ratio of 2, a 16x16 rectangle asks for 32x32
        // pixels, which are then drawn into those 16x16 units at full sharpness.
        const qreal ratio = painter->device()->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }

private:
    // The smallest image that covers `size`, else the largest.
    qsizetype BestIndex(const QSize& size) const {
        const auto area = [](const QSize& s) { return qint64{s.width()} * s.height(); };
        qsizetype best = -1;
        qsizetype largest = 0;
        for (qsizetype i = 0; i < sizes_.size(); ++i) {
            const QSize& candidate = sizes_[i];
            if (area(candidate) > area(sizes_[largest])) {
                largest = i;
            }
            const bool covers =
                candidate.width() >= size.width() && candidate.height() >= size.height();
            // Of 16, 32 and 48 pixel squares, a request for 20x20 takes 32 and one for 64x64 falls
            // back to 48. The comparisons are strict, so among entries of equal area the first in
            // the directory wins.
            if (covers && (best < 0 || area(candidate) < area(sizes_[best]))) {
                best = i;
            }
        }
        return best >= 0 ? best : largest;
    }

    // Adding to a std::map moves no element, so a returned reference stays valid when further
    // images are decoded.
    const QImage& Decoded(qsizetype index) {
        auto found = decoded_.find(index);
        if (found == decoded_.end()) {
            QImageReader reader(path_, "ico");
            reader.jumpToImage(static_cast<int>(index));
            found = decoded_.emplace(index, reader.read()).first;
        }
        return found->second;
    }

    static QPixmap Disabled(const QPixmap& pixmap) {
        QStyleOption option;
        option.palette = QGuiApplication::palette();
        return QApplication::style()->generatedIconPixmap(QIcon::Disabled, pixmap, &option);
    }

    QString path_;
    QList<QSize> sizes_;
    std::map<qsizetype, QImage> decoded_;
};

} // namespace

QIcon IconFromIco(const QString& path) {
    const QList<QSize> sizes = ReadDirectory(path);
    if (sizes.isEmpty()) {
        return {};
    }
    // QIcon takes ownership of the engine. The engine relies on the check above: BestIndex reads
    // the first size without testing for an empty list.
    return QIcon(new IcoIconEngine(path, sizes));
}
