// TIFF through libtiff, over the bytes in memory, with error handlers of this handle only and
// the allocation limit. The first directory is read. Plain grey and RGB strips (8/16-bit
// integer or 32-bit floating-point samples) are read row by row into the final buffer; every other
// layout goes through libtiff's RGBA reader. The stored orientation is reported, never applied.

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <tiffio.h>

#include "app/decode/formats.h"
#include "app/decode/probe.h"
#include "base/c_handle.h"
#include "base/file_io.h"
#include "base/msg_keys.h"

namespace mirvo::decode::detail {

namespace {

// libtiff packs red into the lowest byte of each raster word, so only little-endian memory holds
// the bytes as R, G, B, A.
static_assert(std::endian::native == std::endian::little, "RGBA raster words are read as bytes");

// None means that libtiff has reported no error, which is not proof of success: some calls fail
// without a message.
enum class Failure : std::uint8_t { None, Broken, Unsupported, Memory };

// The state behind one in-memory handle. libtiff keeps pointers to it and to its failure and
// damaged fields, so it must stay in place until the handle is closed.
struct Source {
    std::span<const std::uint8_t> file;
    std::size_t pos = 0;
    Failure failure = Failure::None;
    bool damaged = false;  // the JPEG codec stepped over damaged strip data
};

tmsize_t on_read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<Source*>(h);
    // A seek may have left pos beyond the end; testing that first keeps the subtraction below from
    // wrapping. At the end a read comes up short: with 100 bytes and pos 90, a request for 20
    // returns 10.
    if (n <= 0 || s->pos >= s->file.size())
        return 0;
    const std::size_t take = std::min(s->file.size() - s->pos, static_cast<std::size_t>(n));
    std::memcpy(buf, s->file.data() + s->pos, take);
    s->pos += take;
    return static_cast<tmsize_t>(take);
}
tmsize_t on_write(thandle_t, void*, tmsize_t) {
    return 0;
}
toff_t on_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<Source*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = s->pos;
    if (whence == SEEK_END)
        base = s->file.size();
    // From position 100, an offset of -4 arrives as 2^64 - 4 and the sum wraps to 96. SEEK_SET
    // keeps the base at 0. A target past the end is accepted, and the next read then returns 0.
    const std::uint64_t to = base + off;  // wraps like the signed offset libtiff meant
    s->pos = static_cast<std::size_t>(to);
    return to;
}
int on_close(thandle_t) {
    return 0;
}
toff_t on_size(thandle_t h) {
    return static_cast<Source*>(h)->file.size();
}
// Returning 0 declines mapping, so the data goes through on_read.
int on_map(thandle_t, void**, toff_t*) {
    return 0;
}
void on_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* failure = static_cast<Failure*>(user);
    char msg[256];
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    // The first error decides the key, as later ones are often just consequences of it. The kind
    // can only be told from the message text, so the words searched for here depend on libtiff's
    // wording.
    if (*failure == Failure::None) {
        if (std::strstr(msg, "memory") != nullptr || std::strstr(msg, "Memory") != nullptr) {
            *failure = Failure::Memory;
        } else if (std::strstr(msg, "not supported") != nullptr ||
                   std::strstr(msg, "Sorry") != nullptr) {
            *failure = Failure::Unsupported;
        } else {
            *failure = Failure::Broken;
        }
    }
    // A nonzero result marks the message as handled and keeps it from libtiff's process-wide
    // handler.
    return 1;
}
bool starts_with(const char* text, const char* word) {
    return std::strncmp(text, word, std::strlen(word)) == 0;
}

// libtiff hands libjpeg's warnings on as its own, and libjpeg warns where it fills damaged or
// missing strip data with grey: such a strip fails the image. As for JPEG files, stray bytes
// between segments, an unknown JFIF revision or Adobe transform and a bad ICC chunk leave the
// pixels intact. libtiff's own warnings (odd tags) do not touch the pixels either.
int on_warning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* damaged = static_cast<bool*>(user);
    // The pointer is null when only the dimensions are read, as no strip is decoded then.
    if (damaged == nullptr || module == nullptr ||
        (std::strcmp(module, "JPEGLib") != 0 && std::strcmp(module, "LibJpeg") != 0)) {
        return 1;
    }
    char msg[256];
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    // The format is "%s" around libjpeg's message.
    const bool harmless = std::strstr(msg, "extraneous bytes before marker") != nullptr ||
                          std::strstr(msg, "bad ICC marker") != nullptr ||
                          starts_with(msg, "Warning: unknown JFIF revision") ||
                          starts_with(msg, "Unknown Adobe color transform");
    if (!harmless)
        *damaged = true;
    return 1;
}

struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const noexcept { TIFFOpenOptionsFree(o); }
};
using Options = std::unique_ptr<TIFFOpenOptions, OptionsFree>;
using Tiff = CHandle<TIFF, TIFFClose>;

