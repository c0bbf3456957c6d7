// QIVA.DOS as it lies on the disk: an MZ file whose load image is one segment that starts with
// the device header.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace qiv {
namespace {

TEST(QivaImage, IsAnMzFileWhoseLoadImageStartsWithTheDeviceHeader) {
    std::ifstream in(QIV_QIVA_DOS, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(file.size(), 64u);
    ASSERT_EQ(file[0], 'M');
    ASSERT_EQ(file[1], 'Z');
    auto word = [&](size_t at) { return uint32_t(file[at] | file[at + 1] << 8); };
    // Pages of 512 bytes, the last one holding word(2) bytes (0: all of it).
    EXPECT_EQ(word(4) * 512 - (word(2) ? 512 - word(2) : 0), file.size());
    EXPECT_EQ(word(6), 0u) << "no relocations";
    size_t header = word(8) * 16u;
    std::vector<uint8_t> image(file.begin() + long(header), file.end());
    EXPECT_LE(image.size(), 0x10000u);

    auto iword = [&](size_t at) { return uint32_t(image[at] | image[at + 1] << 8); };
    EXPECT_EQ(iword(0), 0xFFFFu);
    EXPECT_EQ(iword(2), 0xFFFFu);
    EXPECT_EQ(iword(4), 0xC000u) << "character device with IOCTL";
    uint32_t strategy = iword(6), interrupt = iword(8);
    EXPECT_GT(strategy, 0x12u);
    EXPECT_LT(strategy, image.size());
    EXPECT_GT(interrupt, 0x12u);
    EXPECT_LT(interrupt, image.size());
    EXPECT_NE(strategy, interrupt);
    for (size_t i = 10; i < 18; ++i) EXPECT_EQ(image[i], 0) << "the name is set by initialisation";
}

}  // namespace
}  // namespace qiv
