/*
 * Checks the main icon at two levels: the raw bytes of the .ico file, whose directory and bitmap
 * headers are read by hand, and the images that Qt decodes from it, compared pixel by pixel.
 * IconFromIco is then held to those decoded images: the same sizes, the same pixels at each of
 * them, scaling down but not up, and a null icon for a file that is no icon. Damaged inputs are
 * written to a temporary directory, several of them made by changing or cutting the real file's
 * bytes.
 */
#include "app/icoicon.h"

#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty vector, which the size checks of the callers turn
// into a test failure.
Bytes readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Multi-byte fields of an .ico file are little-endian. at() throws past the end, so a short file
// fails the test instead of being read out of bounds.
std::uint32_t le16(const Bytes& b, std::size_t at) {
    return b.at(at) | (b.at(at + 1) << 8);
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

TEST(MainIcon, FileHoldsSixTrueColourImagesInTheExpectedLayout) {
    const Bytes ico = readFile(MAINICON_PATH);
    // A 6-byte header and six 16-byte directory entries, 102 bytes in all, must be there before
    // the loop below indexes into them unchecked.
    ASSERT_GE(ico.size(), 6u + 6u * 16u) << MAINICON_PATH;
    EXPECT_EQ(le16(ico, 0), 0u);
    EXPECT_EQ(le16(ico, 2), 1u) << "type 1 is icon, 2 would be cursor";
    ASSERT_EQ(le16(ico, 4), 6u);

    const unsigned char pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::multiset<int> sizes;
    for (std::size_t i = 0; i < 6; ++i) {
        // Within an entry: width at 0, height at 1, palette size at 2, planes at 4, bit count at
        // 6, data size at 8 and data offset at 12.
        const std::size_t entry = 6 + 16 * i;
        // A byte cannot hold 256, so the format stores 0 for it.
        const int width = ico[entry] == 0 ? 256 : ico[entry];
        const int height = ico[entry + 1] == 0 ? 256 : ico[entry + 1];
        const std::uint32_t bytes = le32(ico, entry + 8);
        const std::uint32_t offset = le32(ico, entry + 12);
        SCOPED_TRACE("entry " + std::to_string(i) + ", " + std::to_string(width) + " px");
        sizes.insert(width);
        EXPECT_EQ(height, width);
        EXPECT_EQ(ico[entry + 2], 0) << "palette size must be 0 for 32 bpp";
        EXPECT_EQ(le16(ico, entry + 4), 1u) << "planes";
        EXPECT_EQ(le16(ico, entry + 6), 32u) << "bit count";
        ASSERT_GE(offset, 6u + 6u * 16u);
        // Added in 64 bits, since a large offset plus a large size could wrap around in 32 bits
        // and pass. The copy below relies on this range being inside the file.
        ASSERT_LE(std::uint64_t{offset} + bytes, ico.size());

        const Bytes data(ico.begin() + offset, ico.begin() + offset + bytes);
        // The 256 pixel image is stored as a PNG and has no bitmap header, so only its signature
        // is checked; the other images go through the checks further down.
        if (width == 256) {
            ASSERT_GE(data.size(), sizeof pngSignature);
            EXPECT_TRUE(std::equal(std::begin(pngSignature), std::end(pngSignature), data.begin()));
            continue;
        }
        ASSERT_GE(data.size(), 40u);
        EXPECT_EQ(le32(data, 0), 40u) << "BITMAPINFOHEADER size";
        EXPECT_EQ(le32(data, 4), std::uint32_t(width));
        EXPECT_EQ(le32(data, 8), std::uint32_t(2 * height)) << "XOR and AND masks stacked";
        EXPECT_EQ(le16(data, 12), 1u);
        EXPECT_EQ(le16(data, 14), 32u);
        EXPECT_EQ(le32(data, 16), 0u) << "BI_RGB";
        // The AND mask has one bit per pixel, with rows padded to 32 bits. For 48 pixels that is
        // (48 + 31) / 32 * 4 = 8 bytes a row, so the data is 40 + 48 * 48 * 4 + 8 * 48 = 9640
        // bytes.
        const std::size_t maskStride = (std::size_t(width) + 31) / 32 * 4;
        EXPECT_EQ(data.size(), 40 + std::size_t(width) * height * 4 + maskStride * height);
    }
    // A multiset, so that a size present twice does not hide behind a missing one.
    EXPECT_EQ(sizes, (std::multiset<int>{16, 32, 48, 64, 128, 256}));
}

// Header checks cannot catch a bad pixel layout; comparing every small image with the large one,
// as Qt decodes them, does.
TEST(MainIcon, SmallImagesLookLikeTheLargeOneScaledDown) {
    QImageReader reader(QStringLiteral(":/ICO/MAINICON"));
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    std::vector<QImage> images;
    do {
        images.push_back(reader.read().convertToFormat(QImage::Format_ARGB32));
    } while (reader.jumpToNextImage());
    ASSERT_EQ(images.size(), 6u);

    // Found by its width, so the order of the images in the file does not matter here.
    const auto large = std::find_if(images.begin(), images.end(),
                                    [](const QImage& image) { return image.width() == 256; });
    ASSERT_NE(large, images.end());
    for (const QImage& small : images) {
        // Compared by address: only the reference itself is skipped, not an image that happens to
        // look the same.
        if (&small == &*large)
            continue;
        SCOPED_TRACE(std::to_string(small.width()) + " px");
        ASSERT_EQ(small.height(), small.width());
        const QImage reference =
            large->scaled(small.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32);
        // Rasterising small and downscaling differ a little along edges; a flipped or
        // channel-swapped bitmap, or one that lost its alpha, differs a lot in many pixels.
        int offPixels = 0;
        for (int y = 0; y < small.height(); ++y) {
            for (int x = 0; x < small.width(); ++x) {
                const QRgb a = small.pixel(x, y);
                const QRgb b = reference.pixel(x, y);
                const int worst =
                    std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                // A pixel is off when its worst channel, alpha included, differs by more than 128
                // of 255.
                offPixels += worst > 128 ? 1 : 0;
            }
        }
        // Fewer than one pixel in a hundred may be off. At 16 by 16, 256 pixels, two pass (200 <
        // 256) and three do not.
        EXPECT_LT(offPixels * 100, small.width() * small.height()) << offPixels << " pixels off";
    }
}

// Images are compared premultiplied, as a pixmap holds them: back to straight alpha, pixels of
// low alpha round differently on different processors (arm64 and x86-64 do).
constexpr QImage::Format kCompared = QImage::Format_ARGB32_Premultiplied;

// The icon as the program loads it: every image of the file, each decoded only when asked for.
std::vector<QImage> DecodeAll(const QString& path) {
    QImageReader reader(path, "ico");
    std::vector<QImage> images;
    do {
        images.push_back(reader.read().convertToFormat(kCompared));
    } while (reader.jumpToNextImage());
    return images;
}

// Converted to the same format as DecodeAll's images, because QImage's comparison treats images of
// different formats as different.
QImage PixmapImage(const QIcon& icon, int side, QIcon::Mode mode = QIcon::Normal) {
    return icon.pixmap(QSize(side, side), mode).toImage().convertToFormat(kCompared);
}

TEST(IconFromIco, OffersEveryImageOfTheFileAtItsOwnSize) {
    const QString path = QStringLiteral(":/ICO/MAINICON");
    const std::vector<QImage> images = DecodeAll(path);
    const QIcon icon = IconFromIco(path);
    ASSERT_FALSE(icon.isNull());
    QList<QSize> sizes;
    for (const QImage& image : images) {
        sizes.append(image.size());
    }
    // Lists are compared in order, so the icon must offer the sizes in the order of the file.
    EXPECT_EQ(icon.availableSizes(), sizes);
    for (const QImage& image : images) {
        SCOPED_TRACE(image.width());
        EXPECT_EQ(icon.actualSize(image.size()), image.size());
        // Exact equality: at a size the file holds, the icon must hand out that very image and not
        // a rescaled neighbour.
        EXPECT_EQ(PixmapImage(icon, image.width()), image);
    }
}

TEST(IconFromIco, OtherSizesAreScaledDownNeverUp) {
    const QIcon icon = IconFromIco(QStringLiteral(":/ICO/MAINICON"));
    // 8 lies below the smallest image and 255 just below the largest, and both are met exactly by
    // scaling down. 512 exceeds every image, so the 256 pixel one comes back at its own size.
    const struct {
        int asked;
        int given;
    } cases[] = {{8, 8}, {20, 20}, {40, 40}, {100, 100}, {255, 255}, {512, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(icon.actualSize(QSize(c.asked, c.asked)), QSize(c.given, c.given));
        const QImage image = PixmapImage(icon, c.asked);
        EXPECT_EQ(image.size(), QSize(c.given, c.given));
        // Not blank: the drawing's centre is opaque.
        EXPECT_EQ(qAlpha(image.pixel(c.given / 2, c.given / 2)), 255);
    }
}

TEST(IconFromIco, DisabledModeIsDerivedFromTheSameImage) {
    const QIcon icon = IconFromIco(QStringLiteral(":/ICO/MAINICON"));
    const QImage normal = PixmapImage(icon, 32);
    const QImage disabled = PixmapImage(icon, 32, QIcon::Disabled);
    EXPECT_EQ(disabled.size(), normal.size());
    // Same size but different pixels: the disabled look has to be really applied, not just the
    // normal image returned.
    EXPECT_NE(disabled, normal);
}

QString WriteFile(const QTemporaryDir& dir, const char* name, const Bytes& bytes) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before its path is returned.
    std::ofstream(path.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Images are decoded one by one: a broken image spoils only its own size.
TEST(IconFromIco, ABrokenImageSpoilsOnlyItsOwnSize) {
    Bytes ico = readFile(MAINICON_PATH);
    ASSERT_GE(ico.size(), 6u + 6u * 16u);
    for (std::size_t entry = 6; entry < 6 + 6 * 16; entry += 16) {
        if (ico[entry] == 0) { // 256 pixels: the PNG
            // Overwrites the image's data but leaves its directory entry alone, so the file still
            // announces all six sizes.
            std::fill_n(ico.begin() + le32(ico, entry + 12), le32(ico, entry + 8), 0xEE);
        }
    }
    QTemporaryDir dir;
    const QIcon icon = IconFromIco(WriteFile(dir, "broken.ico", ico));
    // The sizes come from the directory, so the broken image is still listed; its damage shows
    // only when its pixmap is asked for.
    ASSERT_EQ(icon.availableSizes().size(), 6);
    EXPECT_TRUE(icon.pixmap(QSize(256, 256)).isNull());
    for (const QImage& image : DecodeAll(QString::fromLatin1(MAINICON_PATH))) {
        if (image.width() != 256) {
            EXPECT_EQ(PixmapImage(icon, image.width()), image) << image.width();
        }
    }
}

TEST(IconFromIco, AFileThatIsNoIconGivesANullIcon) {
    const Bytes ico = readFile(MAINICON_PATH);
    // Changes one byte in a copy of the real file. Byte 2 is the low byte of the type, where 2
    // means cursor, and byte 4 the low byte of the image count.
    const auto patched = [&ico](std::size_t at, unsigned char value) {
        Bytes copy = ico;
        copy.at(at) = value;
        return copy;
    };
    // The last case keeps the header's count of six but ends after two directory entries, at 6 + 2
    // * 16 = 38 bytes, so the count promises more than the file holds.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}},
        {"cursor", patched(2, 2)},
        {"no images", patched(4, 0)},
        {"directory cut short", Bytes(ico.begin(), ico.begin() + 6 + 2 * 16)},
    };
    QTemporaryDir dir;
    EXPECT_TRUE(IconFromIco(dir.filePath(QStringLiteral("missing.ico"))).isNull());
    for (const auto& c : cases) {
        const QIcon icon = IconFromIco(WriteFile(dir, c.name, c.bytes));
        EXPECT_TRUE(icon.isNull()) << c.name;
        EXPECT_TRUE(icon.availableSizes().isEmpty()) << c.name;
    }
}

} // namespace
