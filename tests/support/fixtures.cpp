/*
 * Builds the pictures, encoded image files and temporary folders that tests work on. A TestImage
 * holds RGBA bytes, four per pixel; each writer converts them to its format's sample layout and
 * returns the finished file in memory. JPEG, WebP, GIF, TIFF and HEIC go through their libraries,
 * while PNG and BMP are put together byte by byte, so that tests can also ask for odd or false
 * contents. Apart from the HEIC writer, which returns an empty optional, a writer that fails ends
 * the program through die. The remaining helpers handle files, waiting and simulated write errors.
 */
#include "fixtures.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

namespace mirvo::testkit {

namespace {

// Aborts the whole test program instead of failing one test, so callers need no error result and
// no cleanup on the paths that end here.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "fixture writer failed: %s\n", what);
    std::abort();
}

// Clamps before narrowing; a plain cast would wrap, turning 260 into 4 and putting dark specks
// into bright areas.
std::uint8_t u8(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// The byte writers keep the low bits of the value and drop the rest: 0x1234 becomes 12 34 here and
// 34 12 in put_le16.
void put_be16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put_be32(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 24));
    b.push_back(static_cast<std::uint8_t>(v >> 16));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void put_le16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v >> 16));
    b.push_back(static_cast<std::uint8_t>(v >> 24));
}
void put_16(Bytes& b, ByteOrder o, std::uint32_t v) {
    if (o == ByteOrder::Little) {
        put_le16(b, v);
    } else {
        put_be16(b, v);
    }
}
void put_32(Bytes& b, ByteOrder o, std::uint32_t v) {
    if (o == ByteOrder::Little) {
        put_le32(b, v);
    } else {
        put_be32(b, v);
    }
}
void append(Bytes& b, std::span<const std::uint8_t> s) {
    b.insert(b.end(), s.begin(), s.end());
}
// Stops at the first zero byte and does not add one, so callers that need a terminator push it
// themselves and binary data has to use the span overload.
void append(Bytes& b, const char* s) {
    b.insert(b.end(), s, s + std::strlen(s));
}

// Mixes the bits so that neighbouring inputs give unrelated results. It is a fixed function with
// no state, which makes pictures built on it repeatable.
std::uint32_t hash32(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Widens before multiplying, so a large width times height does not wrap at 32 bits.
std::size_t pixel_count(const TestImage& img) {
    return static_cast<std::size_t>(img.width) * img.height;
}

// The weights add up to 1000 and the 500 rounds to nearest. White gives (255000 + 500) / 1000 =
// 255, so the cast cannot overflow.
std::uint8_t luma(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

}  // namespace

// ---- pictures ------------------------------------------------------------------------------

TestImage photo_like(std::uint32_t width, std::uint32_t height, std::uint32_t seed, Alpha alpha) {
    // Smooth gradients and waves plus a little noise stand in for a photo. The same size, seed and
    // alpha mode give the same picture, because the noise is hashed from position and seed rather
    // than drawn from a generator.
    TestImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(pixel_count(img) * 4);
    // The divisor is the last column's index, so fx runs from 0 to 1. Treating a width of 1 as 2
    // avoids dividing by zero; fx is then 0 for the single column.
    const double w = std::max<std::uint32_t>(width, 2) - 1;
    const double h = std::max<std::uint32_t>(height, 2) - 1;
    const double phase = (seed % 97) * 0.1;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double fx = x / w;
            const double fy = y / h;
            const std::uint32_t n = hash32(x * 73856093U ^ y * 19349663U ^ seed * 83492791U);
            // The remainder 0 to 12 shifts to -6 to 6. The same noise is added to red, green and
            // blue, so it changes brightness more than hue.
            const int noise = static_cast<int>(n % 13) - 6;
            std::uint8_t* p = img.at(x, y);
            p[0] = u8(static_cast<int>(40 + 170 * fx + 30 * std::sin(6.0 * fy + phase)) + noise);
            p[1] = u8(static_cast<int>(60 + 120 * fy + 40 * std::cos(5.0 * fx - phase)) + noise);
            p[2] = u8(static_cast<int>(200 - 150 * (fx * fy) + 25 * std::sin(9.0 * (fx + fy))) +
                      noise);
            // The alpha ramp goes from 0 in the top left corner to 255 in the bottom right one, so
            // it includes fully transparent pixels.
            p[3] = alpha == Alpha::Opaque
                       ? 255
                       : u8(static_cast<int>(std::lround(255.0 * (fx * 0.5 + fy * 0.5))));
        }
    }
    return img;
}

// Gives every pixel its own colour for up to 65536 pixels, so a swapped, lost or shifted pixel
// shows in a comparison. Red holds the low byte of the index, and green holds the high byte mixed
// with red, so the two together lead back to the index. Pixel 0 is (0, 0, 13) and pixel 256 is (0,
// 1, 13).
TestImage distinct_pixels(std::uint32_t width, std::uint32_t height, Alpha alpha) {
    TestImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(pixel_count(img) * 4);
    for (std::uint32_t i = 0; i < width * height; ++i) {
        std::uint8_t* p = img.pixels.data() + static_cast<std::size_t>(i) * 4;
        const std::uint32_t lo = i & 0xFFU;
        const std::uint32_t hi = (i >> 8) & 0xFFU;
        p[0] = static_cast<std::uint8_t>(lo);
        p[1] = static_cast<std::uint8_t>(hi ^ ((lo * 37U) & 0xFFU));
        p[2] = static_cast<std::uint8_t>((i * 97U + 13U) & 0xFFU);
        // The remainder is at most 254, so alpha runs from 1 to 255 and is never 0. Pixel 256 gets
        // 1 + 13568 % 255 = 54.
        p[3] = alpha == Alpha::Opaque ? 255 : static_cast<std::uint8_t>(1 + (i * 53U) % 255U);
    }
    return img;
}

TestImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                std::uint8_t b, std::uint8_t a) {
    TestImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(pixel_count(img) * 4);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = r;
        img.pixels[i + 1] = g;
        img.pixels[i + 2] = b;
        img.pixels[i + 3] = a;
    }
    return img;
}

// Returns the largest difference of any single channel, alpha included. A mismatch in size returns
// 255, the largest value a channel can differ by, so a tolerance check below that fails without a
// separate size test.
int max_channel_diff(const TestImage& a, std::span<const std::uint8_t> rgba, std::uint32_t width,
                     std::uint32_t height) {
    if (a.width != width || a.height != height || a.pixels.size() != rgba.size())
        return 255;
    int worst = 0;
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        // Widening to int first keeps the subtraction signed; 3 - 5 must give 2 after abs.
        worst = std::max(worst, std::abs(int{a.pixels[i]} - int{rgba[i]}));
    }
    return worst;
}

int max_channel_diff(const TestImage& a, const TestImage& b) {
    return max_channel_diff(a, b.pixels, b.width, b.height);
}

// ---- EXIF ----------------------------------------------------------------------------------

