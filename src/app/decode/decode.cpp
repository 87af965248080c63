/*
 * Turns the bytes of an image file into pixels: the format is recognised from the content, the
 * matching decoder runs, and the metadata it returns is brought into one form. The full and the
 * reduced decode share one path, while the row-by-row route serves JPEG alone but goes through the
 * same completeness check and metadata step. The buffer helpers here report a size over the limit
 * or a failed allocation as an error result.
 */
#include "app/decode/decode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "app/decode/formats.h"
#include "app/decode/probe.h"
#include "base/bytes.h"
#include "base/msg_keys.h"

namespace mirvo::decode {

namespace {

// Walks the marker structure up to the first start of scan and looks for an end-of-image
// marker after that scan's header.
bool jpeg_is_complete(std::span<const std::uint8_t> d) {
    const std::size_t n = d.size();
    if (n < 6)
        return false;
    std::size_t i = 2;
    while (i + 4 <= n) {
        if (d[i] != 0xFF) {
            ++i;
            continue;
        }
        const std::uint8_t m = d[i + 1];
        if (m == 0xFF) {
            // Fill bytes may precede a marker, so a single step keeps the second 0xFF as a
            // possible marker start.
            ++i;
        } else if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            // These markers stand alone, with no length field after them.
            i += 2;
        } else {
            // The length includes its own two bytes but not the marker: at i = 2 a length of 16
            // puts the next marker at 20. Even a length of 0 moves i forward, so the walk ends.
            const std::size_t len = load_be16(d, i + 2);
            const std::size_t e = i + 2 + len;
            if (m != 0xDA) {
                i = e;
                continue;
            }
            // Guarantees that p starts at or after e; the loop then leaves at e before p can be
            // decremented below it.
            if (e > n || n - e < 2)
                return false;
            // Searched from the end: an intact file ends with the marker.
            for (std::size_t p = n - 2;; --p) {
                if (d[p] == 0xFF && d[p + 1] == 0xD9)
                    return true;
                if (p == e)
                    break;
            }
            return false;
        }
    }
    return false;
}

// The starts argument limits where a match may begin, not where it ends. This is a plain byte
// search that does not follow the chunk structure.
bool contains_within(std::span<const std::uint8_t> d, std::string_view word, std::size_t starts) {
    const std::size_t w = word.size();
    for (std::size_t at = 0; at < starts && at + w <= d.size(); ++at) {
        if (std::memcmp(d.data() + at, word.data(), w) == 0)
            return true;
    }
    return false;
}

}  // namespace

namespace detail {

Result<PixelBuffer> alloc_pixels_unset(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t bytes = std::uint64_t{width} * height * 4;
    if (bytes > kMaxAlloc)
        return fail(kImgErrMemory);
    try {
        // A batch worker's buffer comes from its store (and gets huge pages there, as it is
        // reused); a buffer used once gets none: with several threads first-touching their
        // buffers at once, the kernel's huge-page zeroing and compaction cost more than the
        // faults they save.
        return take_pixels(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return fail(kImgErrMemory);
    }
}

Result<PixelBuffer> alloc_pixels(std::uint32_t width, std::uint32_t height) {
    MI_ASSIGN_OR_RETURN(PixelBuffer buffer, alloc_pixels_unset(width, height));
    // The bytes are unset until here and may be those of an earlier picture kept by a buffer
    // store.
    std::memset(buffer.data(), 0, buffer.size());
    return buffer;
}

void unpremultiply(std::uint8_t* p, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 0 || a == 255)
            continue;
        for (int c = 0; c < 3; ++c) {
            // At alpha 128 a stored 64 becomes (16320 + 64) / 128 = 128. A colour above its alpha
            // would exceed 255, hence the cap.
            p[c] = static_cast<std::uint8_t>(std::min(255U, (p[c] * 255U + a / 2) / a));
        }
    }
}

}  // namespace detail

namespace {

void settle_metadata(DecodedImage& img, SourceKind kind, std::span<const std::uint8_t> file) {
    img.kind = kind;
    if (img.exif) {
        const std::size_t prefix = img.exif->size() - strip_exif_header(*img.exif).size();
        img.exif->erase(img.exif->begin(), img.exif->begin() + static_cast<std::ptrdiff_t>(prefix));
        if (img.exif->empty())
            img.exif.reset();
    }
    if (img.icc && img.icc->empty())
        img.icc.reset();
    // For Heif the orientation stays as the decoder set it; for the other kinds Exif decides when
    // present.
    if (kind != SourceKind::Heif && img.exif)
        img.orientation = read_exif_orientation(*img.exif);
    if (img.orientation < 1 || img.orientation > 8)
        img.orientation = 1;
    if (kind == SourceKind::Png)
        img.animated = contains_within(file, "acTL", 65'536);
    if (kind == SourceKind::WebP)
        img.animated = contains_within(file, "ANIM", 4'096);
}

// decode_image, with JPEG allowed to come out reduced when `jpeg_min_long_side` is not 0.
Result<DecodedImage> decode_with(std::span<const std::uint8_t> file,
                                 std::uint32_t jpeg_min_long_side) {
    const SourceKind kind = sniff_format(file);
    Result<DecodedImage> r = fail(kImgErrUnsupported);
    try {
        switch (kind) {
            case SourceKind::Unsupported:
                return fail(kImgErrUnsupported);
            case SourceKind::Jpeg:
                if (!jpeg_is_complete(file))
                    return fail(kImgErrCut);
                r = jpeg_min_long_side == 0 ? detail::decode_jpeg(file)
                                            : detail::decode_jpeg_reduced(file, jpeg_min_long_side);
                break;
            case SourceKind::Png:
                r = detail::decode_png(file);
                break;
            case SourceKind::WebP:
                r = detail::decode_webp(file);
                break;
            case SourceKind::Gif:
                r = detail::decode_gif(file);
                break;
            case SourceKind::Bmp:
                r = detail::decode_bmp(file);
                break;
            case SourceKind::Tiff:
                r = detail::decode_tiff(file);
                break;
            case SourceKind::Heif:
                r = detail::decode_heif(file);
                break;
        }
    } catch (const std::bad_alloc&) {
        return fail(kImgErrMemory);
    }
    if (!r.has_value())
        return r;
    settle_metadata(*r, kind, file);
    return r;
}

}  // namespace

// Success does not imply a decoder: for kinds other than JPEG the pointer is null, and the caller
// has to test for that.
Result<std::unique_ptr<RowDecoderPlatform>> open_rows(std::span<const std::uint8_t> file) {
    const SourceKind kind = sniff_format(file);
    if (kind != SourceKind::Jpeg)
        return std::unique_ptr<RowDecoderPlatform>();
    if (!jpeg_is_complete(file))
        return fail(kImgErrCut);
    Result<std::unique_ptr<RowDecoderPlatform>> r = fail(kImgErrMemory);
    try {
        r = detail::open_jpeg_rows(file);
    } catch (const std::bad_alloc&) {
        return fail(kImgErrMemory);
    }
    if (r.has_value())
        settle_metadata((*r)->image(), kind, file);
    return r;
}

Result<DecodedImage> decode_image(std::span<const std::uint8_t> file) {
    return decode_with(file, 0);
}

Result<DecodedImage> decode_image_reduced(std::span<const std::uint8_t> file,
                                          std::uint32_t min_long_side) {
    // 0 means full-size decoding to decode_with, so a request for 0 is raised to 1 to stay on the
    // reduced path.
    return decode_with(file, std::max<std::uint32_t>(min_long_side, 1));
}

}  // namespace mirvo::decode