// Returns null if the options cannot be allocated, which callers report as a memory error. The
// limit applies to each single allocation, not to their sum. Both pointers must outlive the handle
// opened with these options; failure must not be null, while damaged may be.
Options make_options(Failure* failure, bool* damaged) {
    Options o(TIFFOpenOptionsAlloc());
    if (o) {
        TIFFOpenOptionsSetMaxSingleMemAlloc(o.get(), static_cast<tmsize_t>(kMaxAlloc));
        TIFFOpenOptionsSetErrorHandlerExtR(o.get(), on_error, failure);
        TIFFOpenOptionsSetWarningHandlerExtR(o.get(), on_warning, damaged);
    }
    return o;
}

Error key_of(Failure f) {
    switch (f) {
        case Failure::Memory:
            return Error{std::string(kImgErrMemory), {}};
        case Failure::Unsupported:
            return Error{std::string(kImgErrUnsupported), {}};
        // None ends up here too, so a failure without a message counts as a broken file.
        default:
            return Error{std::string(kImgErrBroken), {}};
    }
}

// Rounds to the nearest of 256 levels, with 257 being 65535 / 255. For example, 65535 gives 65663
// / 257 = 255 and 32896 gives 33024 / 257 = 128.
std::uint8_t to8(std::uint32_t v16) {
    return static_cast<std::uint8_t>((v16 + 128) / 257);
}

struct Layout {
    std::uint16_t bps = 1;
    std::uint16_t spp = 1;
    std::uint16_t photometric = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t extra_kind = EXTRASAMPLE_UNSPECIFIED;
    std::uint16_t extras = 0;
};

Layout layout_of(TIFF* t) {
    Layout l;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l.format);
    // Photometric has no default in libtiff. A missing tag must not leave 0, which means
    // white-is-zero grey; 0xFFFF matches no plain layout and sends the image to the RGBA reader.
    if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric) == 0)
        l.photometric = 0xFFFF;
    std::uint16_t* kinds = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &l.extras, &kinds) != 0 && l.extras > 0 &&
        kinds != nullptr) {
        // The array belongs to libtiff, so the value is copied out. Only the first extra sample
        // counts, as plain layouts have at most one.
        l.extra_kind = kinds[0];
    }
    return l;
}

// Floating-point samples: 0.0 to 1.0 is the full range; values outside it are clamped.
std::uint8_t float_to8(float v) {
    // Converting not-a-number to an integer is undefined, and it would slip through a test written
    // as v <= 0. In range, 0.5 becomes 127.5 + 0.5 = 128.
    if (!(v > 0.0F))  // also not-a-number
        return 0;
    if (v >= 1.0F)
        return 255;
    return static_cast<std::uint8_t>(v * 255.0F + 0.5F);
}

// Grey (1 or 2 samples) or RGB (3 or 4 samples), interleaved strips of 8 or 16-bit unsigned or
// 32-bit floating-point samples.
bool plain_layout(TIFF* t, const Layout& l) {
    if (TIFFIsTiled(t) != 0 || l.planar != PLANARCONFIG_CONTIG)
        return false;
    const bool integer = l.format == SAMPLEFORMAT_UINT && (l.bps == 8 || l.bps == 16);
    const bool real = l.format == SAMPLEFORMAT_IEEEFP && l.bps == 32;
    if (!integer && !real)
        return false;
    const bool grey =
        l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
    if (grey)
        return l.spp == 1 || l.spp == 2;
    return l.photometric == PHOTOMETRIC_RGB && (l.spp == 3 || l.spp == 4);
}

// Converts one scanline at a time to RGBA8, for layouts that plain_layout has accepted: the
// four-entry sample array and the choice of grey by sample count rely on that.
Result<void> read_plain(TIFF* t, const Layout& l, DecodedImage& img, const Failure& failure) {
    const tmsize_t size = TIFFScanlineSize(t);
    // The bytes the loops below will read: 100 pixels of 16-bit RGB need 100 * 3 * 2 = 600. A
    // shorter scanline is refused, while the row buffer takes libtiff's full size because libtiff
    // fills that much.
    const std::size_t need = std::size_t{img.width} * l.spp * (l.bps / 8U);
    if (size <= 0 || static_cast<std::size_t>(size) < need)
        return fail(key_of(failure));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(size));
    const bool grey = l.spp <= 2;
    const bool has_alpha = l.spp == 2 || l.spp == 4;
    const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;
    // A second or fourth sample is used as alpha whatever its declared kind, but only associated
    // alpha has its colours divided back.
    const bool premultiplied = has_alpha && l.extra_kind == EXTRASAMPLE_ASSOCALPHA;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        // Rows are requested in ascending order, which compressed strips need for sequential
        // decoding.
        if (TIFFReadScanline(t, row.data(), y, 0) < 0)
            return fail(key_of(failure));
        std::uint8_t* dst = img.pixels.data() + std::size_t{y} * img.width * 4;
        for (std::uint32_t x = 0; x < img.width; ++x, dst += 4) {
            std::uint8_t s[4] = {0, 0, 0, 255};
            for (std::uint32_t c = 0; c < l.spp; ++c) {
                const std::size_t i = std::size_t{x} * l.spp + c;
                if (l.bps == 8) {
                    s[c] = row[i];
                } else if (l.bps == 32) {
                    float v = 0.0F;
                    std::memcpy(&v, row.data() + i * 4, 4);  // native order, as with 16 bits
                    s[c] = float_to8(v);
                } else {
                    std::uint16_t v = 0;
                    std::memcpy(&v, row.data() + i * 2,
                                2);  // libtiff hands samples in native order
                    s[c] = to8(v);
                }
            }
            if (grey) {
                // Inversion happens after the reduction to 8 bits and leaves alpha alone.
                const std::uint8_t v = invert ? static_cast<std::uint8_t>(255 - s[0]) : s[0];
                dst[0] = dst[1] = dst[2] = v;
                dst[3] = has_alpha ? s[1] : 255;
            } else {
                std::memcpy(dst, s, 4);
                if (!has_alpha)
                    dst[3] = 255;
            }
        }
    }
    if (premultiplied)
        unpremultiply(img.pixels.data(), img.pixels.size() / 4);
    return ok();
}