Bytes make_exif_entries(ByteOrder order, const std::vector<ExifEntry>& entries) {
    Bytes b;
    append(b, order == ByteOrder::Little ? "II" : "MM");
    put_16(b, order, 42);
    // The offset counts from the start of the block, and 8 points right behind this header.
    put_32(b, order, 8);
    put_16(b, order, static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) {
        put_16(b, order, e.tag);
        put_16(b, order, e.type);
        put_32(b, order, e.count);
        // A single SHORT sits in the first two bytes of the four-byte value field. Written as a
        // 32-bit number, a big-endian orientation of 6 would be 00 00 00 06, and a reader taking
        // the first two bytes would see 0.
        if (e.type == 3 && e.count == 1) {
            put_16(b, order, e.value & 0xFFFFU);
            put_16(b, order, 0);
        } else {
            put_32(b, order, e.value);
        }
    }
    put_32(b, order, 0);
    return b;
}

// With no orientation the block is still valid and holds just the width entry: 26 bytes instead of
// 38.
Bytes make_exif(ByteOrder order, std::optional<std::uint16_t> orientation) {
    std::vector<ExifEntry> entries;
    // An ImageWidth entry before the Orientation entry, so readers must walk the table.
    entries.push_back({0x0100, 3, 1, 1});
    if (orientation)
        entries.push_back({274, 3, 1, *orientation});
    return make_exif_entries(order, entries);
}

// JPEG stores EXIF behind this six-byte prefix. The PNG, WebP and other block writers here work on
// the bare block, so the prefix must not already be in JpegOptions::exif, or it would appear
// twice.
Bytes with_exif_header(std::span<const std::uint8_t> block) {
    Bytes b{'E', 'x', 'i', 'f', 0, 0};
    append(b, block);
    return b;
}

// Makes a profile with a plausible header and no tags, followed by extra filler bytes. Its length
// is 128 for the header, 4 for the tag count and extra, and the size field states the same sum, so
// readers that compare the two accept it. The extra bytes let a test choose the length, for
// instance to need several JPEG segments.
Bytes fake_icc(std::size_t extra, std::uint8_t fill) {
    Bytes b(128, 0);
    const auto size = static_cast<std::uint32_t>(132 + extra);
    b[0] = static_cast<std::uint8_t>(size >> 24);
    b[1] = static_cast<std::uint8_t>(size >> 16);
    b[2] = static_cast<std::uint8_t>(size >> 8);
    b[3] = static_cast<std::uint8_t>(size);
    // These copies give explicit lengths because the values may contain zero bytes, where a string
    // append would stop. They overwrite bytes inside the 128 already reserved and do not make the
    // header longer.
    std::memcpy(b.data() + 8, "\x02\x10\x00\x00", 4);
    std::memcpy(b.data() + 12, "mntr", 4);
    std::memcpy(b.data() + 16, "RGB ", 4);
    std::memcpy(b.data() + 20, "XYZ ", 4);
    std::memcpy(b.data() + 36, "acsp", 4);
    std::memcpy(b.data() + 68, "\x00\x00\xf6\xd6\x00\x01\x00\x00\x00\x00\xd3\x2d", 12);  // D50
    put_be32(b, 0);  // tag count
    b.insert(b.end(), extra, fill);
    return b;
}

// ---- JPEG ----------------------------------------------------------------------------------

