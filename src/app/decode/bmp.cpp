// Windows BMP, read by our own code: core and info headers up to version 5, 1/4/8-bit palettes
// (also run-length coded), 16/32-bit bit fields and 24-bit BGR. Every offset is checked against
// the file before it is read.

#include <algorithm>
#include <bit>
#include <cstring>

#include "app/decode/formats.h"
#include "app/decode/probe.h"
#include "base/bytes.h"
#include "base/msg_keys.h"

namespace mirvo::decode::detail {

namespace {

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

struct Header {
    std::uint32_t header_size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool top_down = false;
    std::uint32_t bpp = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t colors_used = 0;
    std::uint32_t data_offset = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    bool has_masks = false;
};

Result<Header> read_header(std::span<const std::uint8_t> b) {
    if (b.size() < 26)
        return fail(kImgErrBroken);
    Header h;
    h.data_offset = load_le32(b, 10);
    h.header_size = load_le32(b, 14);
    if (h.header_size == 12) {
        h.width = load_le16(b, 18);
        h.height = load_le16(b, 20);
        h.bpp = load_le16(b, 24);
        return h;
    }
    if (h.header_size < 16)
        return fail(kImgErrBroken);
    const auto w = static_cast<std::int32_t>(load_le32(b, 18));
    const auto ht = static_cast<std::int32_t>(load_le32(b, 22));
    // INT32_MIN has no positive counterpart in 32 bits, so it must be turned away before the
    // negation below.
    if (w <= 0 || ht == 0 || ht == INT32_MIN)
        return fail(kImgErrBroken);
    h.width = static_cast<std::uint32_t>(w);
    h.top_down = ht < 0;
    h.height = static_cast<std::uint32_t>(ht < 0 ? -ht : ht);
    // The size checks let a short prefix of a file still yield its dimensions. A field that is out
    // of reach keeps its default, and a depth of 0 is later refused by check_coding.
    if (b.size() >= 30)
        h.bpp = load_le16(b, 28);
    if (h.header_size >= 20 && b.size() >= 34)
        h.compression = load_le32(b, 30);
    if (h.header_size >= 36 && b.size() >= 50)
        h.colors_used = load_le32(b, 46);
    return h;
}

// Channel value of a pixel under a bit mask, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    // For the mask 0x7C00 the shift is 10 and max is 31. A mask of 0 leaves max at 0, which get
    // tests before it divides.
    explicit Channel(std::uint32_t m) : mask(m) {
        if (m == 0)
            return;
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    std::uint8_t get(std::uint32_t px) const {
        if (max == 0)
            return 0;
        const std::uint32_t v = (px & mask) >> shift;
        // Rounds to nearest: with max 31, a value of 16 gives (4080 + 15) / 31 = 132. The product
        // needs 64 bits because a mask may cover all 32.
        return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + max / 2) / max);
    }
};

struct Palette {
    std::uint8_t rgb[256][3] = {};
    std::uint32_t count = 0;

    void put(std::uint8_t* p, std::uint32_t idx) const {
        // Indexes past the stored colours come out as opaque black, so a short palette does not
        // fail the picture.
        if (idx < count) {
            p[0] = rgb[idx][0];
            p[1] = rgb[idx][1];
            p[2] = rgb[idx][2];
        } else {
            p[0] = p[1] = p[2] = 0;
        }
        p[3] = 255;
    }
};

// Run-length coded rows (bottom-up). Pixels a code skips stay transparent.
Result<void> read_rle(std::span<const std::uint8_t> data, const Header& h, const Palette& pal,
                      std::uint8_t* out) {
    const bool four = h.compression == kRle4;
    std::size_t i = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    auto put = [&](std::uint32_t idx) {
        // The bounds test belongs here because delta codes can move x past the right edge. Row 0
        // of the data is the bottom row of the output.
        if (x < h.width && y < h.height) {
            pal.put(out + (std::size_t{h.height - 1 - y} * h.width + x) * 4, idx);
        }
        ++x;
    };
    while (true) {
        // Data that runs out before an end code is an error, even if every pixel has been written
        // by then.
        if (i + 2 > data.size())
            return fail(kImgErrBroken);
        const std::uint32_t n = data[i];
        const std::uint32_t c = data[i + 1];
        i += 2;
        if (n > 0) {
            // A run is cut at the right edge and does not continue on the next row. With 4-bit
            // pixels the two halves of c alternate, high half first: n = 5 and c = 0x12 give 1, 2,
            // 1, 2, 1.
            for (std::uint32_t k = 0; k < n && x < h.width; ++k)
                put(four ? (k % 2 == 0 ? c >> 4 : c & 15) : c);
            continue;
        }
        if (c == 0) {  // end of line
            x = 0;
            ++y;
            // Passing the last row ends the picture, so the end-of-bitmap code may be absent.
            if (y >= h.height)
                return ok();
        } else if (c == 1) {  // end of bitmap
            return ok();
        } else if (c == 2) {  // delta
            if (i + 2 > data.size())
                return fail(kImgErrBroken);
            x += data[i];
            y += data[i + 1];
            i += 2;
            if (y >= h.height)
                return ok();
        } else {  // absolute run of c pixels, padded to 16 bits
            const std::size_t bytes = four ? (c + 1) / 2 : c;
            if (i + bytes > data.size())
                return fail(kImgErrBroken);
            for (std::uint32_t k = 0; k < c; ++k) {
                const std::uint32_t v =
                    four ? (k % 2 == 0 ? data[i + k / 2] >> 4 : data[i + k / 2] & 15) : data[i + k];
                // Pixels past the right edge are dropped, but their bytes still count as consumed,
                // so the next code is read from the right place.
                if (x < h.width)
                    put(v);
            }
            // Five 4-bit pixels take 3 bytes and one of padding. The step can land one byte past
            // the end of the data; the check at the top of the loop catches that.
            i += bytes + (bytes % 2);
        }
    }
}

