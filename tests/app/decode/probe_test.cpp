// Format sniffing, the dimension limits and the probe of files on disk.

#include "app/decode/probe.h"

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/decode/decode.h"
#include "support/fixtures.h"

namespace mirvo::decode {
namespace {

using testkit::Bytes;

// Taking a string_view matters here: literals with the sv suffix keep their embedded zero bytes,
// so "II\x2a\x00"sv gives four bytes, where a plain literal would end at the first zero.
Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// An ISO base media head: box size, "ftyp" and the given brand words.
Bytes ftyp(std::uint32_t box, const std::vector<std::string>& brands) {
    // The size is written big-endian exactly as the caller gives it and is not compared with the
    // bytes that follow. The tests use this to build boxes that claim less or more than they hold:
    // a claim of 8 followed by three brand words, or 1000 in front of 288 bytes.
    Bytes b = {static_cast<std::uint8_t>(box >> 24), static_cast<std::uint8_t>(box >> 16),
               static_cast<std::uint8_t>(box >> 8), static_cast<std::uint8_t>(box)};
    for (char c : std::string("ftyp"))
        b.push_back(static_cast<std::uint8_t>(c));
    // The first word lands at offset 8 as the major brand and the second at offset 12, where the
    // minor version sits; compatible brands start at 16. Each word must be four bytes long or the
    // later ones lose their alignment, which is why zero versions are written with the s suffix.
    for (const auto& w : brands) {
        for (char c : w)
            b.push_back(static_cast<std::uint8_t>(c));
    }
    return b;
}

TEST(Sniff, SignatureTableAndIsoBrands) {
    using namespace std::string_literals;
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        Bytes head;
        SourceKind kind;
    };
    // Near misses sit beside the matches: the PNG signature one byte short, GIF88a, and a RIFF
    // file that is not WebP. The "mif1_with_avif" row shows that an avif brand outweighs a mif1
    // brand in the same box.
    const std::vector<Case> cases = {
        {"empty", {}, SourceKind::Unsupported},
        {"png", bytes_of("\x89PNG\r\n\x1a\n"sv), SourceKind::Png},
        {"png_short", bytes_of("\x89PNG\r\n\x1a"sv), SourceKind::Unsupported},
        {"jpeg_three_bytes", {0xFF, 0xD8, 0xFF}, SourceKind::Jpeg},
        {"gif89a", bytes_of("GIF89a"), SourceKind::Gif},
        {"gif87a", bytes_of("GIF87a"), SourceKind::Gif},
        {"gif_other", bytes_of("GIF88a"), SourceKind::Unsupported},
        {"webp", bytes_of("RIFF\x10\x20\x30\x40WEBPVP8 "sv), SourceKind::WebP},
        {"riff_wave", bytes_of("RIFF\x10\x20\x30\x40WAVE"sv), SourceKind::Unsupported},
        {"tiff_mm", bytes_of("MM\x00\x2a"sv), SourceKind::Tiff},
        {"tiff_ii", bytes_of("II\x2a\x00"sv), SourceKind::Tiff},
        {"bmp", bytes_of("BM"), SourceKind::Bmp},
        {"dds", bytes_of("DDS \x7c"sv), SourceKind::Unsupported},
        {"ico", bytes_of("\x00\x00\x01\x00\x01\x00"sv), SourceKind::Unsupported},
        {"radiance", bytes_of("#?RADIANCE\n"), SourceKind::Unsupported},
        {"openexr", bytes_of("\x76\x2f\x31\x01"sv), SourceKind::Unsupported},
        {"qoi", bytes_of("qoif"), SourceKind::Unsupported},
        {"pnm", bytes_of("P6\n3 2\n255\n"), SourceKind::Unsupported},
        {"farbfeld", bytes_of("farbfeld"), SourceKind::Unsupported},
        {"text", bytes_of("hello, this is not a picture"), SourceKind::Unsupported},
        {"heic_mif1", ftyp(24, {"heic", "\0\0\0\0"s, "mif1", "heic"}), SourceKind::Heif},
        {"mif1_with_avif", ftyp(24, {"mif1", "\0\0\0\0"s, "mif1", "avif"}),
         SourceKind::Unsupported},
        {"avif", ftyp(20, {"avif", "\0\0\0\0"s, "avif"}), SourceKind::Unsupported},
        {"mp4", ftyp(24, {"isom", "\0\0\2\0"s, "isom", "mp41"}), SourceKind::Unsupported},
        {"minor_version_counts", ftyp(16, {"isom", "heic"}), SourceKind::Heif},
        // A box size under 12 limits the scan to the major brand.
        {"small_box_major_only", ftyp(8, {"isom", "heic", "mif1"}), SourceKind::Unsupported},
        {"small_box_major_heic", ftyp(8, {"heic", "isom"}), SourceKind::Heif},
        // Brands past the box end are not read.
        {"brand_past_box", ftyp(16, {"isom", "\0\0\0\0"s, "heic"}), SourceKind::Unsupported},
        // Exactly 12 bytes: not treated as ISO media; the avif table row needs 12 bytes.
        {"twelve_bytes_avif",
         bytes_of("\x00\x00\x00\x1c"
                  "ftypavif"sv),
         SourceKind::Unsupported},
        {"twelve_bytes_heic",
         bytes_of("\x00\x00\x00\x1c"
                  "ftypheic"sv),
         SourceKind::Unsupported},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sniff_format(c.head), c.kind) << c.name;
    }
}