Result<void> read_rgba(TIFF* t, DecodedImage& img, const Failure& failure) {
    char emsg[1024] = {};
    if (TIFFRGBAImageOK(t, emsg) == 0)
        return fail(kImgErrUnsupported);
    TIFFRGBAImage rgba{};
    if (TIFFRGBAImageBegin(&rgba, t, 1, emsg) == 0)
        return fail(kImgErrUnsupported);
    // Rows as stored, top row first: the requested orientation equals the file's.
    rgba.req_orientation = rgba.orientation;
    auto* raster = reinterpret_cast<std::uint32_t*>(img.pixels.data());
    // Writes straight into the pixel buffer, one 32-bit word per pixel. The alpha flag is read
    // before the reader is released, and the release comes before the result is tested so that
    // both outcomes free it.
    const int got = TIFFRGBAImageGet(&rgba, raster, img.width, img.height);
    const bool alpha = rgba.alpha != 0;
    TIFFRGBAImageEnd(&rgba);
    if (got == 0)
        return fail(key_of(failure == Failure::None ? Failure::Broken : failure));
    // libtiff's RGBA reader delivers premultiplied colours, even for files that store unassociated
    // alpha.
    if (alpha)
        unpremultiply(img.pixels.data(), img.pixels.size() / 4);
    return ok();
}

}  // namespace

// Source, options and handle are declared in this order so that the handle closes first, while the
// state its callbacks use still exists.
Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> file) {
    Source src{file, 0, Failure::None};
    Options opts = make_options(&src.failure, &src.damaged);
    if (!opts)
        return fail(kImgErrMemory);
    Tiff t(TIFFClientOpenExt("source", "rm", &src, on_read, on_write, on_seek, on_close, on_size,
                             on_map, on_unmap, opts.get()));
    if (!t)
        return fail(key_of(src.failure == Failure::None ? Failure::Broken : src.failure));

    DecodedImage img;
    if (TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &img.width) == 0 ||
        TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &img.height) == 0) {
        return fail(kImgErrBroken);
    }
    // Must come before the allocation, whose size follows from these header values.
    MI_TRY(check_dimensions(img.width, img.height));

    std::uint32_t icc_len = 0;
    void* icc = nullptr;
    if (TIFFGetField(t.get(), TIFFTAG_ICCPROFILE, &icc_len, &icc) != 0 && icc != nullptr &&
        icc_len > 0) {
        const auto* p = static_cast<const std::uint8_t*>(icc);
        // The profile memory belongs to the handle, so it is copied before the handle closes.
        img.icc.emplace(p, p + icc_len);
    }
    std::uint16_t orientation = 1;
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_ORIENTATION, &orientation);
    // A value outside 1 to 8, such as 0 or 9, falls back to 1, the stored order.
    img.orientation =
        orientation >= 1 && orientation <= 8 ? static_cast<std::uint8_t>(orientation) : 1;

    MI_ASSIGN_OR_RETURN(img.pixels, alloc_pixels(img.width, img.height));
    const Layout l = layout_of(t.get());
    if (plain_layout(t.get(), l)) {
        MI_TRY(read_plain(t.get(), l, img, src.failure));
    } else {
        MI_TRY(read_rgba(t.get(), img, src.failure));
    }
    // Tested only after the pixels are read: libjpeg's warnings arise during strip decoding, and
    // the read calls can still report success.
    if (src.damaged)
        return fail(kImgErrBroken);
    return img;
}

// Returns the stored numbers without a range check; probe_image applies the limits afterwards.
Result<Dims> tiff_dims_file(const std::filesystem::path& path) {
    Failure failure = Failure::None;
    Options opts = make_options(&failure, nullptr);
    if (!opts)
        return fail(kImgErrMemory);
    Tiff t(TIFFOpenExt(path.c_str(), "rm", opts.get()));
    if (!t)
        return fail(key_of(failure == Failure::None ? Failure::Broken : failure));
    Dims d;
    if (TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &d.width) == 0 ||
        TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &d.height) == 0) {
        return fail(kImgErrBroken);
    }
    return d;
}

}  // namespace mirvo::decode::detail