namespace {

// A fixture that libjpeg refuses is a broken test: stop the program with libjpeg's reason.
[[noreturn]] void jpeg_fail(j_common_ptr c) {
    char msg[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, msg);
    std::fprintf(stderr, "libjpeg: %s\n", msg);
    die("libjpeg refused the fixture");
}
// Replaces libjpeg's own message hook so that warnings and traces do not mix with the test output.
void jpeg_quiet(j_common_ptr, int) {}

// Owns the compressor and the output buffer. The buffer comes from jpeg_mem_dest, which allocates
// with malloc, so it is released with free; a null pointer is fine there.
struct JpegWriteState {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    // Set once jpeg_create_compress has returned, so the destructor does not destroy a compressor
    // that was not set up.
    bool created = false;
    ~JpegWriteState() {
        if (created)
            jpeg_destroy_compress(&c);
        std::free(out);
    }
};

// Has to run between jpeg_start_compress and the first scanline, the one stretch in which libjpeg
// accepts extra markers. EXIF goes first, then the profile, then the caller's markers in their
// given order.
void write_jpeg_markers(jpeg_compress_struct& c, const JpegOptions& opts) {
    if (opts.exif) {
        const Bytes app1 = with_exif_header(*opts.exif);
        jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    if (opts.icc) {
        const Bytes& icc = *opts.icc;
        // 65519 is the most profile data one segment can hold: 65535, less 2 bytes for the length
        // field, 12 for the name with its zero and 2 for the numbering.
        const std::size_t chunk = opts.icc_chunk == 0 ? 65519 : opts.icc_chunk;
        // Rounds up, so 100 bytes in chunks of 40 give (100 + 39) / 40 = 3 segments of 40, 40 and
        // 20. An empty profile still gets one segment, with the 14-byte prefix alone.
        const std::size_t count = icc.empty() ? 1 : (icc.size() + chunk - 1) / chunk;
        for (std::size_t i = 0; i < count; ++i) {
            Bytes seg;
            append(seg, "ICC_PROFILE");
            seg.push_back(0);
            // Segment numbers start at 1, and number and count are one byte each, so the format
            // has room for 255 segments.
            seg.push_back(static_cast<std::uint8_t>(i + 1));
            seg.push_back(static_cast<std::uint8_t>(count));
            const std::size_t from = i * chunk;
            const std::size_t to = std::min(icc.size(), from + chunk);
            seg.insert(seg.end(), icc.begin() + static_cast<std::ptrdiff_t>(from),
                       icc.begin() + static_cast<std::ptrdiff_t>(to));
            jpeg_write_marker(&c, JPEG_APP0 + 2, seg.data(), static_cast<unsigned>(seg.size()));
        }
    }
    for (const auto& m : opts.markers) {
        jpeg_write_marker(&c, m.marker, m.data.data(), static_cast<unsigned>(m.data.size()));
    }
}

// The DC scan of every component, then scans of one AC coefficient of one component each: a
// first scan of its bits from the tenth up, then one refinement scan per lower bit. libjpeg
// allows point transforms up to 10 for 8-bit samples.
std::vector<jpeg_scan_info> many_scans_script(int scans, int comps) {
    std::vector<jpeg_scan_info> script;
    if (scans <= 0)
        return script;
    constexpr int kTopBit = 10;
    // One DC scan plus 11 scans for each of the 63 AC coefficients of each component: 694 for one
    // component, 2080 for three.
    if (scans > 1 + comps * 63 * (kTopBit + 1))
        die("too many scans for a valid progression");
    // The zero-initialised fields select coefficient 0 at full precision. This scan must come
    // first, since a component's AC scans may not precede its DC scan.
    jpeg_scan_info dc{};
    dc.comps_in_scan = comps;
    for (int c = 0; c < comps; ++c)
        dc.component_index[c] = c;
    script.push_back(dc);
    for (int c = 0; c < comps; ++c) {
        for (int k = 1; k < 64; ++k) {
            for (int bit = kTopBit; bit >= 0; --bit) {
                if (static_cast<int>(script.size()) == scans)
                    return script;
                jpeg_scan_info ac{};
                ac.comps_in_scan = 1;
                ac.component_index[0] = c;
                ac.Ss = k;
                ac.Se = k;
                // Ah names the bit position reached by the scan before, with 0 marking a first
                // scan. For three scans the script is DC, then coefficient 1 with Ah 0 and Al 10,
                // then the same coefficient with Ah 10 and Al 9.
                ac.Ah = bit == kTopBit ? 0 : bit + 1;
                ac.Al = bit;
                script.push_back(ac);
            }
        }
    }
    return script;
}

// Compresses rows that are already in the input layout of opts.color, without padding between
// them. The result stays in s and is complete once jpeg_finish_compress has returned.
void run_jpeg_write(JpegWriteState& s, const std::vector<std::uint8_t>& rows, std::uint32_t width,
                    std::uint32_t height, const JpegOptions& opts) {
    // The error manager goes in before jpeg_create_compress, because creation itself can report an
    // error. The two hooks follow jpeg_std_error, which would overwrite them.
    s.c.err = jpeg_std_error(&s.err);
    s.err.error_exit = jpeg_fail;
    s.err.emit_message = jpeg_quiet;
    jpeg_create_compress(&s.c);
    s.created = true;
    jpeg_mem_dest(&s.c, &s.out, &s.out_size);
    s.c.image_width = width;
    s.c.image_height = height;
    int comps = 3;
    switch (opts.color) {
        case JpegColor::YCbCr:
            s.c.input_components = 3;
            s.c.in_color_space = JCS_RGB;
            break;
        case JpegColor::Gray:
            comps = 1;
            s.c.input_components = 1;
            s.c.in_color_space = JCS_GRAYSCALE;
            break;
        case JpegColor::Cmyk:
        case JpegColor::Ycck:
            comps = 4;
            s.c.input_components = 4;
            s.c.in_color_space = JCS_CMYK;
            break;
    }
    // Reads in_color_space to choose its defaults, so the switch above has to come first, and
    // every later setting must follow or it would be reset.
    jpeg_set_defaults(&s.c);
    if (opts.color == JpegColor::Cmyk || opts.color == JpegColor::Ycck) {
        // Chosen explicitly because the input is CMYK in both cases and the defaults cannot know
        // that YCCK is wanted. The Adobe marker is what tells a reader which of the two
        // four-channel forms is stored.
        jpeg_set_colorspace(&s.c, opts.color == JpegColor::Cmyk ? JCS_CMYK : JCS_YCCK);
        s.c.write_Adobe_marker = TRUE;
    }
    jpeg_set_quality(&s.c, opts.quality, TRUE);
    if (opts.progressive)
        jpeg_simple_progression(&s.c);
    // libjpeg keeps a pointer to this script and does not copy it, so the vector must live until
    // compression has finished. A script set here replaces the one from jpeg_simple_progression.
    const std::vector<jpeg_scan_info> script = many_scans_script(opts.scans, comps);
    if (!script.empty()) {
        s.c.scan_info = script.data();
        s.c.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&s.c, TRUE);
    write_jpeg_markers(s.c, opts);
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(comps);
    while (s.c.next_scanline < s.c.image_height) {
        // The cast is needed because libjpeg's row type is not const.
        auto* row = const_cast<JSAMPLE*>(rows.data() + s.c.next_scanline * stride);
        jpeg_write_scanlines(&s.c, &row, 1);
    }
    jpeg_finish_compress(&s.c);
}

// Offsets of the markers of a JPEG: each entry is (offset of the FF, marker byte). Entropy-coded
// data after a start of scan is skipped.
std::vector<std::pair<std::size_t, std::uint8_t>> jpeg_markers(const Bytes& f) {
    std::vector<std::pair<std::size_t, std::uint8_t>> out;
    std::size_t i = 2;
    out.emplace_back(0, 0xD8);
    while (i + 1 < f.size()) {
        if (f[i] != 0xFF)
            die("bad JPEG structure");
        const std::uint8_t m = f[i + 1];
        out.emplace_back(i, m);
        if (m == 0xD9)
            break;
        if (i + 3 >= f.size())
            die("bad JPEG structure");
        const std::size_t len = (std::size_t{f[i + 2]} << 8) | f[i + 3];
        // The length field counts itself but not the two marker bytes, hence the extra 2.
        i += 2 + len;
        if (m == 0xDA) {
            // Inside entropy-coded data an FF followed by 00 is a stuffed data byte, and D0 to D7
            // are restart markers; neither ends the scan. Progressive files have further tables
            // and scans behind this point, which the outer loop then lists.
            while (i + 1 < f.size() &&
                   !(f[i] == 0xFF && f[i + 1] != 0 && (f[i + 1] < 0xD0 || f[i + 1] > 0xD7))) {
                ++i;
            }
        }
    }
    return out;
}

}  // namespace

// Turns the RGBA pixels into the sample layout that run_jpeg_write expects for the chosen colour
// form. Alpha is dropped in all of them.
Bytes write_jpeg(const TestImage& img, const JpegOptions& opts) {
    const std::size_t n = pixel_count(img);
    std::vector<std::uint8_t> rows;
    switch (opts.color) {
        case JpegColor::YCbCr:
            rows.resize(n * 3);
            for (std::size_t i = 0; i < n; ++i) {
                std::memcpy(rows.data() + i * 3, img.pixels.data() + i * 4, 3);
            }
            break;
        case JpegColor::Gray:
            rows.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                rows[i] = luma(img.pixels.data() + i * 4);
            break;
        case JpegColor::Cmyk:
        case JpegColor::Ycck:
            // Inverted (Adobe) CMYK: stored K = max(R,G,B), stored C = R * 255 / K, ...
            // so that R = C * K / 255 on reading.
            rows.resize(n * 4);
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t* p = img.pixels.data() + i * 4;
                const int k = std::max({int{p[0]}, int{p[1]}, int{p[2]}});
                std::uint8_t* q = rows.data() + i * 4;
                for (int c = 0; c < 3; ++c) {
                    // For (100, 200, 50) K is 200 and the stored values are 128, 255 and 64;
                    // reading back gives 128 * 200 / 255 = 100 for red. Black has K = 0 and is
                    // handled apart to avoid dividing by zero.
                    q[c] = k == 0 ? 0 : u8((p[c] * 255 + k / 2) / k);
                }
                q[3] = static_cast<std::uint8_t>(k);
            }
            break;
    }
    JpegWriteState s;
    run_jpeg_write(s, rows, img.width, img.height, opts);
    // Copied out before s goes out of scope, because its destructor frees the buffer.
    return Bytes(s.out, s.out + s.out_size);
}

