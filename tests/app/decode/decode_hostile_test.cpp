// Broken, truncated and hostile sources give their message key and nothing else; damaged
// profiles and EXIF blocks are dropped or ignored without failing the decode.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/decode/decode.h"
#include "support/fixtures.h"

namespace mirvo::decode {
namespace {

using testkit::ByteOrder;
using testkit::Bytes;
using testkit::TestImage;

std::string outcome(std::span<const std::uint8_t> file) {
    auto r = decode_image(file);
    if (!r.has_value())
        return r.error().wire();
    EXPECT_EQ(r->pixels.size(), std::size_t{r->width} * r->height * 4);
    return "ok " + std::to_string(r->width) + "x" + std::to_string(r->height);
}

// The same file read by rows, sixteen at a time, as the batch reads a JPEG it resamples while
// it decodes.
std::string rows_outcome(std::span<const std::uint8_t> file) {
    auto opened = open_rows(file);
    if (!opened.has_value())
        return opened.error().wire();
    RowDecoderPlatform& rows = **opened;
    const DecodedImage& image = rows.image();
    std::vector<std::uint8_t> band(std::size_t{image.width} * 16 * 4);
    for (std::uint32_t y = 0; y < image.height; y += 16) {
        auto r = rows.read_rows(band.data(), std::min<std::uint32_t>(16, image.height - y));
        if (!r.has_value())
            return r.error().wire();
    }
    return "ok " + std::to_string(image.width) + "x" + std::to_string(image.height);
}

Bytes cut(Bytes b, std::size_t remove) {
    b.resize(b.size() - remove);
    return b;
}

Bytes head(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// Offset of the n-th (0-based) two-byte marker FF m in a JPEG.
std::size_t marker_at(const Bytes& f, std::uint8_t m, int n) {
    for (std::size_t i = 0; i + 1 < f.size(); ++i) {
        if (f[i] == 0xFF && f[i + 1] == m && n-- == 0)
            return i;
    }
    ADD_FAILURE() << "marker not found";
    return 0;
}

TEST(DecodeHostile, JpegTruncation) {
    const TestImage img = testkit::photo_like(40, 30, 4);
    const Bytes base = testkit::write_jpeg(img);
    const Bytes prog = testkit::write_jpeg(img, {.progressive = true});
    Bytes trailing = base;
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k', 0xFF, 0x00});
    // A progressive file cut inside its third scan: no end marker after the first scan header.
    const Bytes prog_cut = head(prog, marker_at(prog, 0xDA, 2) + 40);
    // Cut inside the first scan header itself.
    const Bytes sos_cut = head(base, marker_at(base, 0xDA, 0) + 5);
    Bytes no_sos = head(base, marker_at(base, 0xDA, 0));
    no_sos.insert(no_sos.end(), {0xFF, 0xD9});

    struct Case {
        const char* name;
        Bytes file;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"whole", base, "ok 40x30"},
        {"whole_progressive", prog, "ok 40x30"},
        {"trailing_garbage", trailing, "ok 40x30"},
        {"end_marker_cut", cut(base, 2), "img.err.cut"},
        {"last_byte_cut", cut(base, 1), "img.err.cut"},
        {"half", head(base, base.size() / 2), "img.err.cut"},
        {"progressive_later_scan_cut", prog_cut, "img.err.cut"},
        {"scan_header_cut", sos_cut, "img.err.cut"},
        {"no_scan_at_all", no_sos, "img.err.cut"},
        {"five_bytes", {0xFF, 0xD8, 0xFF, 0xD9, 0x00}, "img.err.cut"},
        {"three_bytes", {0xFF, 0xD8, 0xFF}, "img.err.cut"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.file), c.want) << c.name;
        EXPECT_EQ(rows_outcome(c.file), c.want) << c.name << " by rows";
    }
}

// Offset of the first byte of entropy-coded data: just past the first scan header.
std::size_t scan_data_at(const Bytes& f) {
    const std::size_t sos = marker_at(f, 0xDA, 0);
    return sos + 2 + ((std::size_t{f[sos + 2]} << 8) | f[sos + 3]);
}

// The file with bytes [from, to) of its first scan's data replaced by `fill`, repeated.
Bytes fill_scan_data(Bytes f, double from, double to, const Bytes& fill) {
    const std::size_t at = scan_data_at(f);
    const std::size_t n = f.size() - 2 - at;
    const auto first = at + static_cast<std::size_t>(static_cast<double>(n) * from);
    const auto last = at + static_cast<std::size_t>(static_cast<double>(n) * to);
    for (std::size_t i = first; i < last; ++i)
        f[i] = fill[(i - first) % fill.size()];
    return f;
}

TEST(DecodeHostile, DamagedJpegsThatStillEndWithTheirMarker) {
    // libjpeg steps over such damage with a warning and fills in grey; the image must fail.
    const TestImage img = testkit::photo_like(240, 160, 5);
    const Bytes base = testkit::write_jpeg(img);
    const Bytes prog = testkit::write_jpeg(img, {.progressive = true});
    auto tenth_then_end = [](const Bytes& f) {
        Bytes b = head(f, f.size() / 10);
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    };
    // The header claims ten times the sides the scan holds data for.
    Bytes claims_more = base;
    const std::size_t sof = marker_at(claims_more, 0xC0, 0);
    for (std::size_t k : {sof + 5, sof + 7}) {
        claims_more[k] = 1500 >> 8;
        claims_more[k + 1] = 1500 & 0xFF;
    }
    // A sequential scan whose header asks for a spectral band, as only progressive scans do.
    Bytes not_sequential = base;
    not_sequential[scan_data_at(base) - 2] = 62;  // Se
    // Bytes before the end marker or between header segments: common in camera files.
    Bytes extra_before_end = base;
    extra_before_end.insert(extra_before_end.end() - 2, {0x00, 0x11, 0x22, 0x33});
    Bytes extra_in_header = base;
    const std::size_t dqt = marker_at(base, 0xDB, 0);
    extra_in_header.insert(extra_in_header.begin() + static_cast<std::ptrdiff_t>(dqt),
                           {0x00, 0x01, 0x02});
    // The same once the pixels are being read: more than the entropy decoder reads ahead
    // before the end marker, and between two segments of a later progressive scan.
    const Bytes stray(24, 0x5A);
    Bytes long_extra_before_end = base;
    long_extra_before_end.insert(long_extra_before_end.end() - 2, stray.begin(), stray.end());
    Bytes extra_between_scans = prog;
    const std::size_t third_scan = marker_at(prog, 0xDA, 2);
    extra_between_scans.insert(
        extra_between_scans.begin() + static_cast<std::ptrdiff_t>(third_scan), stray.begin(),
        stray.end());
    // A segment libjpeg only warns about, read with the pixels: a JFIF revision 3.
    const Bytes jfif3 = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                         0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    Bytes jfif3_between_scans = prog;
    jfif3_between_scans.insert(
        jfif3_between_scans.begin() + static_cast<std::ptrdiff_t>(third_scan), jfif3.begin(),
        jfif3.end());

    struct Case {
        const char* name;
        Bytes file;
        std::string want;
        bool progressive = false;  // made from the progressive file
    };
    const std::vector<Case> cases = {
        {"tenth_then_end_marker", tenth_then_end(base), "img.err.cut"},
        {"progressive_tenth_then_end_marker", tenth_then_end(prog), "img.err.cut"},
        // Zeros decode as valid short codes here, so the blocks use up the data before the
        // last one: libjpeg reports the segment as ending early.
        {"middle_zeroed", fill_scan_data(base, 0.2, 0.8, {0x00}), "img.err.cut"},
        // All one bits: the code that Huffman tables never assign.
        {"middle_ones", fill_scan_data(base, 0.2, 0.8, {0xFF, 0x00}), "img.err.broken"},
        {"claims_1500_square", claims_more, "img.err.cut"},
        {"sequential_scan_with_band", not_sequential, "img.err.broken"},
        {"extra_bytes_before_end_marker", extra_before_end, "ok 240x160"},
        {"extra_bytes_between_header_segments", extra_in_header, "ok 240x160"},
        {"many_extra_bytes_before_end_marker", long_extra_before_end, "ok 240x160"},
        {"progressive_extra_bytes_between_scans", extra_between_scans, "ok 240x160", true},
        {"progressive_jfif_3_between_scans", jfif3_between_scans, "ok 240x160", true},
    };
    const auto intact = decode_image(base);
    ASSERT_TRUE(intact.has_value());
    const auto intact_prog = decode_image(prog);
    ASSERT_TRUE(intact_prog.has_value());
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.file), c.want) << c.name;
        EXPECT_EQ(rows_outcome(c.file), c.want) << c.name << " by rows";
        if (c.want.starts_with("ok")) {
            const auto& twin = c.progressive ? intact_prog : intact;
            const auto got = decode_image(c.file);
            EXPECT_TRUE(got.has_value() && got->pixels == twin->pixels) << c.name;
        }
        // The reduced decode of thumbnails and the source view (here at a quarter) follows
        // the same rules.
        auto reduced = decode_image_reduced(c.file, 40);
        EXPECT_EQ(reduced.has_value() ? "ok " + std::to_string(reduced->width * 4) + "x" +
                                            std::to_string(reduced->height * 4)
                                      : reduced.error().wire(),
                  c.want)
            << c.name << " reduced";
    }
}

