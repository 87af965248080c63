// Writes the decode fuzzer's seed corpus (tests/fuzz/corpus/decode/): one tiny file per format
// and variant. Disabled in ordinary runs; run it by name after changing the writers:
//   decode_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteDecodeFuzzCorpus*'

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace mirvo::testkit {
namespace {

// The DISABLED_ prefix makes GoogleTest skip this test unless disabled tests are asked for, which
// keeps ordinary runs from writing into the source tree.
TEST(FuzzCorpus, DISABLED_WriteDecodeFuzzCorpus) {
    const std::filesystem::path dir =
        std::filesystem::path(MIRVO_SOURCE_DIR) / "tests/fuzz/corpus/decode";
    // An existing directory is fine and is not emptied, so a seed that is renamed or dropped from
    // the list below leaves its old file behind.
    std::filesystem::create_directories(dir);
    const TestImage img = photo_like(9, 7, 3, Alpha::Varying);
    // 6 x 5 gives 30 distinct colours, few enough for the formats below that hold at most 256 in a
    // palette.
    const TestImage few = distinct_pixels(6, 5);
    const Bytes exif = make_exif(ByteOrder::Big, 6);
    // A transparent border makes the encoder store the first frame smaller, at an offset.
    TestImage offset_frame = solid(9, 7, 0, 0, 0, 0);
    // Copies a block 4 wide and 3 high, at x 4 to 7 and y 2 to 4, four bytes per pixel. The rest
    // of the 9 x 7 frame stays fully transparent.
    for (std::uint32_t y = 2; y < 5; ++y) {
        for (std::uint32_t x = 4; x < 8; ++x)
            std::copy_n(img.at(x, y), 4, offset_frame.at(x, y));
    }
    // The odd 9 x 7 size also exercises row padding: a 24-bit BMP row is 27 bytes, padded to 28.
    // The GIF's first frame is 6 x 5 at (1, 1), which fits inside its 9 x 8 canvas. The last entry
    // is a bare EXIF block rather than an image.
    std::vector<std::pair<std::string, Bytes>> files = {
        {"baseline.jpg", write_jpeg(img, {.quality = 50, .exif = exif, .icc = fake_icc(16)})},
        {"progressive.jpg", write_jpeg(img, {.quality = 50, .progressive = true})},
        {"cmyk.jpg", write_jpeg(img, {.quality = 50, .color = JpegColor::Cmyk})},
        {"grey.jpg", write_jpeg(img, {.quality = 50, .color = JpegColor::Gray})},
        {"ycck.jpg", write_jpeg(img, {.quality = 50, .color = JpegColor::Ycck})},
        {"rgba.png", write_png(img, {.exif = exif})},
        {"rgb16_interlaced.png",
         write_png(img, {.color = PngColor::Rgb, .bit_depth = 16, .interlaced = true})},
        {"palette.png", write_png(few, {.color = PngColor::Palette})},
        {"apng.png", write_png(img, {.animated = true})},
        // Text chunks whose length fields claim 2 GB, before and after the image data.
        {"text_claim.png",
         write_png(img, {.before_idat = {{"zTXt", png_text("Title", "x"), 0x7FFF'FFFFU}}})},
        {"text_claim_tail.png",
         write_png(img, {.after_idat = {{"tEXt", png_text("Title", "x"), 0x7FFF'FFFFU}}})},
        {"lossy.webp", write_webp(img, {.quality = 50.0F, .exif = exif})},
        {"lossless.webp", write_webp(img, {.lossless = true})},
        {"animated.webp", write_animated_webp({img, solid(9, 7, 1, 2, 3)})},
        {"animated_offset.webp", write_animated_webp({offset_frame, solid(9, 7, 1, 2, 3)})},
        {"frames.gif", write_gif({GifFrame{.image = few, .left = 1, .top = 1, .interlaced = true},
                                  GifFrame{.image = few}},
                                 9, 8)},
        {"bottom_up24.bmp", write_bmp(img)},
        {"top_down32.bmp", write_bmp(img, {.bits = 32, .top_down = true})},
        {"palette8.bmp", write_bmp(few, {.bits = 8})},
        {"rgba_lzw.tif", write_tiff(img, {.orientation = 6})},
        {"grey16_be.tif",
         write_tiff(img, {.color = TiffColor::Gray, .bit_depth = 16, .order = ByteOrder::Big})},
        {"float_rgba.tif",
         write_tiff(img, {.bit_depth = 32, .compression = TiffCompression::None})},
        {"exif_block", exif},
    };
    // The HEIC writer may return nothing, and then this seed is left out while the others are
    // still written.
    if (auto heic = write_heic(img, {.quality = 30}))
        files.emplace_back("small.heic", *heic);
    for (const auto& [name, bytes] : files) {
        // Seeds must stay under 4096 bytes. EXPECT rather than ASSERT means a larger one fails the
        // test but is still written, as are those after it.
        EXPECT_LT(bytes.size(), 4096U) << name;
        write_file(dir / name, bytes);
    }
}

}  // namespace
}  // namespace mirvo::testkit