// Makes a small valid 8 x 8 file and then changes just the size in its frame header, so a reader
// meets a huge claim without the test having to hold that many pixels.
Bytes jpeg_with_claimed_size(std::uint32_t width, std::uint32_t height) {
    if (width > 0xFFFF || height > 0xFFFF)
        die("a JPEG header holds at most 65535 per side");
    Bytes f = write_jpeg(solid(8, 8, 128, 128, 128));
    for (const auto& [off, m] : jpeg_markers(f)) {
        if (m == 0xC0 || m == 0xC2) {
            // Behind the marker come two length bytes and one precision byte, so the height starts
            // at offset 5 and the width at 7, both with the high byte first.
            f[off + 5] = static_cast<std::uint8_t>(height >> 8);
            f[off + 6] = static_cast<std::uint8_t>(height);
            f[off + 7] = static_cast<std::uint8_t>(width >> 8);
            f[off + 8] = static_cast<std::uint8_t>(width);
            return f;
        }
    }
    die("no SOF marker");
}

Bytes jpeg_with_many_scans(const TestImage& img, int scans) {
    JpegOptions o;
    o.progressive = true;
    o.quality = 80;
    o.scans = scans;
    return write_jpeg(img, o);
}

// ---- PNG -----------------------------------------------------------------------------------

Bytes png_chunk(const std::string& type, std::span<const std::uint8_t> data) {
    return png_chunk(PngChunk{type, Bytes(data.begin(), data.end())});
}

// Writes length, type, data and checksum. A claimed_length replaces the length field alone: the
// data keeps its real size, and the checksum, which by the format does not cover the length, still
// matches the bytes present.
Bytes png_chunk(const PngChunk& chunk) {
    const std::string& type = chunk.type;
    const Bytes& data = chunk.data;
    if (type.size() != 4)
        die("PNG chunk type must have four letters");
    Bytes b;
    put_be32(b, chunk.claimed_length.value_or(static_cast<std::uint32_t>(data.size())));
    const std::size_t type_at = b.size();
    append(b, type.c_str());
    append(b, data);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, b.data() + type_at, static_cast<uInt>(4 + data.size()));
    put_be32(b, static_cast<std::uint32_t>(crc));
    return b;
}

// Lays out a tEXt body: the keyword, one zero byte, then the text without a terminator.
Bytes png_text(const std::string& keyword, const std::string& text) {
    Bytes b(keyword.begin(), keyword.end());
    b.push_back(0);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

Bytes png_with_claim(const TestImage& img, const std::string& type, ClaimAt at) {
    PngOptions o;
    if (at == ClaimAt::BehindText)
        o.before_idat.push_back({"tEXt", png_text("Comment", std::string(60, 'c'))});
    // Claims the largest length the PNG format allows while holding 5 + 1 + 990 = 996 bytes. A
    // reader that trusts the field would ask for about 2 GiB.
    const PngChunk claim{type, png_text("Title", std::string(990, 'x')), 0x7FFF'FFFFU};
    (at == ClaimAt::AfterImageData ? o.after_idat : o.before_idat).push_back(claim);
    return write_png(img, o);
}

namespace {

Bytes zlib_compress(std::span<const std::uint8_t> in, int level = 6) {
    // compressBound gives the worst-case size, so the buffer is large enough even at level 0.
    // compress2 then lowers size to the bytes written, and the resize cuts the rest.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), level) != Z_OK) {
        die("zlib");
    }
    out.resize(size);
    return out;
}

const std::uint8_t kPngSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The body is 13 bytes: two sizes, depth, colour type, then compression and filter methods, where
// 0 is the one value the format defines, and the interlace flag.
Bytes ihdr(std::uint32_t w, std::uint32_t h, int depth, int color_type, bool interlaced) {
    Bytes d;
    put_be32(d, w);
    put_be32(d, h);
    d.push_back(static_cast<std::uint8_t>(depth));
    d.push_back(static_cast<std::uint8_t>(color_type));
    d.push_back(0);
    d.push_back(0);
    d.push_back(interlaced ? 1 : 0);
    return png_chunk("IHDR", d);
}

// Samples of one pixel as PNG stores them (before filtering): `bytes_per_pixel` bytes.
using PixelWriter = void (*)(const void* ctx, std::uint32_t x, std::uint32_t y, Bytes& out);

// Produces the uncompressed stream for IDAT. Every row starts with filter type 0, which means the
// samples follow unchanged.
Bytes png_image_data(std::uint32_t w, std::uint32_t h, bool interlaced, const void* ctx,
                     PixelWriter px) {
    Bytes raw;
    if (!interlaced) {
        for (std::uint32_t y = 0; y < h; ++y) {
            raw.push_back(0);
            for (std::uint32_t x = 0; x < w; ++x)
                px(ctx, x, y, raw);
        }
        return raw;
    }
    // Start and step, as x and y, of the seven Adam7 passes. A 3 x 3 picture uses passes 1, 4, 5,
    // 6 and 7 with 1, 1, 2, 2 and 3 pixels, which covers all 9 once.
    static const std::uint32_t kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0},
                                               {0, 2}, {1, 0}, {0, 1}};
    static const std::uint32_t kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4},
                                              {2, 4}, {2, 2}, {1, 2}};
    for (int p = 0; p < 7; ++p) {
        // A pass without columns must not leave rows behind: for a width of 4 or less the second
        // pass is empty, and its lone filter bytes would shift everything after them.
        if (kStart[p][0] >= w || kStart[p][1] >= h)
            continue;
        for (std::uint32_t y = kStart[p][1]; y < h; y += kStep[p][1]) {
            raw.push_back(0);
            for (std::uint32_t x = kStart[p][0]; x < w; x += kStep[p][0])
                px(ctx, x, y, raw);
        }
    }
    return raw;
}

// Borrows everything it points to, so image, samples and palette must outlive the call to
// png_image_data. An empty wide span means that samples come from the 8-bit image.
struct PngCtx {
    const TestImage* img = nullptr;
    std::span<const std::uint16_t> wide;
    PngColor color = PngColor::Rgba;
    int depth = 8;
    const std::map<std::uint32_t, std::uint8_t>* palette = nullptr;
};

// Samples arrive as 16-bit values. For 8-bit output the high byte is taken, which undoes the
// multiplication by 257 exactly: 0x12 becomes 0x1212 and then 0x12 again.
void png_put_sample(Bytes& out, int depth, std::uint32_t v16) {
    if (depth == 16) {
        put_be16(out, v16);
    } else {
        out.push_back(static_cast<std::uint8_t>(v16 >> 8));
    }
}