TEST(DecodeHostile, DamagedJpegStripsInTiff) {
    // libtiff passes libjpeg's warnings on as its own warnings; the strips are filled with grey.
    const TestImage img = testkit::photo_like(64, 48, 3);
    const Bytes tiff = write_tiff(
        img, {.color = testkit::TiffColor::Rgb, .compression = testkit::TiffCompression::Jpeg});
    // The middle of the entropy data of the third strip's JPEG stream.
    const std::size_t sos = marker_at(tiff, 0xDA, 2);
    const std::size_t data = sos + 2 + ((std::size_t{tiff[sos + 2]} << 8) | tiff[sos + 3]);
    const std::size_t end = marker_at(tiff, 0xD9, 2);
    ASSERT_LT(data, end);
    auto filled = [&](const Bytes& fill) {
        Bytes f = tiff;
        for (std::size_t i = data + (end - data) / 5; i < end - (end - data) / 5; ++i)
            f[i] = fill[i % fill.size()];
        return f;
    };
    struct Case {
        const char* name;
        Bytes file;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"intact", tiff, "ok 64x48"},
        {"strips_zeroed", filled({0x00}), "img.err.broken"},
        {"strips_all_ones", filled({0xFF, 0x00}), "img.err.broken"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.file), c.want) << c.name;
}