bool is_rle(const Header& h) {
    return h.compression == kRle8 || h.compression == kRle4;
}

bool has_bit_fields(const Header& h) {
    return h.compression == kBitFields || h.compression == kAlphaBitFields;
}

// The compression has to be one we read, and fit the bit depth.
Result<void> check_coding(const Header& h) {
    const std::uint32_t bpp = h.bpp;
    const bool rle = is_rle(h);
    const bool fields = has_bit_fields(h);
    if (h.compression != kRgb && !rle && !fields)
        return fail(kImgErrUnsupported);
    // Run-length data must be bottom-up, since read_rle has no path for the other order.
    if ((h.compression == kRle8 && bpp != 8) || (h.compression == kRle4 && bpp != 4) ||
        (fields && bpp != 16 && bpp != 32) || (rle && h.top_down)) {
        return fail(kImgErrBroken);
    }
    // Later code depends on this list: put_indexed_row divides 8 by the depth, so 0 must not get
    // through.
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        return fail(kImgErrUnsupported);
    }
    return ok();
}

// Fills the channel masks of 16- and 32-bit pixels (given or the defaults) and returns where
// the palette starts: bit fields sit inside headers of 52 bytes and more, or right after a
// 40-byte header.
Result<std::size_t> read_masks(std::span<const std::uint8_t> file, Header& h) {
    std::size_t after_header = 14 + std::size_t{h.header_size};
    if (has_bit_fields(h)) {
        const std::size_t n = h.compression == kAlphaBitFields ? 4 : 3;
        // 54 is 14 + 40: the masks sit at the same offset whether they belong to a larger header
        // or follow a 40-byte one. In the second case they also push the palette back by 12 or 16
        // bytes.
        const std::size_t at = 54;
        if (h.header_size == 40)
            after_header += n * 4;
        if (file.size() < at + n * 4)
            return fail(kImgErrBroken);
        for (std::size_t k = 0; k < n; ++k)
            h.masks[k] = load_le32(file, at + 4 * k);
        // A header this large has room for a fourth mask, so plain bit fields can carry alpha too.
        if (h.header_size >= 56 && file.size() >= 70)
            h.masks[3] = load_le32(file, 66);
        h.has_masks = true;
    } else if (h.bpp == 16) {
        // Five bits per channel; the top bit is ignored. The fourth mask stays 0, which makes
        // these pixels opaque.
        h.masks[0] = 0x7C00;
        h.masks[1] = 0x03E0;
        h.masks[2] = 0x001F;
        h.has_masks = true;
    } else if (h.bpp == 32) {
        h.masks[0] = 0x00FF0000;
        h.masks[1] = 0x0000FF00;
        h.masks[2] = 0x000000FF;
        h.has_masks = true;
    }
    return after_header;
}

// The colours of 1- to 8-bit pixels, which lie between the headers and the pixel data; as many
// as are declared and fit there. Empty for deeper pixels.
Palette read_palette(std::span<const std::uint8_t> file, const Header& h,
                     std::size_t after_header) {
    Palette pal;
    if (h.bpp > 8)
        return pal;
    const std::size_t entry = h.header_size == 12 ? 3 : 4;
    std::uint32_t count = h.colors_used == 0 ? (1U << h.bpp) : h.colors_used;
    count = std::min<std::uint32_t>(count, 256);
    const std::size_t palette_end = std::min<std::size_t>(h.data_offset, file.size());
    // With a 40-byte header and pixel data at 1078, the room is (1078 - 54) / 4 = 256 entries. An
    // offset inside the headers gives 0, which also keeps the subtraction from wrapping.
    const std::size_t room = palette_end > after_header ? (palette_end - after_header) / entry : 0;
    count = static_cast<std::uint32_t>(std::min<std::size_t>(count, room));
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t* e = file.data() + after_header + k * entry;
        pal.rgb[k][0] = e[2];
        pal.rgb[k][1] = e[1];
        pal.rgb[k][2] = e[0];
    }
    pal.count = count;
    return pal;
}