void png_pixel(const void* vctx, std::uint32_t x, std::uint32_t y, Bytes& out) {
    const auto& c = *static_cast<const PngCtx*>(vctx);
    std::array<std::uint32_t, 4> s{};
    if (!c.wide.empty()) {
        // In this case the image supplies the width alone and may have no pixels of its own.
        const std::size_t i = (static_cast<std::size_t>(y) * c.img->width + x) * 4;
        for (int k = 0; k < 4; ++k)
            s[static_cast<std::size_t>(k)] = c.wide[i + static_cast<std::size_t>(k)];
    } else {
        const std::uint8_t* p = c.img->at(x, y);
        for (int k = 0; k < 4; ++k)
            s[static_cast<std::size_t>(k)] = p[k] * 257U;
    }
    switch (c.color) {
        case PngColor::Rgba:
            for (auto v : s)
                png_put_sample(out, c.depth, v);
            break;
        case PngColor::Rgb:
            for (int k = 0; k < 3; ++k)
                png_put_sample(out, c.depth, s[static_cast<std::size_t>(k)]);
            break;
        case PngColor::Gray:
            // Gray takes the red channel as it is, unlike the JPEG writer, which computes a
            // weighted luma. Gray sources come out the same either way.
            png_put_sample(out, c.depth, s[0]);
            break;
        case PngColor::GrayAlpha:
            png_put_sample(out, c.depth, s[0]);
            png_put_sample(out, c.depth, s[3]);
            break;
        case PngColor::Palette: {
            const std::uint8_t* p = c.img->at(x, y);
            std::uint32_t key = 0;
            // The key is the pixel's four bytes in native order. png_from builds its keys in the
            // same way, so lookups match on any platform, and every pixel is in the map.
            std::memcpy(&key, p, 4);
            out.push_back(c.palette->at(key));
            break;
        }
    }
}

// Assembles the file in the order the format demands: IHDR first, the colour profile ahead of
// palette and image data, transparency behind the palette, and IEND last. Samples come from wide
// when it is not empty, otherwise from img.
Bytes png_from(const TestImage& img, std::span<const std::uint16_t> wide, const PngOptions& opts) {
    int color_type = 6;
    switch (opts.color) {
        case PngColor::Rgba:
            color_type = 6;
            break;
        case PngColor::Rgb:
            color_type = 2;
            break;
        case PngColor::Gray:
            color_type = 0;
            break;
        case PngColor::GrayAlpha:
            color_type = 4;
            break;
        case PngColor::Palette:
            color_type = 3;
            break;
    }
    if (opts.bit_depth != 8 && opts.bit_depth != 16)
        die("PNG bit depth must be 8 or 16");
    if (opts.color == PngColor::Palette && opts.bit_depth != 8)
        die("palette PNG is 8-bit here");

    Bytes f(kPngSig, kPngSig + 8);
    append(f, ihdr(img.width, img.height, opts.bit_depth, color_type, opts.interlaced));
    // Announces an animation of one frame. The frame control chunk stands before IDAT, which makes
    // the normal picture that frame; its delay is 1/10 second.
    if (opts.animated) {
        Bytes actl;
        put_be32(actl, 1);  // frames
        put_be32(actl, 0);  // plays
        append(f, png_chunk("acTL", actl));
        Bytes fctl;
        put_be32(fctl, 0);  // sequence
        put_be32(fctl, img.width);
        put_be32(fctl, img.height);
        put_be32(fctl, 0);
        put_be32(fctl, 0);
        put_be16(fctl, 1);
        put_be16(fctl, 10);
        fctl.push_back(0);
        fctl.push_back(0);
        append(f, png_chunk("fcTL", fctl));
    }
    if (opts.icc) {
        Bytes d;
        append(d, "icc");
        d.push_back(0);
        // The first zero ends the profile name, the second selects the compression method.
        d.push_back(0);
        // Stored, not deflated: libpng ignores an iCCP chunk of fewer than 93 bytes, which a
        // small, well-compressible test profile would otherwise become.
        append(d, zlib_compress(*opts.icc, 0));
        append(f, png_chunk("iCCP", d));
    }
    if (opts.exif)
        append(f, png_chunk("eXIf", *opts.exif));

    std::map<std::uint32_t, std::uint8_t> palette;
    if (opts.color == PngColor::Palette) {
        Bytes plte;
        Bytes trns;
        bool any_alpha = false;
        for (std::size_t i = 0; i < pixel_count(img); ++i) {
            std::uint32_t key = 0;
            std::memcpy(&key, img.pixels.data() + i * 4, 4);
            // Colours are numbered in order of first appearance, and alpha is part of the key, so
            // one RGB value with two alphas takes two entries.
            if (palette.count(key) != 0)
                continue;
            if (palette.size() == 256)
                die("more than 256 colours for a palette PNG");
            palette.emplace(key, static_cast<std::uint8_t>(palette.size()));
            const std::uint8_t* p = img.pixels.data() + i * 4;
            plte.insert(plte.end(), p, p + 3);
            trns.push_back(p[3]);
            any_alpha = any_alpha || p[3] != 255;
        }
        append(f, png_chunk("PLTE", plte));
        // tRNS holds one alpha per palette entry. It is left out when all are 255, or when the
        // caller turns it off, in which case the stored picture loses its transparency.
        if (any_alpha && opts.palette_trns)
            append(f, png_chunk("tRNS", trns));
    }
    for (const auto& c : opts.before_idat)
        append(f, png_chunk(c));

    PngCtx ctx{&img, wide, opts.color, opts.bit_depth, &palette};
    const Bytes raw = png_image_data(img.width, img.height, opts.interlaced, &ctx, png_pixel);
    append(f, png_chunk("IDAT", zlib_compress(raw)));
    for (const auto& c : opts.after_idat)
        append(f, png_chunk(c));
    append(f, png_chunk("IEND", {}));
    return f;
}

}  // namespace

Bytes write_png(const TestImage& img, const PngOptions& opts) {
    return png_from(img, {}, opts);
}

Bytes write_png16(std::span<const std::uint16_t> rgba16, std::uint32_t width, std::uint32_t height,
                  const PngOptions& opts) {
    if (rgba16.size() != static_cast<std::size_t>(width) * height * 4)
        die("16-bit sample count");
    // Carries just the size and has no pixels. That is why a palette is refused below: its lookup
    // reads the 8-bit image.
    TestImage shape;
    shape.width = width;
    shape.height = height;
    PngOptions o = opts;
    o.bit_depth = 16;
    if (o.color == PngColor::Palette)
        die("no 16-bit palette PNG");
    return png_from(shape, rgba16, o);
}

// Has a valid header and no image data, so a reader can learn the size but cannot decode a
// picture.
Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
    Bytes f(kPngSig, kPngSig + 8);
    append(f, ihdr(width, height, 8, 6, false));
    append(f, png_chunk("IEND", {}));
    return f;
}

// ---- WebP ----------------------------------------------------------------------------------

namespace {

// Deletes the mux on leaving the scope; WebPMuxDelete accepts a null pointer, so an early return
// before creation is fine.
struct MuxOwner {
    WebPMux* m = nullptr;
    ~MuxOwner() { WebPMuxDelete(m); }
};

}  // namespace