TEST(DecodeHostile, HeifErrorMessagesEndWithoutALineBreak) {
    if (!testkit::heic_encoder_available())
        GTEST_SKIP() << "no HEVC encoder to make the HEIC fixture";
    const auto heic = testkit::write_heic(testkit::photo_like(64, 48, 2));
    ASSERT_TRUE(heic.has_value());
    const Bytes& f = *heic;
    const std::string mdat = "mdat";
    const auto at = std::search(f.begin(), f.end(), mdat.begin(), mdat.end());
    ASSERT_NE(at, f.end());
    const auto data = static_cast<std::size_t>(at - f.begin()) + 4;
    Bytes no_meta = f;
    const std::string meta = "meta";
    const auto m = std::search(no_meta.begin(), no_meta.end(), meta.begin(), meta.end());
    ASSERT_NE(m, no_meta.end());
    m[3] = 'x';
    struct Case {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> cases = {
        // libheif's message for this one ends with a line feed of its own.
        {"image_data_cut", head(f, data + (f.size() - data) / 3)},
        {"no_meta_box", no_meta},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = outcome(c.file);
        EXPECT_EQ(got.rfind("img.err.heic|", 0), 0u) << got;
        EXPECT_GT(got.size(), std::string("img.err.heic|").size());
        EXPECT_EQ(got.find_first_of("\n\r"), std::string::npos) << got;
        EXPECT_NE(got.back(), ' ') << got;
    }
}

TEST(DecodeHostile, BrokenFilesOfEveryFormat) {
    using namespace testkit;
    const TestImage img = photo_like(30, 20, 9, Alpha::Varying);
    const Bytes png = write_png(img);
    const Bytes webp = write_webp(img);
    const Bytes gif = write_gif(distinct_pixels(16, 16));
    const Bytes bmp = write_bmp(img);
    const std::size_t bmp_row = (30 * 3 + 3) / 4 * 4;  // 24-bit rows padded to 4 bytes
    const Bytes tiff = write_tiff(img, {.compression = TiffCompression::None});
    Bytes bad_crc = png;
    bad_crc[29] ^= 0xFF;  // IHDR's CRC
    Bytes png_garbage_idat = png;
    for (std::size_t i = 60; i < png_garbage_idat.size() - 20; ++i)
        png_garbage_idat[i] = 0x55;

    struct Case {
        const char* name;
        Bytes file;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"zero_bytes", {}, "img.err.unsupported"},
        {"text_named_jpg", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "img.err.unsupported"},
        {"png_cut", head(png, png.size() / 2), "img.err.broken"},
        {"png_signature_only", head(png, 8), "img.err.broken"},
        {"png_bad_header_crc", bad_crc, "img.err.broken"},
        {"png_garbage_data", png_garbage_idat, "img.err.broken"},
        {"webp_cut", head(webp, webp.size() / 2), "img.err.broken"},
        {"webp_header_only", head(webp, 12), "img.err.broken"},
        {"gif_cut", head(gif, gif.size() / 2), "img.err.broken"},
        {"gif_screen_only", head(gif, 13), "img.err.broken"},
        {"bmp_cut", head(bmp, bmp.size() / 2), "img.err.broken"},
        {"bmp_header_cut", head(bmp, 20), "img.err.broken"},
        {"bmp_one_row_short", head(bmp, bmp.size() - bmp_row), "img.err.broken"},
        {"bmp_one_byte_short", head(bmp, bmp.size() - 1), "img.err.broken"},
        {"tiff_cut", head(tiff, tiff.size() / 3), "img.err.broken"},
        {"tiff_header_only", head(tiff, 8), "img.err.broken"},
        {"png_100000_square", png_header_only(100000, 100000), "img.err.too_big|100000|100000"},
        {"png_40000x7000", png_header_only(40000, 7000), "img.err.too_big|40000|7000"},
        {"jpeg_40000x7000", jpeg_with_claimed_size(40000, 7000), "img.err.too_big|40000|7000"},
        {"jpeg_zero_height", jpeg_with_claimed_size(10, 0), "img.err.broken"},
        {"jpeg_65535_wide", jpeg_with_claimed_size(65535, 10), "img.err.too_big|65535|10"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.file), c.want) << c.name;
}