TEST(Sniff, BrandScanStopsAt256Bytes) {
    // 70 words after the 8-byte start make 288 bytes, and the box claims 1000, so neither the data
    // nor the box size ends the scan before byte 256. Offsets 248 and 256 are both 8 plus a
    // multiple of four, so each memcpy replaces one whole brand word.
    std::vector<std::string> brands(70, "isom");
    Bytes inside = ftyp(1000, brands);
    Bytes outside = inside;
    std::memcpy(inside.data() + 248, "heic", 4);   // ends at byte 252
    std::memcpy(outside.data() + 256, "heic", 4);  // starts at byte 256
    EXPECT_EQ(sniff_format(inside), SourceKind::Heif);
    EXPECT_EQ(sniff_format(outside), SourceKind::Unsupported);
}

TEST(CheckDimensions, Limits) {
    struct Case {
        std::uint32_t w, h;
        std::string result;  // "" for success
    };
    // Two limits meet here. A side may be at most 65000, and the area is limited too: 65000 x 3846
    // is 249,990,000 pixels and passes, while 65000 x 3847 is 250,055,000 and fails, as does 40000
    // x 7000 with both sides in range. A zero side counts as broken, not as too big. In the last
    // row a 32-bit product would wrap to 1.
    const std::vector<Case> cases = {
        {1, 1, ""},
        {65000, 3846, ""},
        {3846, 65000, ""},
        {65000, 3847, "img.err.too_big|65000|3847"},
        {65001, 1, "img.err.too_big|65001|1"},
        {1, 65001, "img.err.too_big|1|65001"},
        {40000, 7000, "img.err.too_big|40000|7000"},
        {0, 5, "img.err.broken"},
        {5, 0, "img.err.broken"},
        {0xFFFFFFFF, 0xFFFFFFFF, "img.err.too_big|4294967295|4294967295"},
    };
    for (const auto& c : cases) {
        const auto r = check_dimensions(c.w, c.h);
        EXPECT_EQ(r.has_value() ? std::string() : r.error().wire(), c.result) << c.w << "x" << c.h;
    }
}

// GoogleTest builds a new fixture object for each test, so each one works in its own temporary
// directory and file names may repeat between tests.
class ProbeFiles : public testing::Test {
protected:
    testkit::TempDir dir_;

    std::filesystem::path put(const std::string& name, const Bytes& bytes) {
        const auto p = dir_ / name;
        testkit::write_file(p, bytes);
        return p;
    }
    // Folds success and failure into one string, such as "65000x3846/45" or an error key with its
    // arguments, so that a table row needs a single expected value.
    static std::string outcome(const Result<ProbeInfo>& r) {
        if (!r.has_value())
            return r.error().wire();
        return std::to_string(r->width) + "x" + std::to_string(r->height) + "/" +
               std::to_string(r->length);
    }
};