// Encodes the picture first and wraps it in a container with extra chunks only if a profile or
// EXIF block is wanted.
Bytes write_webp(const TestImage& img, const WebpOptions& opts) {
    std::uint8_t* out = nullptr;
    const int stride = static_cast<int>(img.width * 4);
    const std::size_t size =
        opts.lossless ? WebPEncodeLosslessRGBA(img.pixels.data(), static_cast<int>(img.width),
                                               static_cast<int>(img.height), stride, &out)
                      : WebPEncodeRGBA(img.pixels.data(), static_cast<int>(img.width),
                                       static_cast<int>(img.height), stride, opts.quality, &out);
    if (size == 0)
        die("WebP encode");
    // Copies the result because the buffer belongs to libwebp and must go back through WebPFree.
    Bytes plain(out, out + size);
    WebPFree(out);
    if (!opts.icc && !opts.exif)
        return plain;

    MuxOwner mux;
    WebPData in{plain.data(), plain.size()};
    // The 1 makes the mux copy its input, as it does for the chunks below, so none of the buffers
    // has to outlive its call.
    mux.m = WebPMuxCreate(&in, 1);
    if (mux.m == nullptr)
        die("WebPMuxCreate");
    if (opts.icc) {
        WebPData d{opts.icc->data(), opts.icc->size()};
        if (WebPMuxSetChunk(mux.m, "ICCP", &d, 1) != WEBP_MUX_OK)
            die("ICCP chunk");
    }
    if (opts.exif) {
        WebPData d{opts.exif->data(), opts.exif->size()};
        if (WebPMuxSetChunk(mux.m, "EXIF", &d, 1) != WEBP_MUX_OK)
            die("EXIF chunk");
    }
    WebPData assembled{};
    if (WebPMuxAssemble(mux.m, &assembled) != WEBP_MUX_OK)
        die("WebPMuxAssemble");
    Bytes result(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return result;
}

// All frames must have the size of the first one, since its width and height are used to read the
// pixels of each.
Bytes write_animated_webp(const std::vector<TestImage>& frames, bool lossless, int frame_ms) {
    if (frames.empty())
        die("no frames");
    const int w = static_cast<int>(frames[0].width);
    const int h = static_cast<int>(frames[0].height);
    WebPAnimEncoderOptions eo;
    if (!WebPAnimEncoderOptionsInit(&eo))
        die("WebPAnimEncoderOptionsInit");
    // Without mixing, every frame follows the lossless flag instead of the encoder choosing per
    // frame.
    eo.allow_mixed = 0;
    WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &eo);
    if (enc == nullptr)
        die("WebPAnimEncoderNew");
    WebPConfig cfg;
    if (!WebPConfigInit(&cfg))
        die("WebPConfigInit");
    cfg.lossless = lossless ? 1 : 0;
    cfg.quality = 90;
    int ts = 0;
    for (const auto& fr : frames) {
        WebPPicture pic;
        if (!WebPPictureInit(&pic))
            die("WebPPictureInit");
        // Set before the import so that the pixels land in the ARGB buffer and are not converted
        // to YUV, which would lose colour detail even in lossless mode.
        pic.use_argb = 1;
        pic.width = w;
        pic.height = h;
        if (!WebPPictureImportRGBA(&pic, fr.pixels.data(), w * 4))
            die("import");
        const int okay = WebPAnimEncoderAdd(enc, &pic, ts, &cfg);
        WebPPictureFree(&pic);
        if (!okay)
            die("WebPAnimEncoderAdd");
        ts += frame_ms;
    }
    // The null frame marks the end and gives the last frame its duration. Three frames of 100 ms
    // start at 0, 100 and 200, and this call passes 300.
    WebPAnimEncoderAdd(enc, nullptr, ts, nullptr);
    WebPData data{};
    if (!WebPAnimEncoderAssemble(enc, &data))
        die("WebPAnimEncoderAssemble");
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(enc);
    return out;
}

// ---- GIF -----------------------------------------------------------------------------------

namespace {

// giflib calls this for each piece of output, with the target vector in UserData. Returning less
// than len would count as a write error.
int gif_write_cb(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

}  // namespace

// Collects one palette over all frames, then writes the frames with it. A screen side of 0 takes
// that side from the first frame.
Bytes write_gif(const std::vector<GifFrame>& frames, std::uint16_t screen_width,
                std::uint16_t screen_height) {
    if (frames.empty())
        die("no frames");
    if (screen_width == 0)
        screen_width = static_cast<std::uint16_t>(frames[0].image.width);
    if (screen_height == 0)
        screen_height = static_cast<std::uint16_t>(frames[0].image.height);

    // One global palette; index 0 is the transparent entry when any frame needs one.
    bool need_transparent = false;
    for (const auto& fr : frames) {
        for (std::size_t i = 0; i < pixel_count(fr.image); ++i) {
            need_transparent = need_transparent || fr.image.pixels[i * 4 + 3] == 0;
        }
    }
    std::map<std::uint32_t, int> index;
    std::vector<GifColorType> colors;
    // Index 0 is reserved before any colour is added and is not entered in the map. Opaque black
    // therefore gets an entry of its own and does not turn transparent; 255 colours remain.
    if (need_transparent)
        colors.push_back({0, 0, 0});
    for (const auto& fr : frames) {
        for (std::size_t i = 0; i < pixel_count(fr.image); ++i) {
            const std::uint8_t* p = fr.image.pixels.data() + i * 4;
            if (p[3] == 0)
                continue;
            const std::uint32_t key =
                p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
            if (index.count(key) != 0)
                continue;
            if (colors.size() == 256)
                die("more than 256 colours for a GIF");
            index.emplace(key, static_cast<int>(colors.size()));
            colors.push_back({p[0], p[1], p[2]});
        }
    }
    int bits = 1;
    // GIF palettes hold a power of two entries, and giflib rejects other sizes. Five colours give
    // 3 bits, and the table is filled up to 8 with black.
    while ((1U << bits) < colors.size())
        ++bits;
    colors.resize(std::size_t{1} << bits, GifColorType{0, 0, 0});

    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gif_write_cb, &err);
    if (gif == nullptr)
        die("EGifOpen");
    // Must come before the screen descriptor, because the version is part of the header written
    // with it. The graphics control blocks used below belong to the newer version.
    EGifSetGifVersion(gif, true);
    ColorMapObject* cmap = GifMakeMapObject(1 << bits, colors.data());
    bool good = EGifPutScreenDesc(gif, screen_width, screen_height, bits, 0, cmap) == GIF_OK;
    // giflib has made its own copy for the screen, so this one can go now.
    GifFreeMapObject(cmap);
    for (const auto& fr : frames) {
        if (!good)
            break;
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.UserInputFlag = false;
        gcb.DelayTime = fr.delay_cs;
        gcb.TransparentColor = need_transparent ? 0 : NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        // The control block applies to the image that follows it, so it is written before each
        // frame's descriptor.
        good = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
        const auto w = static_cast<int>(fr.image.width);
        const auto h = static_cast<int>(fr.image.height);
        good =
            good && EGifPutImageDesc(gif, fr.left, fr.top, w, h, fr.interlaced, nullptr) == GIF_OK;
        std::vector<int> order;
        // giflib writes lines in the order it receives them, so the interlaced order is made here.
        // Ten rows go out as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
        if (fr.interlaced) {
            for (int y = 0; y < h; y += 8)
                order.push_back(y);
            for (int y = 4; y < h; y += 8)
                order.push_back(y);
            for (int y = 2; y < h; y += 4)
                order.push_back(y);
            for (int y = 1; y < h; y += 2)
                order.push_back(y);
        } else {
            for (int y = 0; y < h; ++y)
                order.push_back(y);
        }
        std::vector<GifPixelType> line(static_cast<std::size_t>(w));
        for (int y : order) {
            if (!good)
                break;
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p =
                    fr.image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                const std::uint32_t key =
                    p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
                line[static_cast<std::size_t>(x)] =
                    p[3] == 0 ? 0 : static_cast<GifPixelType>(index.at(key));
            }
            good = EGifPutLine(gif, line.data(), w) == GIF_OK;
        }
    }
    // Runs after a failure too, because it also releases the encoder. Its own result counts, since
    // closing writes the end of the file.
    if (EGifCloseFile(gif, &err) != GIF_OK)
        good = false;
    if (!good)
        die("giflib write");
    return out;
}

