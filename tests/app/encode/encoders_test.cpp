/*
 * Encodes synthetic pictures to WebP, JPEG and PNG and checks the resulting bytes against the
 * codec libraries rather than against stored files. A picture from make_picture usually goes
 * through must_encode, which calls encode_image; the bytes are then parsed into chunks or segments
 * by testing_util and decoded by libwebp, libjpeg or libpng for comparison with the source pixels.
 * The decode helpers report failure as an empty buffer or a false ok flag, so a broken file shows
 * up as a mismatch in the calling test. The tests share no mutable state and can run in any order.
 */
#include "app/encode/encoders.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <span>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <zlib.h>

#include "app/encode/encode.h"
#include "encode_test_util.h"

namespace mirvo::encode {
namespace {

using testing_util::Bytes;
using testing_util::counting_bytes;
using testing_util::make_picture;

// Mean absolute difference of the colour channels.
double mean_diff(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Buffers of unequal length, or empty ones, score 256, one more than two bytes can differ by,
    // so a failed decode exceeds any tolerance. The empty check also keeps the division below from
    // being 0 / 0.
    if (a.size() != b.size() || a.empty())
        return 256;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3)
            sum += std::abs(int{a[i]} - int{b[i]});
    // Dividing before multiplying counts colour samples: 64 x 40 RGBA is 10240 bytes, so 2560
    // pixels and 7680 samples.
    return sum / static_cast<double>(a.size() / 4 * 3);
}

// Returns the largest difference of a single byte, skipping each fourth one unless alpha is
// wanted. Unlike mean_diff, two empty buffers count as equal here and give 0.
int max_diff(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, bool with_alpha) {
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!with_alpha && i % 4 == 3)
            continue;
        worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    }
    return worst;
}

// A failure is recorded without ending the test, because gtest's fatal ASSERT macros need a
// function returning void. The caller carries on with empty Bytes, so it should check the size
// before reading fixed offsets.
Bytes must_encode(const decode::DecodedImage& img, Format f, std::uint8_t q) {
    auto r = encode_image(img, f, q, never_cancelled());
    EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error().wire());
    return r.has_value() ? std::move(r).value() : Bytes{};
}

// ---- WebP ----------------------------------------------------------------------------------

// The same configuration called on libwebp directly.
Bytes libwebp_direct(const decode::DecodedImage& img, int quality, bool lossless) {
    WebPConfig config;
    // The preset fills the whole config, so it has to run before the single fields are set; called
    // later it would overwrite them.
    EXPECT_TRUE(WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0F));
    config.lossless = lossless ? 1 : 0;
    // In lossless mode libwebp reads quality as compression effort, not as loss. It is pinned to
    // 75 here, whatever quality the caller passes, so the encoder under test must ignore the
    // requested quality too if the bytes are to match.
    config.quality = lossless ? 75.0F : static_cast<float>(quality);
    config.method = 4;
    config.use_sharp_yuv = lossless ? 0 : 1;
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Must be set before the import, which then fills the ARGB plane. The conversion to YUV is
    // thereby left to WebPEncode, where use_sharp_yuv takes effect; an import straight to YUV
    // would bypass it.
    pic.use_argb = 1;
    pic.width = static_cast<int>(img.width);
    pic.height = static_cast<int>(img.height);
    WebPPictureImportRGBA(&pic, img.pixels.data(), static_cast<int>(img.width * 4));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    EXPECT_TRUE(WebPEncode(&config, &pic));
    // Copied out first, because clearing the writer below frees the memory it points to.
    Bytes out(writer.mem, writer.mem + writer.size);
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&writer);
    return out;
}

std::vector<std::uint8_t> webp_pixels(const Bytes& file, std::uint32_t w, std::uint32_t h) {
    int dw = 0;
    int dh = 0;
    std::uint8_t* px = WebPDecodeRGBA(file.data(), file.size(), &dw, &dh);
    // A failed decode and a wrong size both give an empty vector, which cannot equal the source
    // pixels. WebPFree accepts the null pointer of a failed decode.
    if (px == nullptr || static_cast<std::uint32_t>(dw) != w ||
        static_cast<std::uint32_t>(dh) != h) {
        WebPFree(px);
        return {};
    }
    std::vector<std::uint8_t> out(px, px + std::size_t{w} * h * 4);
    WebPFree(px);
    return out;
}