TEST(DecodeHostile, HugeClaimsInOtherHeadersAreRefusedBeforeDecoding) {
    using namespace testkit;
    // Patch the header sizes of real files; none holds pixel data for the claimed size.
    Bytes gif = write_gif(solid(4, 4, 1, 2, 3));
    gif[6] = 0xFF;  // screen 65535 x 65535
    gif[7] = 0xFF;
    gif[8] = 0xFF;
    gif[9] = 0xFF;
    Bytes bmp = write_bmp(solid(4, 4, 1, 2, 3));
    bmp[18] = 0xA0;  // width 100000 (0x186A0)
    bmp[19] = 0x86;
    bmp[20] = 0x01;
    bmp[22] = 0xA0;
    bmp[23] = 0x86;
    bmp[24] = 0x01;
    Bytes tiff = write_tiff(solid(4, 4, 1, 2, 3), {.compression = TiffCompression::None});
    // Little-endian TIFF: the first directory's width and length entries hold LONG or SHORT
    // values; rewrite both as LONG 100000.
    const std::uint32_t ifd =
        tiff[4] | (tiff[5] << 8) | (tiff[6] << 16) | (static_cast<std::uint32_t>(tiff[7]) << 24);
    const std::uint32_t count = tiff[ifd] | (tiff[ifd + 1] << 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* e = tiff.data() + ifd + 2 + i * 12;
        const int tag = e[0] | (e[1] << 8);
        if (tag != 256 && tag != 257)
            continue;
        e[2] = 4;
        e[3] = 0;
        e[8] = 0xA0;
        e[9] = 0x86;
        e[10] = 0x01;
        e[11] = 0x00;
    }
    EXPECT_EQ(outcome(gif), "img.err.too_big|65535|65535");
    EXPECT_EQ(outcome(bmp), "img.err.too_big|100000|100000");
    EXPECT_EQ(outcome(tiff), "img.err.too_big|100000|100000");
}