Bytes write_gif(const TestImage& img) {
    return write_gif(std::vector<GifFrame>{GifFrame{img}});
}

// ---- BMP -----------------------------------------------------------------------------------

Bytes write_bmp(const TestImage& img, const BmpOptions& opts) {
    const int bits = opts.bits;
    if (bits != 24 && bits != 32 && bits != 8)
        die("BMP bits must be 8, 24 or 32");
    std::map<std::uint32_t, std::uint8_t> palette;
    Bytes pal;
    if (bits == 8) {
        for (std::size_t i = 0; i < pixel_count(img); ++i) {
            const std::uint8_t* p = img.pixels.data() + i * 4;
            const std::uint32_t key =
                p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
            if (palette.count(key) != 0)
                continue;
            if (palette.size() == 256)
                die("more than 256 colours for an 8-bit BMP");
            palette.emplace(key, static_cast<std::uint8_t>(palette.size()));
            // Palette entries are stored as blue, green, red and a zero byte.
            pal.push_back(p[2]);
            pal.push_back(p[1]);
            pal.push_back(p[0]);
            pal.push_back(0);
        }
    }
    const std::uint32_t header = bits == 32 ? 108 : 40;  // V4 header carries the alpha mask
    // Rows are padded to a multiple of 4 bytes. Three pixels at 24 bits take 9 bytes, and (72 +
    // 31) / 32 * 4 gives 12.
    const std::size_t row =
        ((static_cast<std::size_t>(img.width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
    const auto data_at = static_cast<std::uint32_t>(14 + header + pal.size());
    const auto data_size = static_cast<std::uint32_t>(row * img.height);

    Bytes f;
    append(f, "BM");
    put_le32(f, data_at + data_size);
    put_le32(f, 0);
    put_le32(f, data_at);
    put_le32(f, header);
    put_le32(f, img.width);
    const auto h = static_cast<std::int32_t>(img.height);
    // A negative height is how the format marks rows stored from the top down.
    put_le32(f, static_cast<std::uint32_t>(opts.top_down ? -h : h));
    put_le16(f, 1);
    put_le16(f, static_cast<std::uint32_t>(bits));
    put_le32(f, bits == 32 ? 3 : 0);  // BI_BITFIELDS or BI_RGB
    put_le32(f, data_size);
    put_le32(f, 2835);
    put_le32(f, 2835);
    put_le32(f, bits == 8 ? static_cast<std::uint32_t>(palette.size()) : 0);
    put_le32(f, 0);
    if (bits == 32) {
        put_le32(f, 0x00FF0000);        // red
        put_le32(f, 0x0000FF00);        // green
        put_le32(f, 0x000000FF);        // blue
        put_le32(f, 0xFF000000);        // alpha
        append(f, "BGRs");              // LCS_WINDOWS_COLOR_SPACE, stored little-endian as "sRGB"
        f.insert(f.end(), 36 + 12, 0);  // endpoints and gamma
    }
    append(f, pal);
    for (std::uint32_t r = 0; r < img.height; ++r) {
        // By default the bottom row comes first: with a height of 10, the first row written is y =
        // 9.
        const std::uint32_t y = opts.top_down ? r : img.height - 1 - r;
        const std::size_t start = f.size();
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const std::uint8_t* p = img.at(x, y);
            if (bits == 8) {
                const std::uint32_t key =
                    p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
                f.push_back(palette.at(key));
            } else {
                f.push_back(p[2]);
                f.push_back(p[1]);
                f.push_back(p[0]);
                if (bits == 32)
                    f.push_back(p[3]);
            }
        }
        f.resize(start + row, 0);
    }
    return f;
}

// ---- TIFF ----------------------------------------------------------------------------------

namespace {

// Stands in for the file handle given to libtiff: a growing buffer and a position shared by reads,
// writes and seeks.
struct MemFile {
    Bytes data;
    std::size_t pos = 0;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    // At or past the end nothing is available, and the short count returned tells libtiff so.
    const std::size_t avail = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
    const std::size_t take = std::min(avail, static_cast<std::size_t>(n));
    std::memcpy(buf, m->data.data() + m->pos, take);
    m->pos += take;
    return static_cast<tmsize_t>(take);
}
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    const auto len = static_cast<std::size_t>(n);
    // Grows the buffer just when the write passes its end. Writes inside it overwrite, which
    // libtiff relies on to go back and fill in offsets.
    if (m->pos + len > m->data.size())
        m->data.resize(m->pos + len);
    std::memcpy(m->data.data() + m->pos, buf, len);
    m->pos += len;
    return n;
}
// SEEK_SET needs no branch, as the base stays 0. Moving past the end changes the position alone; a
// later write fills the gap with zeros.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    std::size_t base = 0;
    if (whence == SEEK_CUR)
        base = m->pos;
    if (whence == SEEK_END)
        base = m->data.size();
    m->pos = base + static_cast<std::size_t>(off);
    return m->pos;
}
// Does nothing because write_tiff owns the buffer and still needs it after TIFFClose.
int mem_close(thandle_t) {
    return 0;
}
toff_t mem_size(thandle_t h) {
    return static_cast<MemFile*>(h)->data.size();
}
// Returning 0 reports that mapping is not possible, so libtiff uses the read callback instead.
int mem_map(thandle_t, void**, toff_t*) {
    return 0;
}
void mem_unmap(thandle_t, void*, toff_t) {}

}  // namespace