// The scaled channels of 16- and 32-bit pixels.
struct MaskedChannels {
    Channel r;
    Channel g;
    Channel b;
    Channel a;
    // Needed because a channel with mask 0 reads as 0, which as alpha would make the whole picture
    // transparent.
    bool alpha;

    explicit MaskedChannels(const Header& h)
        : r(h.masks[0]), g(h.masks[1]), b(h.masks[2]), a(h.masks[3]), alpha(h.masks[3] != 0) {}
};

void put_bgr_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x, src += 3, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
    }
}

void put_masked_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                    std::uint32_t bpp, const MaskedChannels& channels) {
    // A local copy, so that the byte stores below cannot be taken to change the masks.
    const MaskedChannels ch = channels;
    for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
        std::uint32_t px = 0;
        if (bpp == 32) {
            px = load_le32(src);
            src += 4;
        } else {
            px = load_le16(src);
            src += 2;
        }
        dst[0] = ch.r.get(px);
        dst[1] = ch.g.get(px);
        dst[2] = ch.b.get(px);
        dst[3] = ch.alpha ? ch.a.get(px) : 255;
    }
}

void put_indexed_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                     std::uint32_t bpp, const Palette& palette) {
    const Palette pal = palette;  // a local copy, as for the masks above
    const std::uint32_t per_byte = 8 / bpp;
    const std::uint32_t mask = (1U << bpp) - 1;
    for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
        const std::uint8_t byte = src[x / per_byte];
        // The leftmost pixel is in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
        const std::uint32_t shift = 8 - bpp * (x % per_byte + 1);
        pal.put(dst, (byte >> shift) & mask);
    }
}

// Uncompressed rows (bottom-up unless the height was negative), each padded to 32 bits.
Result<void> read_rows(std::span<const std::uint8_t> data, const Header& h, const Palette& pal,
                       std::uint8_t* out) {
    const std::uint32_t bpp = h.bpp;
    // Rounds the bits of a row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 16
    // bytes.
    const std::uint64_t stride = (std::uint64_t{h.width} * bpp + 31) / 32 * 4;
    // This one check covers each row read below, so the row functions have no bounds checks of
    // their own. The last row must have its padding too.
    if (stride * h.height > data.size())
        return fail(kImgErrBroken);
    const MaskedChannels channels(h);
    for (std::uint32_t row = 0; row < h.height; ++row) {
        const std::uint32_t y = h.top_down ? row : h.height - 1 - row;
        const std::uint8_t* src = data.data() + stride * row;
        std::uint8_t* dst = out + std::size_t{y} * h.width * 4;
        if (bpp == 24)
            put_bgr_row(src, dst, h.width);
        else if (bpp == 32 || bpp == 16)
            put_masked_row(src, dst, h.width, bpp, channels);
        else
            put_indexed_row(src, dst, h.width, bpp, pal);
    }
    return ok();
}

}  // namespace

// Reads the header alone: a picture whose coding decode_bmp refuses still reports its dimensions
// here.
Result<Dims> bmp_dims(std::span<const std::uint8_t> head) {
    MI_ASSIGN_OR_RETURN(const Header h, read_header(head));
    return Dims{h.width, h.height};
}

Result<DecodedImage> decode_bmp(std::span<const std::uint8_t> file) {
    MI_ASSIGN_OR_RETURN(Header h, read_header(file));
    MI_TRY(check_dimensions(h.width, h.height));
    MI_TRY(check_coding(h));
    MI_ASSIGN_OR_RETURN(const std::size_t after_header, read_masks(file, h));
    const Palette pal = read_palette(file, h, after_header);
    // subspan must not be given an offset past the end, and an offset at the end would leave no
    // pixel data.
    if (h.data_offset >= file.size())
        return fail(kImgErrBroken);
    const auto data = file.subspan(h.data_offset);

    DecodedImage img;
    img.width = h.width;
    img.height = h.height;
    // The buffer starts zeroed, which read_rle needs: the pixels it skips keep an alpha of 0.
    MI_ASSIGN_OR_RETURN(img.pixels, alloc_pixels(img.width, img.height));
    if (is_rle(h))
        MI_TRY(read_rle(data, h, pal, img.pixels.data()));
    else
        MI_TRY(read_rows(data, h, pal, img.pixels.data()));
    return img;
}

}  // namespace mirvo::decode::detail