TEST(DecodeHostile, ThousandsOfProgressiveScansAreRefused) {
    const TestImage img = testkit::photo_like(16, 16, 1);
    struct Case {
        int scans;
        std::string want;
    };
    const std::vector<Case> cases = {
        {480, "ok 16x16"},
        {500, "ok 16x16"},
        {501, "img.err.broken"},
        {2080, "img.err.broken"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(testkit::jpeg_with_many_scans(img, c.scans)), c.want) << c.scans;
}

TEST(DecodeHostile, DamagedProfilesAndExifNeverFailTheDecode) {
    using namespace testkit;
    const TestImage img = photo_like(12, 10, 2);
    const Bytes icc = fake_icc(300);
    // ICC chunks that do not add up: a lone "chunk 2 of 3", and a chunk numbered 0.
    auto icc_chunk = [&](std::uint8_t seq, std::uint8_t total) {
        Bytes d{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, seq, total};
        d.insert(d.end(), icc.begin(), icc.end());
        return JpegMarker{0xE2, d};
    };
    const Bytes garbage_exif = {'I', 'I', 0x2A, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    Bytes png_bad_iccp_data{'i', 'c', 'c', 0, 0, 0x78, 0x9C, 0xDE, 0xAD, 0xBE, 0xEF};

    struct Case {
        const char* name;
        Bytes file;
        bool icc;
    };
    const std::vector<Case> cases = {
        {"jpeg_missing_chunks", write_jpeg(img, {.markers = {icc_chunk(2, 3)}}), false},
        {"jpeg_chunk_zero", write_jpeg(img, {.markers = {icc_chunk(0, 1)}}), false},
        {"jpeg_garbage_exif", write_jpeg(img, {.exif = garbage_exif}), false},
        {"png_iccp_not_zlib", write_png(img, {.before_idat = {{"iCCP", png_bad_iccp_data}}}),
         false},
        {"png_garbage_exif", write_png(img, {.exif = garbage_exif}), false},
        {"webp_garbage_exif", write_webp(img, {.exif = garbage_exif}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_image(c.file);
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        EXPECT_EQ(r->icc.has_value(), c.icc);
        EXPECT_EQ(r->orientation, 1);
        EXPECT_EQ(r->width, 12U);
    }
}

TEST(DecodeHostile, RunLengthBmpAndUnsupportedCompressions) {
    // 4 x 2, 8-bit palette with run-length coding: bottom row "2 x idx1, 2 x idx2", top row an
    // absolute run of four indices.
    Bytes f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 12, 0, 0, 0};
    const std::uint8_t info[40] = {40, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0, 1, 0, 0, 0,
                                   0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    f.insert(f.end(), info, info + 40);
    const std::uint8_t pal[12] = {0,   0, 0,   0, 0, 0,
                                  255, 0, 255, 0, 0, 0};  // black, red, blue (BGR0)
    f.insert(f.end(), pal, pal + 12);
    const std::uint8_t rle[] = {2, 1, 2, 2, 0, 0, 0, 4, 2, 1, 0, 2, 0, 1};
    f.insert(f.end(), rle, rle + sizeof rle);
    auto r = decode_image(f);
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    const std::vector<std::uint8_t> want = {
        0,   0, 255, 255, 255, 0, 0,   255,
        0,   0, 0,   255, 0,   0, 255, 255,  // top: blue red black blue
        255, 0, 0,   255, 255, 0, 0,   255,
        0,   0, 255, 255, 0,   0, 255, 255,  // bottom: red red blue blue
    };
    EXPECT_EQ(r->pixels, want);

    Bytes jpeg_in_bmp = f;
    jpeg_in_bmp[30] = 4;
    EXPECT_EQ(outcome(jpeg_in_bmp), "img.err.unsupported");
    Bytes rle_too_short = head(f, f.size() - 6);
    EXPECT_EQ(outcome(rle_too_short), "img.err.broken");
}

// A BMP with a 40-byte header; `extra` (masks, palette) follows the header, then `data`.
Bytes bmp_file(std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t compression,
               const Bytes& extra, const Bytes& data) {
    Bytes f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
    auto le32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            f.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    le32(static_cast<std::uint32_t>(54 + extra.size()));
    le32(40);
    le32(static_cast<std::uint32_t>(w));
    le32(static_cast<std::uint32_t>(h));
    f.push_back(1);
    f.push_back(0);
    f.push_back(static_cast<std::uint8_t>(bits));
    f.push_back(0);
    le32(compression);
    for (int k = 0; k < 5; ++k)
        le32(0);  // image size, resolution, colours used, important
    f.insert(f.end(), extra.begin(), extra.end());
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

TEST(DecodeHostile, BmpLayoutsReadByOwnCode) {
    const Bytes palette = {0, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0};  // black, red, blue (BGR0)
    const Bytes masks565 = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::uint8_t> want;  // RGBA, top row first
    };
    const std::vector<Case> cases = {
        {"bitfields_565",
         bmp_file(3, 1, 16, 3, masks565, {0x00, 0xF8, 0xE0, 0x07, 0x10, 0x84, 0, 0}),
         {255, 0, 0, 255, 0, 255, 0, 255, 132, 130, 132, 255}},
        {"rgb_555",
         bmp_file(2, 1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}),
         {255, 0, 0, 255, 0, 0, 255, 255}},
        {"rle4",
         bmp_file(4, 1, 4, 2, palette, {4, 0x12, 0, 1}),
         {255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255}},
        {"palette_1bit",
         bmp_file(3, 1, 1, 0, palette, {0b10100000, 0, 0, 0}),
         {255, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 255}},
        {"index_past_palette_is_black",
         bmp_file(2, 1, 8, 0, Bytes(palette.begin(), palette.begin() + 8), {1, 2, 0, 0}),
         {255, 0, 0, 255, 0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        auto r = decode_image(c.file);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().wire();
        EXPECT_EQ(r->pixels, c.want) << c.name;
    }
    EXPECT_EQ(outcome(bmp_file(0, 5, 24, 0, {}, {})), "img.err.broken");
    EXPECT_EQ(outcome(bmp_file(-4, 5, 24, 0, {}, {})), "img.err.broken");
    EXPECT_EQ(outcome(bmp_file(2, 1, 12, 0, {}, {0, 0, 0, 0})), "img.err.unsupported");
    EXPECT_EQ(outcome(bmp_file(4, -1, 8, 1, palette, {4, 1, 0, 1})),
              "img.err.broken");  // top-down RLE
}

TEST(DecodeHostile, FuzzFindingsStayMended) {
    // Inputs the decode fuzzer found, kept in its corpus; each with the key it must give.
    struct Case {
        const char* file;
        std::string want;
    };
    const std::vector<Case> cases = {
        // A 9 x 7 HEIF whose grid claims a canvas of hundreds of megabytes.
        {"heif-grid-canvas-oom.heic", "img.err.memory"},
        // A 44553 x 7 HEIF whose grid canvas is nearly as tall as it is wide: within the per-side
        // limit, but gigabytes.
        {"heif-wide-grid-canvas-oom.heic", "img.err.memory"},
    };
    const std::filesystem::path dir =
        std::filesystem::path(MIRVO_SOURCE_DIR) / "tests/fuzz/corpus/decode";
    for (const auto& c : cases) {
        const Bytes file = testkit::read_file_bytes(dir / c.file);
        ASSERT_FALSE(file.empty()) << c.file;
        EXPECT_EQ(outcome(file), c.want) << c.file;
    }
}

}  // namespace
}  // namespace mirvo::decode