Bytes write_tiff(const TestImage& img, const TiffOptions& opts) {
    if (opts.bit_depth != 8 && opts.bit_depth != 16 && opts.bit_depth != 32)
        die("TIFF bit depth must be 8, 16 or 32 (floating point)");
    MemFile mem;
    // In libtiff's mode string the b means big-endian, not binary, and the l means little-endian.
    const char* mode = opts.order == ByteOrder::Little ? "wl" : "wb";
    TIFF* t = TIFFClientOpen("fixture", mode, &mem, mem_read, mem_write, mem_seek, mem_close,
                             mem_size, mem_map, mem_unmap);
    if (t == nullptr)
        die("TIFFClientOpen");
    const int spp = opts.color == TiffColor::Rgba ? 4 : opts.color == TiffColor::Rgb ? 3 : 1;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, opts.bit_depth);
    if (opts.bit_depth == 32)
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG,
                 opts.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    switch (opts.compression) {
        case TiffCompression::None:
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
            break;
        case TiffCompression::Lzw:
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            break;
        case TiffCompression::Deflate:
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            break;
        case TiffCompression::Jpeg:  // one JPEG stream per strip of 8 rows
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            // The quality setting exists only while the JPEG codec is selected, so it has to
            // follow the compression tag.
            TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
            break;
    }
    if (spp == 4) {
        // Declares the fourth sample as alpha that is not multiplied into the colours, which is
        // how the pixels are stored here.
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (opts.orientation)
        TIFFSetField(t, TIFFTAG_ORIENTATION, *opts.orientation);
    if (opts.icc) {
        // The function takes variable arguments and reads a 32-bit count, so the cast is required;
        // a 64-bit size would not match.
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(opts.icc->size()),
                     opts.icc->data());
    }
    const std::size_t bps = static_cast<std::size_t>(opts.bit_depth / 8);
    // Planar files hold all rows of one channel and then the next, so the buffer has one sample
    // per pixel. A 16-bit RGB row of 10 pixels takes 20 bytes there and 60 when interleaved.
    const int planes = opts.planar ? spp : 1;
    const int per_pixel = opts.planar ? 1 : spp;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(img.width) *
                                  static_cast<std::size_t>(per_pixel) * bps);
    bool good = true;
    for (int plane = 0; plane < planes && good; ++plane) {
        for (std::uint32_t y = 0; y < img.height && good; ++y) {
            std::size_t o = 0;
            for (std::uint32_t x = 0; x < img.width; ++x) {
                const std::uint8_t* p = img.at(x, y);
                for (int k = 0; k < per_pixel; ++k) {
                    const int c = opts.planar ? plane : k;
                    // Single-channel files take red unchanged, as the PNG writer does.
                    const std::uint8_t v = spp == 1 ? p[0] : p[c];
                    if (bps == 1) {
                        row[o++] = v;
                    } else if (bps == 4) {
                        const float f = static_cast<float>(v) / 255.0F;
                        std::memcpy(row.data() + o, &f, 4);  // native order; libtiff swaps
                        o += 4;
                    } else {
                        const auto v16 = static_cast<std::uint16_t>(v * 257);
                        std::memcpy(row.data() + o, &v16, 2);  // native order; libtiff swaps
                        o += 2;
                    }
                }
            }
            good = TIFFWriteScanline(t, row.data(), y, static_cast<std::uint16_t>(plane)) == 1;
        }
    }
    // Writes out the last strip and the directory into mem, so the data is not complete before
    // this call.
    TIFFClose(t);
    if (!good)
        die("TIFF write");
    // A member of a local variable is not moved implicitly, so without std::move the whole file
    // would be copied.
    return std::move(mem.data);
}

// ---- HEIC ----------------------------------------------------------------------------------

namespace {

void heif_ready() {
    // A static local is initialised once even when several threads arrive together, so libheif is
    // set up a single time per process.
    static const bool once = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)once;
}

heif_error heif_write_cb(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<Bytes*>(user);
    const auto* b = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), b, b + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

bool heic_encoder_available() {
    heif_ready();
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

// Returns an empty optional when no HEVC encoder is installed and also when a step fails, so
// callers that need to tell these apart should ask heic_encoder_available first.
std::optional<Bytes> write_heic(const TestImage& img, const HeicOptions& opts) {
    if (!heic_encoder_available())
        return std::nullopt;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    heif_image* image = nullptr;
    Bytes out;
    bool good = false;
    // A loop that runs once, so that each break leads to the shared release code below. Pointers
    // still null there mark what was not created.
    do {
        if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code !=
            heif_error_Ok) {
            break;
        }
        if (opts.lossless) {
            heif_encoder_set_lossless(enc, 1);
        } else {
            heif_encoder_set_lossy_quality(enc, opts.quality);
        }
        const auto w = static_cast<int>(img.width);
        const auto h = static_cast<int>(img.height);
        if (heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &image)
                .code != heif_error_Ok) {
            break;
        }
        if (heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code != heif_error_Ok) {
            break;
        }
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (std::uint32_t y = 0; y < img.height; ++y) {
            // Copies row by row because libheif may pad its rows, making stride larger than width
            // * 4.
            std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, img.at(0, y),
                        static_cast<std::size_t>(img.width) * 4);
        }
        if (opts.icc &&
            heif_image_set_raw_color_profile(image, "prof", opts.icc->data(), opts.icc->size())
                    .code != heif_error_Ok) {
            break;
        }
        if (heif_context_encode_image(ctx, image, enc, nullptr, nullptr).code != heif_error_Ok) {
            break;
        }
        heif_writer writer{};
        writer.writer_api_version = 1;
        writer.write = heif_write_cb;
        if (heif_context_write(ctx, &writer, &out).code != heif_error_Ok)
            break;
        good = true;
    } while (false);
    if (image != nullptr)
        heif_image_release(image);
    if (enc != nullptr)
        heif_encoder_release(enc);
    heif_context_free(ctx);
    if (!good)
        return std::nullopt;
    return out;
}

// ---- files ---------------------------------------------------------------------------------

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::string base = testing::TempDir();
    if (base.empty())
        base = "/tmp/";
    if (base.back() != '/')
        base += '/';
    // Process id and counter keep names apart between parallel programs and within one; mkdtemp
    // replaces the X characters with a unique ending and creates the folder.
    std::string templ = base + "mirvo-" + std::to_string(::getpid()) + "-" +
                        std::to_string(counter.fetch_add(1)) + "-XXXXXX";
    // mkdtemp changes its argument in place, so it needs a writable buffer with a terminating
    // zero.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr)
        die("mkdtemp");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code does not report failures by exception, which matters in a
    // destructor. A folder that cannot be removed is left behind.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f)
        die("cannot open a fixture file for writing");
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f)
        die("cannot write a fixture file");
}

// A file that cannot be opened gives the same empty result as an empty file.
Bytes read_file_bytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return {};
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> temp_names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable folder sets ec and yields an empty list instead of an exception.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.ends_with(".tmp"))
            names.push_back(std::move(name));
    }
    // Directory order is unspecified, so sorting makes the result comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Polls every 2 ms and tests the condition before the clock, so a condition that already holds
// succeeds even with a timeout of 0. The steady clock keeps changes of the system time from
// affecting the wait.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

ScopedWriteFault::ScopedWriteFault(WriteStep step, int err) {
    // Captures by value because the hook outlives the constructor's arguments. It gives err at the
    // chosen step and 0 at all others.
    set_write_fault_for_testing([step, err](WriteStep at) { return at == step ? err : 0; });
}

ScopedWriteFault::~ScopedWriteFault() {
    // Clears the hook and does not restore an earlier one, so two of these objects should not
    // overlap.
    set_write_fault_for_testing({});
}

}  // namespace mirvo::testkit

// The HEVC encoder behind write_heic keeps a few small allocations for the life of the process;
// they are not ours, so the leak checker of sanitizer builds is told to skip them.
extern "C" const char* __lsan_default_suppressions();
// The leak checker finds this function by its exact name, so it needs C linkage, and a program can
// hold just one definition.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
