#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QSize>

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

Bytes readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t le16(const Bytes& b, std::size_t at) {
    return b.at(at) | (b.at(at + 1) << 8);
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

TEST(MainIcon, FileHoldsSixTrueColourImagesInTheExpectedLayout) {
    const Bytes ico = readFile(MAINICON_PATH);
    ASSERT_GE(ico.size(), 6u + 6u * 16u) << MAINICON_PATH;
    EXPECT_EQ(le16(ico, 0), 0u);
    EXPECT_EQ(le16(ico, 2), 1u) << "type 1 is icon, 2 would be cursor";
    ASSERT_EQ(le16(ico, 4), 6u);

    const unsigned char pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::multiset<int> sizes;
    for (std::size_t i = 0; i < 6; ++i) {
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
        ASSERT_LE(std::uint64_t{offset} + bytes, ico.size());

        const Bytes data(ico.begin() + offset, ico.begin() + offset + bytes);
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
        const std::size_t maskStride = (std::size_t(width) + 31) / 32 * 4;
        EXPECT_EQ(data.size(), 40 + std::size_t(width) * height * 4 + maskStride * height);
    }
    EXPECT_EQ(sizes, (std::multiset<int>{16, 32, 48, 64, 128, 256}));
}

TEST(MainIcon, ResourceLoadsAsMultiSizeIcon) {
    const QIcon icon(QStringLiteral(":/ICO/MAINICON"));
    ASSERT_FALSE(icon.isNull()) << "resource missing or Qt's ico image plugin not installed";
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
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

    const auto large = std::find_if(images.begin(), images.end(),
                                    [](const QImage& image) { return image.width() == 256; });
    ASSERT_NE(large, images.end());
    for (const QImage& small : images) {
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
                offPixels += worst > 128 ? 1 : 0;
            }
        }
        EXPECT_LT(offPixels * 100, small.width() * small.height()) << offPixels << " pixels off";
    }
}

} // namespace