// Metadata chunks as libwebp's own demuxer finds them: proof that the container is valid.
struct Demuxed {
    bool ok = false;
    std::uint32_t flags = 0;
    // Both fields stay nullopt when the chunk is absent, so they compare directly with the
    // optional metadata of the source picture.
    std::optional<Bytes> icc;
    std::optional<Bytes> exif;
};
Demuxed demux(const Bytes& file) {
    Demuxed d;
    // WebPData borrows the bytes of file and the demuxer reads from them in place, so file must
    // outlive dmx. The chunk payloads found below are views into the same memory, hence the copies
    // into d.
    WebPData data{file.data(), file.size()};
    WebPDemuxer* dmx = WebPDemux(&data);
    if (dmx == nullptr)
        return d;
    d.ok = true;
    d.flags = WebPDemuxGetI(dmx, WEBP_FF_FORMAT_FLAGS);
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(dmx, "ICCP", 1, &it)) {
        d.icc = Bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    if (WebPDemuxGetChunk(dmx, "EXIF", 1, &it)) {
        d.exif = Bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    WebPDemuxDelete(dmx);
    return d;
}

// Demands byte equality, not just similar pixels, so a change to any encoder setting that affects
// the output fails here. The lossless case asks for quality 80 while the reference runs at 75,
// which also shows that the quality is not passed on.
TEST(WebpEncode, WithoutMetadataTheOutputIsLibwebpsOwn) {
    struct Case {
        const char* name;
        bool alpha;
        Format format;
        std::uint8_t quality;
        bool lossless;
    };
    const Case cases[] = {
        {"lossy opaque", false, Format::Webp, 80, false},
        {"lossy alpha", true, Format::Webp, 60, false},
        {"lossless alpha", true, Format::WebpLossless, 80, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto img = make_picture(64, 48, 3, c.alpha);
        const Bytes ours = must_encode(img, c.format, c.quality);
        EXPECT_EQ(ours, libwebp_direct(img, c.quality, c.lossless));
    }
}

TEST(WebpEncode, RoundTripsExactWhenLosslessAndCloseWhenLossy) {
    const auto opaque = make_picture(80, 60, 5);
    const Bytes lossless = must_encode(opaque, Format::WebpLossless, 10);
    EXPECT_EQ(webp_pixels(lossless, 80, 60), opaque.pixels);
    // The quality plays no part in a lossless file.
    EXPECT_EQ(lossless, must_encode(opaque, Format::WebpLossless, 95));

    const auto px = webp_pixels(must_encode(opaque, Format::Webp, 90), 80, 60);
    ASSERT_FALSE(px.empty());
    // Two limits work together: the low mean catches an overall colour shift, while the looser
    // maximum lets single samples at sharp edges stray, as chroma subsampling makes them do.
    EXPECT_LE(mean_diff(px, opaque.pixels), 3.0);
    EXPECT_LE(max_diff(px, opaque.pixels, false), 64);
}

// Covers files that need the extended container. The flags byte combines 0x20 for a profile, 0x10
// for alpha and 0x08 for EXIF, so profile plus EXIF gives 0x28 and alpha plus EXIF gives 0x18. The
// lengths 41 and 301 are odd on purpose of the padding check further down.
TEST(WebpEncode, ExtendedContainerCarriesProfileAndExif) {
    struct Case {
        const char* name;
        bool alpha;
        Format format;
        std::size_t icc_len;   // 0: none
        std::size_t exif_len;  // 0: none
        std::uint8_t flags;
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {"lossy alpha exif", true, Format::Webp, 0, 40, 0x18, {"VP8X", "ALPH", "VP8 ", "EXIF"}},
        {"lossy opaque icc+exif",
         false,
         Format::Webp,
         200,
         41,
         0x28,
         {"VP8X", "ICCP", "VP8 ", "EXIF"}},
        {"lossless opaque odd icc",
         false,
         Format::WebpLossless,
         301,
         0,
         0x20,
         {"VP8X", "ICCP", "VP8L"}},
        {"lossless alpha icc", true, Format::WebpLossless, 128, 0, 0x30, {"VP8X", "ICCP", "VP8L"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = make_picture(40, 30, 7, c.alpha);
        if (c.icc_len)
            img.icc = counting_bytes(c.icc_len, 1);
        if (c.exif_len)
            img.exif = counting_bytes(c.exif_len, 9);
        const Bytes file = must_encode(img, c.format, 75);
        // 30 bytes are the 12-byte RIFF header, the 8-byte chunk header and the 10-byte VP8X
        // payload. The assertion stops the test before the fixed offsets below, the last of them
        // byte 29, could run past the end.
        ASSERT_GE(file.size(), 30U);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
        // The RIFF size leaves out the tag and the size field itself, 8 bytes together.
        EXPECT_EQ(testing_util::le32(file.data() + 4), file.size() - 8);
        EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "WEBP");
        EXPECT_EQ(file[20], c.flags);
        // The canvas sides are stored less one in 24 bits, so 40 x 30 appears as 39 and 29.
        EXPECT_EQ(testing_util::le24(file.data() + 24), 39U);
        EXPECT_EQ(testing_util::le24(file.data() + 27), 29U);

        const auto chunks = testing_util::riff_chunks(file);
        std::vector<std::string> types;
        for (const auto& ch : chunks)
            types.push_back(ch.type);
        // Comparing the whole list fixes the order as well as the presence: the profile comes
        // before the image data and EXIF after it.
        EXPECT_EQ(types, c.chunks);
        for (const auto& ch : chunks) {
            if (ch.type == "ICCP") {
                EXPECT_EQ(ch.data, *img.icc);
            }
            if (ch.type == "EXIF") {
                EXPECT_EQ(ch.data, *img.exif);
            }
            // The pad byte after an odd payload is 0.
            if (ch.stored_length % 2 == 1) {
                // offset + stored_length is the first byte after the payload. The stored length
                // leaves the pad out, so a 41-byte EXIF payload takes up 42 bytes in the file.
                EXPECT_EQ(file[ch.offset + ch.stored_length], 0);
            }
        }

        const Demuxed d = demux(file);
        ASSERT_TRUE(d.ok);
        // These compare optionals, so a case without a profile or EXIF also requires that the
        // demuxer finds none.
        EXPECT_EQ(d.icc, img.icc);
        EXPECT_EQ(d.exif, img.exif);
        const auto px = webp_pixels(file, 40, 30);
        ASSERT_FALSE(px.empty());
        // Exact pixels are demanded only without alpha: unless told to be exact, lossless libwebp
        // may change the colours under fully transparent pixels.
        if (c.format == Format::WebpLossless && !c.alpha) {
            EXPECT_EQ(px, img.pixels);
        }
    }
}

TEST(WebpEncode, RiffChunkPadsOddPayloads) {
    Bytes out;
    const Bytes odd = {1, 2, 3};
    // Four tag bytes, four little-endian size bytes, three payload bytes and one pad byte make 12.
    // The size field still says 3.
    write_riff_chunk(out, "ICCP", odd);
    EXPECT_EQ(out, (Bytes{'I', 'C', 'C', 'P', 3, 0, 0, 0, 1, 2, 3, 0}));
    // The function appends to out, and an even payload gets no pad: 8 + 2 = 10 further bytes.
    write_riff_chunk(out, "EXIF", Bytes{7, 8});
    EXPECT_EQ(out.size(), 12U + 10U);
}

// 16383 is the longest side WebP can store. The limit holds for width and height separately, and
// the error text names both, width first. Keeping the other side at 10 keeps the pictures small.
TEST(WebpEncode, SidesOfSixteenThousandThreeHundredEightyFourAreRefused) {
    struct Case {
        std::uint32_t w, h;
        const char* error;  // nullptr: encodes
    };
    const Case cases[] = {
        {16383, 10, nullptr},
        {16384, 10, "img.err.webp_side|16384|10"},
        {10, 16384, "img.err.webp_side|10|16384"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        decode::DecodedImage img;
        img.width = c.w;
        img.height = c.h;
        img.pixels.assign(std::size_t{c.w} * c.h * 4, 200);
        for (Format f : {Format::Webp, Format::WebpLossless}) {
            auto r = encode_image(img, f, 50, never_cancelled());
            if (c.error == nullptr) {
                // gtest evaluates the streamed message only when the assertion fails, so error()
                // is not called on a result that holds a value.
                ASSERT_TRUE(r.has_value()) << r.error().wire();
                int w = 0;
                int h = 0;
                ASSERT_TRUE(WebPGetInfo(r->data(), r->size(), &w, &h));
                EXPECT_EQ(w, static_cast<int>(c.w));
            } else {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().wire(), c.error);
            }
        }
    }
}

// Encodes one picture at several qualities through a single WebpQualitySearch and requires the
// bytes encode_image gives for the same quality. Whatever the search keeps between calls must
// therefore never show in its output.
TEST(WebpEncode, QualitySearchGivesThePlainEncodersBytes) {
    struct Case {
        const char* name;
        bool alpha;
        bool metadata;
        bool clear_left;  // left half fully transparent: the encoder flattens such blocks
    };
    const Case cases[] = {{"opaque", false, false, false},
                          {"alpha", true, false, false},
                          {"alpha+meta", true, true, false},
                          {"transparent half", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebpQualitySearch search;
        // Two pictures of different sizes in turn, as the shrinking passes hand them over.
        for (std::uint32_t w : {96U, 61U}) {
            SCOPED_TRACE(w);
            auto img = make_picture(w, w * 2 / 3, w, c.alpha, 30);
            // i / 4 % w is the pixel's column. With w = 61, w / 2 is 30, so columns 0 to 29 lose
            // their alpha and the rest keep theirs.
            if (c.clear_left)
                for (std::size_t i = 0; i < img.pixels.size(); i += 4)
                    if (i / 4 % w < w / 2)
                        img.pixels[i + 3] = 0;
            if (c.metadata) {
                img.icc = counting_bytes(99, 4);
                img.exif = counting_bytes(30, 6);
            }
            // Called whenever the picture changes, before its first encode; the four qualities
            // that follow then run without a reset between them.
            search.reset();
            // The qualities go down and up again, so a result that depended on the previous
            // quality would differ from the plain encode.
            for (std::uint8_t q :
                 {std::uint8_t{82}, std::uint8_t{20}, std::uint8_t{51}, std::uint8_t{100}}) {
                SCOPED_TRACE(int{q});
                auto r = search.encode(img, q, never_cancelled());
                ASSERT_TRUE(r.has_value()) << r.error().wire();
                EXPECT_EQ(*r, must_encode(img, Format::Webp, q));
            }
        }
    }
    WebpQualitySearch search;
    decode::DecodedImage wide;
    // The search has to apply the same side limit and cancellation as encode_image, with the same
    // error texts. A height of 1 keeps the refused picture at 64 KiB.
    wide.width = 16384;
    wide.height = 1;
    wide.pixels.assign(16384 * 4, 1);
    auto side = search.encode(wide, 50, never_cancelled());
    ASSERT_FALSE(side.has_value());
    EXPECT_EQ(side.error().wire(), "img.err.webp_side|16384|1");
    auto stop = search.encode(make_picture(8, 8), 50, [] { return true; });
    ASSERT_FALSE(stop.has_value());
    EXPECT_EQ(stop.error().wire(), "img.err.cancelled");
}

TEST(EncodeImage, CancellationStopsEveryFormat) {
    const auto img = make_picture(32, 32);
    for (Format f : {Format::Webp, Format::WebpLossless, Format::Jpg, Format::Png}) {
        // The predicate says stop from the first question, so no format may return a file, however
        // small the picture.
        auto r = encode_image(img, f, 80, [] { return true; });
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().wire(), "img.err.cancelled");
    }
    // A predicate that throws counts as a stop request.
    auto thrown =
        encode_image(img, Format::Png, 80, []() -> bool { throw std::runtime_error("x"); });
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error().wire(), "img.err.cancelled");
}

TEST(EncodeImage, WebpEncodingInProgressIsStoppedByTheProgressHook) {
    const auto img = make_picture(512, 512, 2);
    // True from the second question on: the entry check passes, libwebp's progress hook stops.
    std::atomic<int> asked{0};
    // fetch_add returns the old count: the first question sees 0 and goes on, the second sees 1
    // and stops.
    auto r = encode_image(img, Format::Webp, 80, [&] { return asked.fetch_add(1) >= 1; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().wire(), "img.err.cancelled");
    // Proves that the stop came from a later question; a single one would mean the encoder was
    // never asked again after its entry check.
    EXPECT_GE(asked.load(), 2);
}

// ---- JPEG ----------------------------------------------------------------------------------

struct JpegDecoded {
    // Set as the last step of decode_into, so it stays false when an error cuts decoding short,
    // even if w, h and rgba are already filled.
    bool ok = false;
    std::vector<std::uint8_t> rgba;
    std::uint32_t w = 0, h = 0;
};

struct TestJpegErr {
    // Has to stay the first member: libjpeg hands back a pointer to mgr, and test_jpeg_exit casts
    // it to the enclosing TestJpegErr to reach jump.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process, which would take the whole test run with it. A
// replacement must not return either, so it jumps back into decode_into.
extern "C" void test_jpeg_exit(j_common_ptr c) {
    std::longjmp(reinterpret_cast<TestJpegErr*>(c->err)->jump, 1);
}

// Decodes with libjpeg itself: the file must be one a standard decoder reads.
bool decode_into(const Bytes& file, jpeg_decompress_struct& d, TestJpegErr& err, JpegDecoded& out) {
    // jpeg_std_error fills in every handler, so error_exit can only be replaced after it.
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = test_jpeg_exit;
    // Set before the first libjpeg call that can fail, since a jump to an unfilled buffer is
    // undefined. The jump runs no destructors, so this function keeps no local object that owns
    // anything; d, err and out belong to the caller and are still there for cleanup.
    if (setjmp(err.jump) != 0)
        return false;
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(),
                 static_cast<unsigned long>(file.size()));  // NOLINT(google-runtime-int)
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK)
        return false;
    // Must come between reading the header, which chooses a default colour space, and starting
    // decompression, which fixes the output layout. RGBA output, a libjpeg-turbo extension, gives
    // four bytes per pixel like the source pictures.
    d.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&d);
    out.w = d.output_width;
    out.h = d.output_height;
    out.rgba.resize(std::size_t{out.w} * out.h * 4);
    while (d.output_scanline < d.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out anew for
        // each line.
        JSAMPROW row = out.rgba.data() + std::size_t{d.output_scanline} * out.w * 4;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    out.ok = true;
    return true;
}

JpegDecoded decode_jpeg(const Bytes& file) {
    JpegDecoded out;
    // Zeroed so that jpeg_destroy_decompress finds null pointers rather than garbage if decoding
    // fails before the struct is set up.
    jpeg_decompress_struct d{};
    TestJpegErr err{};
    decode_into(file, d, err, out);
    jpeg_destroy_decompress(&d);
    return out;
}

// Checks the file's structure marker by marker. Qualities 89 and 90 lie on either side of the
// point where chroma subsampling ends, and the odd size 33 x 17 is no multiple of a block.
TEST(JpegEncode, LayoutScansAndSubsampling) {
    for (std::uint8_t q : {std::uint8_t{20}, std::uint8_t{89}, std::uint8_t{90}}) {
        SCOPED_TRACE(int{q});
        const Bytes file = must_encode(make_picture(33, 17), Format::Jpg, q);
        const auto segs = testing_util::jpeg_segments(file);
        ASSERT_FALSE(segs.empty());
        ASSERT_EQ(segs.front().marker, 0xE0);
        const Bytes& app0 = segs.front().data;
        ASSERT_EQ(app0.size(), 14U);
        // The explicit length 5 keeps the terminating zero, which is part of the identifier; built
        // from the literal alone, the string would stop before it.
        EXPECT_EQ(std::string(app0.begin(), app0.begin() + 5), std::string("JFIF\0", 5));
        EXPECT_EQ(app0[5], 1);  // version 1.2
        EXPECT_EQ(app0[6], 2);
        EXPECT_EQ(app0[7], 0);  // no density unit, 1 x 1
        EXPECT_EQ(app0[9], 1);
        EXPECT_EQ(app0[11], 1);
        EXPECT_EQ(app0[12], 0);
        EXPECT_EQ(app0[13], 0);

        std::vector<std::array<int, 3>> scans;  // component id, Ss, Se
        bool sof2 = false;
        for (const auto& s : segs) {
            EXPECT_NE(s.marker, 0xC0);  // never baseline
            EXPECT_NE(s.marker, 0xDD);  // no restart interval
            if (s.marker == 0xDB) {
                EXPECT_EQ(s.data[0] >> 4, 0) << "8-bit quantisation tables";
            }
            if (s.marker == 0xC2) {
                sof2 = true;
                EXPECT_EQ(s.data[0], 8);
                // Height comes before width, both big-endian.
                EXPECT_EQ((s.data[1] << 8) | s.data[2], 17);
                EXPECT_EQ((s.data[3] << 8) | s.data[4], 33);
                ASSERT_EQ(s.data[5], 3);
                // Sampling factors sit in the two nibbles, horizontal then vertical. 0x22 for luma
                // beside 0x11 for chroma halves the chroma resolution both ways; from quality 90
                // on all three components use 0x11 and keep full resolution.
                const int luma = q < 90 ? 0x22 : 0x11;
                // Component entries start at byte 6 and take three bytes each (id, sampling,
                // table), which puts the sampling bytes at 7, 10 and 13.
                EXPECT_EQ(s.data[7], luma);
                EXPECT_EQ(s.data[10], 0x11);
                EXPECT_EQ(s.data[13], 0x11);
            }
            if (s.marker == 0xDA) {
                ASSERT_EQ(s.data[0], 1) << "one component per scan";
                const std::size_t n = s.data.size();
                EXPECT_EQ(s.data[n - 1], 0) << "Ah = Al = 0";
                // Ss, Se and the Ah/Al byte are the last three of the scan header, so they are
                // counted from its end.
                scans.push_back({s.data[1], s.data[n - 3], s.data[n - 2]});
            }
        }
        EXPECT_TRUE(sof2);
        // Three DC scans come first, then the AC coefficients in the bands 1-20, 21-41 and 42-63
        // for each component in turn. The bands must meet without a gap or overlap, since each
        // coefficient is sent once at full precision.
        const std::vector<std::array<int, 3>> expected = {
            {1, 0, 0},   {2, 0, 0},   {3, 0, 0},   {1, 1, 20},  {2, 1, 20},  {3, 1, 20},
            {1, 21, 41}, {2, 21, 41}, {3, 21, 41}, {1, 42, 63}, {2, 42, 63}, {3, 42, 63}};
        EXPECT_EQ(scans, expected);
        EXPECT_EQ(segs.back().marker, 0xD9);
    }
}

// The example tables of the JPEG standard (Annex K), in natural order.
constexpr int kAnnexKLuma[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                 58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                 22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                 77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                 103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr int kAnnexKChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                   24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                   99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                   99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Natural-order index of each coefficient in the zig-zag order DQT stores.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

TEST(JpegEncode, QuantisationTablesAreTheExampleTablesScaledByQuality) {
    for (int q : {1, 20, 50, 75, 89, 90, 100}) {
        SCOPED_TRACE(q);
        // The IJG scaling, held to what an 8-bit table can carry.
        const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
        // Adding 50 rounds to nearest. For base 16, quality 20 has scale 250 and gives 4050 / 100
        // = 40; quality 1 has scale 5000 and gives 800, held to 255; quality 100 has scale 0 and
        // gives 0, raised to 1 because a divisor of zero is not allowed.
        const auto scaled = [scale](int base) {
            return std::clamp((base * scale + 50) / 100, 1, 255);
        };
        const Bytes file =
            must_encode(make_picture(24, 24), Format::Jpg, static_cast<std::uint8_t>(q));
        std::array<std::vector<int>, 4> tables;
        std::vector<int> table_of_component;
        for (const auto& s : testing_util::jpeg_segments(file)) {
            if (s.marker == 0xDB) {
                // One DQT segment may carry several tables, each a precision-and-id byte followed
                // by 64 entries, so the loop moves on by 65.
                for (std::size_t pos = 0; pos + 65 <= s.data.size(); pos += 65) {
                    ASSERT_EQ(s.data[pos] >> 4, 0) << "8-bit entries";
                    auto& t = tables[s.data[pos] & 3];
                    t.assign(64, 0);
                    // Undoes the zig-zag order so that entries line up with the Annex K arrays:
                    // the file's entry 2 goes to index 8, the start of the second row.
                    for (int k = 0; k < 64; ++k)
                        t[static_cast<std::size_t>(kZigzag[k])] =
                            s.data[pos + 1 + static_cast<std::size_t>(k)];
                }
            }
            // Bytes 8, 11 and 14 name the table each component uses. Following them avoids
            // assuming that luma has table 0.
            if (s.marker == 0xC2)
                for (std::size_t c = 0; c < 3; ++c)
                    table_of_component.push_back(s.data[8 + 3 * c]);
        }
        ASSERT_EQ(table_of_component.size(), 3U);
        EXPECT_EQ(table_of_component[1], table_of_component[2]);
        const auto& luma = tables[static_cast<std::size_t>(table_of_component[0])];
        const auto& chroma = tables[static_cast<std::size_t>(table_of_component[1])];
        // A table that a component names but the file never defines is still empty here, so the
        // sizes are checked before indexing.
        ASSERT_EQ(luma.size(), 64U);
        ASSERT_EQ(chroma.size(), 64U);
        for (std::size_t i = 0; i < 64; ++i) {
            EXPECT_EQ(luma[i], scaled(kAnnexKLuma[i])) << "luma " << i;
            EXPECT_EQ(chroma[i], scaled(kAnnexKChroma[i])) << "chroma " << i;
        }
    }
}

TEST(JpegEncode, DecodesCloseToTheSourceAndIgnoresAlpha) {
    auto img = make_picture(64, 40, 4, true);
    const Bytes file = must_encode(img, Format::Jpg, 92);
    const JpegDecoded d = decode_jpeg(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.w, 64U);
    EXPECT_EQ(d.h, 40U);
    // The source has ramped alpha and the decoded file none, so both comparisons must look at
    // colour alone.
    EXPECT_LE(mean_diff(d.rgba, img.pixels), 3.0);
    EXPECT_LE(max_diff(d.rgba, img.pixels, false), 48);
    // Alpha is not part of the file: the same colours with other alpha give the same bytes.
    auto opaque = img;
    for (std::size_t i = 3; i < opaque.pixels.size(); i += 4)
        opaque.pixels[i] = 255;
    EXPECT_EQ(file, must_encode(opaque, Format::Jpg, 92));
}

// The APP1 and APP2 segments of a file, and the profile put back together from APP2.
struct JpegMeta {
    int app1 = 0;
    std::optional<Bytes> exif;
    std::vector<std::pair<int, int>> icc_seq;  // (number, count)
    Bytes icc;
};
JpegMeta jpeg_meta(const Bytes& file) {
    JpegMeta m;
    const auto segs = testing_util::jpeg_segments(file);
    EXPECT_FALSE(segs.empty());
    for (const auto& s : segs) {
        if (s.marker == 0xE1) {
            ++m.app1;
            EXPECT_EQ(std::string(s.data.begin(), s.data.begin() + 6), std::string("Exif\0\0", 6));
            m.exif = Bytes(s.data.begin() + 6, s.data.end());
        }
        if (s.marker == 0xE2) {
            EXPECT_EQ(std::string(s.data.begin(), s.data.begin() + 12),
                      std::string("ICC_PROFILE\0", 12));
            // Bytes 12 and 13 hold the chunk's number, counted from 1, and the total. Payloads are
            // joined in file order without sorting, so icc_seq has to be checked along with icc.
            m.icc_seq.emplace_back(s.data[12], s.data[13]);
            m.icc.insert(m.icc.end(), s.data.begin() + 14, s.data.end());
        }
    }
    return m;
}

// A segment's 16-bit length counts its own two bytes, leaving 65533 for data. Less the 14-byte
// profile header that is 65519, and less the 6-byte Exif prefix 65527, so the first case fills
// both exactly. One more profile byte spills into a second segment, whereas EXIF cannot be split:
// 70000 bytes are left out and the encode still succeeds.
TEST(JpegEncode, ProfileChunksAndExifSegment) {
    struct Case {
        std::size_t icc_len;
        std::size_t exif_len;
        std::vector<std::pair<int, int>> icc_seq;
        bool exif_kept;
    };
    const Case cases[] = {
        {65519, 65527, {{1, 1}}, true},
        {65520, 70000, {{1, 2}, {2, 2}}, false},
        {0, 10, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.icc_len) + "/" + std::to_string(c.exif_len));
        auto img = make_picture(16, 16);
        if (c.icc_len)
            img.icc = counting_bytes(c.icc_len, 3);
        img.exif = counting_bytes(c.exif_len, 5);
        const Bytes file = must_encode(img, Format::Jpg, 80);
        // JFIF first, then the EXIF segment, then the profile, all before the tables.
        std::vector<int> head;
        for (const auto& s : testing_util::jpeg_segments(file)) {
            if (s.marker < 0xE0 || s.marker > 0xEF)
                break;
            head.push_back(s.marker);
        }
        std::vector<int> expected_head = {0xE0};
        if (c.exif_kept)
            expected_head.push_back(0xE1);
        // Adds one APP2 marker per expected profile chunk, and none when the case has no profile.
        expected_head.insert(expected_head.end(), c.icc_seq.size(), 0xE2);
        EXPECT_EQ(head, expected_head);
        const JpegMeta m = jpeg_meta(file);
        EXPECT_EQ(m.icc_seq, c.icc_seq);
        if (c.icc_len) {
            EXPECT_EQ(m.icc, *img.icc);
        }
        EXPECT_EQ(m.app1, c.exif_kept ? 1 : 0);
        if (c.exif_kept) {
            EXPECT_EQ(m.exif, img.exif);
        }
        EXPECT_TRUE(decode_jpeg(file).ok);
    }
}

TEST(JpegEncode, ProfileNeedingMoreThan254SegmentsFails) {
    auto img = make_picture(8, 8);
    // One byte more than 254 full segments hold. Unlike EXIF that is too long, the profile is not
    // dropped: the whole encode fails.
    img.icc = Bytes(std::size_t{254} * 65519 + 1, 7);
    auto r = encode_image(img, Format::Jpg, 80, never_cancelled());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().wire(), "img.err.encode");

    // Now 254 * 65519 bytes, which fills the last permitted segment exactly.
    img.icc->pop_back();
    EXPECT_EQ(jpeg_meta(must_encode(img, Format::Jpg, 80)).icc_seq.size(), 254U);
}

// ---- PNG -----------------------------------------------------------------------------------

std::vector<std::uint8_t> png_pixels(const Bytes& file, std::uint32_t w, std::uint32_t h) {
    png_image image{};
    // libpng's simplified API wants the struct zeroed and the version set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return {};
    // Set after the header is read, since that call stores the file's own format, and before
    // PNG_IMAGE_SIZE, which works out the buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    const bool ok = image.width == w && image.height == h &&
                    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    // Releases the read state when a size mismatch has skipped png_image_finish_read.
    png_image_free(&image);
    return ok ? out : std::vector<std::uint8_t>{};
}

Bytes inflate_all(const Bytes& in) {
    Bytes out(1 << 20);
    // len is the capacity going in and the real size coming out. Data that inflates to more than 1
    // MiB fails and gives an empty result.
    uLongf len = out.size();
    if (uncompress(out.data(), &len, in.data(), in.size()) != Z_OK)
        return {};
    out.resize(len);
    return out;
}

TEST(PngEncode, ColourTypeFollowsAlphaAndPixelsRoundTrip) {
    struct Case {
        const char* name;
        bool ramp;
        int one_pixel_alpha;  // -1: unchanged
        int colour_type;
    };
    const Case cases[] = {
        {"opaque", false, -1, 2},
        {"one pixel 254", false, 254, 6},
        {"alpha ramp", true, -1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = make_picture(37, 23, 11, c.ramp);
        if (c.one_pixel_alpha >= 0)
            img.pixels[4 * 100 + 3] = static_cast<std::uint8_t>(c.one_pixel_alpha);
        const Bytes file = must_encode(img, Format::Png, 50);
        const auto chunks = testing_util::png_chunks(file);
        ASSERT_FALSE(chunks.empty());
        ASSERT_EQ(chunks.front().type, "IHDR");
        const Bytes& ihdr = chunks.front().data;
        EXPECT_EQ(testing_util::be32(ihdr.data()), 37U);
        EXPECT_EQ(testing_util::be32(ihdr.data() + 4), 23U);
        EXPECT_EQ(ihdr[8], 8);
        EXPECT_EQ(ihdr[9], c.colour_type);
        EXPECT_EQ(ihdr[12], 0);  // not interlaced
        EXPECT_EQ(chunks.back().type, "IEND");
        // Decoding to RGBA gives the type 2 file an alpha of 255 throughout, so the opaque case
        // can be compared with its four-channel source as well.
        EXPECT_EQ(png_pixels(file, 37, 23), img.pixels);
        // The quality plays no part.
        EXPECT_EQ(file, must_encode(img, Format::Png, 99));
    }
}

TEST(PngEncode, ProfileAndExifAreWrittenAsGivenBeforeTheImageData) {
    auto img = make_picture(20, 20);
    // Not a profile libpng would accept: the header's size field does not match.
    img.icc = counting_bytes(333, 2);
    img.exif = counting_bytes(50, 8);
    const Bytes file = must_encode(img, Format::Png, 0);
    const auto chunks = testing_util::png_chunks(file);
    std::vector<std::string> types;
    for (const auto& c : chunks)
        types.push_back(c.type);
    // The order matters to readers, as PNG requires iCCP to precede the image data. The exact list
    // also rules out extra chunks and a second IDAT.
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "iCCP", "eXIf", "IDAT", "IEND"}));
    ASSERT_EQ(types.size(), 5U);
    const Bytes& iccp = chunks[1].data;
    const std::string name(iccp.begin(), std::find(iccp.begin(), iccp.end(), 0));
    ASSERT_FALSE(name.empty());
    ASSERT_LT(name.size(), 80U);
    // The profile name ends in a zero byte at index name.size(); the compression method follows
    // it, and the zlib stream starts at name.size() + 2.
    EXPECT_EQ(iccp[name.size() + 1], 0) << "compression method";
    EXPECT_EQ(
        inflate_all(Bytes(iccp.begin() + static_cast<std::ptrdiff_t>(name.size()) + 2, iccp.end())),
        *img.icc);
    EXPECT_EQ(chunks[2].data, *img.exif);
}

TEST(PngEncode, CompressesSmoothPicturesWell) {
    // Adaptive filtering and deflate level 9: a smooth gradient shrinks far below its raw size.
    decode::DecodedImage img;
    img.width = 256;
    img.height = 256;
    img.pixels.resize(256 * 256 * 4);
    for (std::size_t i = 0; i < 256 * 256; ++i) {
        // Red follows the column and green the row, so neighbouring pixels differ by a constant
        // step that row filters turn into long runs of equal bytes.
        img.pixels[i * 4] = static_cast<std::uint8_t>(i % 256);
        img.pixels[i * 4 + 1] = static_cast<std::uint8_t>(i / 256);
        img.pixels[i * 4 + 2] = 90;
        img.pixels[i * 4 + 3] = 255;
    }
    const Bytes file = must_encode(img, Format::Png, 0);
    // The raw RGB size is 196608 bytes, so the file must stay below 3932.
    EXPECT_LT(file.size(), 256U * 256U * 3U / 50U);
    EXPECT_EQ(png_pixels(file, 256, 256), img.pixels);
}

}  // namespace
}  // namespace mirvo::encode