TEST_F(ProbeFiles, AgreesWithTheDecoderForEveryFormat) {
    using namespace testkit;
    const TestImage img = photo_like(23, 17, 2);
    // Several rows would expose a size taken from the wrong place. The GIF's only frame is 5 x 4
    // on a 23 x 17 canvas, and the canvas counts. The TIFF has orientation 6, a quarter turn, yet
    // 23 x 17 is expected, so the sides are those before turning. The 200,000-byte profile in
    // big_app.jpg is more than one JPEG segment can hold.
    std::vector<std::pair<std::string, Bytes>> files = {
        {"a.jpg", write_jpeg(img)},
        {"big_app.jpg",
         write_jpeg(img, {.exif = make_exif(ByteOrder::Little, 3), .icc = fake_icc(200'000)})},
        {"a.png", write_png(img)},
        {"a.webp", write_webp(img)},
        {"meta.webp", write_webp(img, {.icc = fake_icc(100'000)})},
        {"anim.webp", write_animated_webp({img, img})},
        {"a.gif", write_gif(std::vector<GifFrame>{GifFrame{
                                .image = solid(5, 4, 1, 2, 3), .left = 9, .top = 2}},
                            23, 17)},
        {"a.bmp", write_bmp(img, {.top_down = true})},
        {"a.tif", write_tiff(img, {.orientation = 6})},
    };
    // Without a HEIC fixture the list is simply shorter, and the other formats are still checked.
    if (auto heic = write_heic(img))
        files.emplace_back("a.heic", *heic);
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const auto probed = probe_image(put(name, bytes));
        ASSERT_TRUE(probed.has_value()) << probed.error().wire();
        EXPECT_EQ(probed->length, bytes.size());
        const auto decoded = decode_image(bytes);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().wire();
        EXPECT_EQ(probed->width, decoded->width);
        EXPECT_EQ(probed->height, decoded->height);
        // Comparing the two results with each other would not notice both being wrong in the same
        // way, so the known size is checked as well.
        EXPECT_EQ(probed->width, 23U);
        EXPECT_EQ(probed->height, 17U);
    }
}

TEST_F(ProbeFiles, RefusesBadFilesWithTheirKeys) {
    using namespace std::string_view_literals;
    struct Case {
        std::string name;
        Bytes bytes;
        std::string want;
    };
    // The contents decide, not the file extension. An empty file is broken although sniff_format
    // calls empty data Unsupported, so the probe has to tell the two apart. three.jpg and cut.png
    // pass the signature check and fail in the header. In "65000x3846/45" the 45 is the file
    // length: 8 bytes of signature, 25 of header chunk and 12 more.
    const std::vector<Case> cases = {
        {"empty.jpg", {}, "img.err.broken"},
        {"text.jpg", bytes_of("This is a text file with a picture's name.\n"),
         "img.err.unsupported"},
        {"three.jpg", {0xFF, 0xD8, 0xFF}, "img.err.broken"},
        {"bomb.png", testkit::png_header_only(100000, 100000), "img.err.too_big|100000|100000"},
        {"limit.png", testkit::png_header_only(65000, 3846), "65000x3846/45"},
        {"over.png", testkit::png_header_only(65000, 3847), "img.err.too_big|65000|3847"},
        {"wide.png", testkit::png_header_only(65001, 1), "img.err.too_big|65001|1"},
        {"zero.png", testkit::png_header_only(0, 10), "img.err.broken"},
        {"bomb.jpg", testkit::jpeg_with_claimed_size(40000, 7000), "img.err.too_big|40000|7000"},
        // Sides libjpeg itself refuses while reading the header (above 65,500).
        {"wide.jpg", testkit::jpeg_with_claimed_size(65535, 10), "img.err.too_big|65535|10"},
        {"tall.jpg", testkit::jpeg_with_claimed_size(10, 65501), "img.err.too_big|10|65501"},
        {"cut.png", bytes_of("\x89PNG\r\n\x1a\n\0\0\0\x0dIH"sv), "img.err.broken"},
        {"ico.ico", bytes_of("\x00\x00\x01\x00\x01\x00\x10\x10"sv), "img.err.unsupported"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(probe_image(put(c.name, c.bytes))), c.want) << c.name;
    }
    EXPECT_EQ(outcome(probe_image(dir_ / "missing.jpg")), "img.err.not_found");

    // The probe sniffs only the first 64 bytes: a HEIF brand at byte 72 is not seen there,
    // although the decoder, which sniffs the whole file, sees it.
    std::vector<std::string> brands(16, "isom");
    brands.emplace_back("heic");
    // The box size is 8 + 4 * 17 = 76, exactly the bytes present, so the box itself does not hide
    // the last brand.
    const Bytes late_brand = ftyp(8 + 4 * 17, brands);
    // Confirms the premise first: the data is recognised when seen whole, so the refusal below can
    // only come from the shorter read.
    ASSERT_EQ(sniff_format(late_brand), SourceKind::Heif);
    EXPECT_EQ(outcome(probe_image(put("late.heic", late_brand))), "img.err.unsupported");
}

TEST_F(ProbeFiles, HeifOverTheSizeLimitsIsReportedWithItsSize) {
    if (!testkit::heic_encoder_available())
        GTEST_SKIP() << "no HEVC encoder to make the HEIC fixture";
    const auto heic = testkit::write_heic(testkit::photo_like(64, 48, 5));
    ASSERT_TRUE(heic.has_value());
    // Every image spatial extent box of the file claims the new width; no pixels change.
    auto with_width = [&](std::uint32_t w) {
        // Each width is patched into a new copy, leaving the encoded original intact for the next
        // one.
        Bytes b = *heic;
        int boxes = 0;
        // From the type at i, the version and flags are at i + 4, the width at i + 8 and the
        // height at i + 12, so 16 bytes must remain for a complete box.
        for (std::size_t i = 0; i + 16 <= b.size(); ++i) {
            if (std::memcmp(b.data() + i, "ispe", 4) != 0)
                continue;
            // Writes the width big-endian: 65001 becomes 00 00 FD E9.
            for (int k = 0; k < 4; ++k)
                b[i + 8 + static_cast<std::size_t>(k)] =
                    static_cast<std::uint8_t>(w >> (24 - 8 * k));
            ++boxes;
        }
        // With no box patched the file would keep its valid width and the test would prove
        // nothing. It is an EXPECT because ASSERT macros cannot be used in a lambda that returns a
        // value.
        EXPECT_GT(boxes, 0);
        return b;
    };
    // With a height of 48 even 2,000,000 gives only 96,000,000 pixels, below the area limit, so
    // the limit on a side is what refuses these.
    for (const std::uint32_t w : {65001U, 70000U, 2'000'000U}) {
        SCOPED_TRACE(w);
        const Bytes b = with_width(w);
        const std::string want = "img.err.too_big|" + std::to_string(w) + "|48";
        EXPECT_EQ(outcome(probe_image(put("big.heic", b))), want);
        const auto decoded = decode_image(b);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().wire(), want);
    }
}

TEST_F(ProbeFiles, FileLengthLimitIsOneGibibyte) {
    // Sparse files: a PNG header at the start of a file of exactly 1 GiB, and one byte more.
    const Bytes head = testkit::png_header_only(10, 10);
    for (const std::uint64_t length : {1'073'741'824ULL, 1'073'741'825ULL}) {
        const auto p = put("sparse.png", head);
        // Growing a file with truncate fills it with zeros that need no disk blocks where the file
        // system supports holes. It also sets the final length on both passes, whatever the
        // earlier pass left under the same name.
        ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(length)), 0);
        const std::string want =
            length == 1'073'741'824ULL ? "10x10/1073741824" : "img.err.file_big";
        EXPECT_EQ(outcome(probe_image(p)), want);
    }
}

}  // namespace
}  // namespace mirvo::decode
