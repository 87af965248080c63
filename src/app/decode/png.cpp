// PNG through libpng with our own error handler (the default one ends the process): every
// layout (palette, grey, tRNS, 16-bit, interlaced) is turned into RGBA8 by libpng's transforms
// while the rows are read straight into the final buffer.

#include <csetjmp>
#include <cstring>
#include <string>

#include <png.h>

#include "app/decode/formats.h"
#include "app/decode/probe.h"
#include "base/bytes.h"
#include "base/image_limits.h"
#include "base/msg_keys.h"

namespace mirvo::decode::detail {

namespace {

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::span<const std::uint8_t> file;
    std::size_t pos = 0;
    bool memory = false;  // the failure was a limit or an allocation

    PngReader() = default;
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    ~PngReader() {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
};

bool mentions(const char* msg, const char* word) {
    return msg != nullptr && std::strstr(msg, word) != nullptr;
}

[[noreturn]] void on_error(png_structp png, png_const_charp msg) {
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    r->memory = r->memory || mentions(msg, "memory") || mentions(msg, "user limit") ||
                mentions(msg, "too large") || mentions(msg, "exceeds");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (r->file.size() - r->pos < n)
        png_error(png, "read past the end of the file");
    std::memcpy(out, r->file.data() + r->pos, n);
    r->pos += n;
}

// The functions that call setjmp hold no objects with destructors.
bool read_info(PngReader& r) {
    if (setjmp(png_jmpbuf(r.png)) != 0)
        return false;
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr)
        png_error(r.png, "out of memory");
    png_set_read_fn(r.png, &r, on_read);
    png_set_user_limits(r.png, kMaxImageSide, kMaxImageSide);
    png_set_option(r.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    // Chunks nothing here uses are skipped unread: libpng would copy each into memory of its
    // own, a 100 MB text chunk twice over, none of it in the memory the caller reserved.
    static constexpr png_byte kUnused[] = "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL";
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kUnused, sizeof kUnused / 5);
    png_read_info(r.png, r.info);

    const png_byte color = png_get_color_type(r.png, r.info);
    const png_byte depth = png_get_bit_depth(r.png, r.info);
    const bool trns = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    png_set_expand(r.png);
    if (depth == 16)
        png_set_scale_16(r.png);
    if ((color & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(r.png);
    if ((color & PNG_COLOR_MASK_ALPHA) == 0 && !trns)
        png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    return true;
}

bool read_rows(PngReader& r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r.png)) != 0)
        return false;
    png_read_image(r.png, rows);
    return true;
}

// The chunks after the image data (an eXIf chunk may sit there). The pixels are complete by
// now, so a damaged tail only loses what it holds.
bool read_end(PngReader& r) {
    if (setjmp(png_jmpbuf(r.png)) != 0)
        return false;
    png_read_end(r.png, r.info);
    return true;
}

}  // namespace

Result<Dims> png_dims(std::span<const std::uint8_t> head) {
    // Signature, then IHDR as the first chunk: length 13, width, height.
    if (head.size() < 24 || load_be32(head.data() + 8) != 13 ||
        std::memcmp(head.data() + 12, "IHDR", 4) != 0) {
        return fail(kImgErrBroken);
    }
    const std::uint32_t w = load_be32(head.data() + 16);
    const std::uint32_t h = load_be32(head.data() + 20);
    if (w > 0x7FFFFFFFU || h > 0x7FFFFFFFU)
        return fail(kImgErrBroken);
    return Dims{w, h};
}

Result<std::uint64_t> png_readable_length(std::span<const std::uint8_t> known,
                                          std::uint64_t length) {
    // The largest length the format allows; libpng refuses longer ones itself.
    constexpr std::uint64_t kMaxChunkData = 0x7FFF'FFFF;
    constexpr std::uint64_t kChunkFrame = 12;  // length, type and CRC
    // Past an IDAT chunk and then a chunk of another type, the pixels are complete.
    bool image_data = false;
    bool tail = false;
    std::uint64_t at = 8;
    while (at + 8 <= known.size()) {
        const std::uint64_t data = load_be32(known.data() + at);
        const std::uint8_t* type = known.data() + at + 4;
        const bool idat = std::memcmp(type, "IDAT", 4) == 0;
        tail = tail || (image_data && !idat);
        if (data > kMaxChunkData || at + kChunkFrame + data > length) {
            if (tail)
                return at;
            return fail(kImgErrBroken);
        }
        if (std::memcmp(type, "IEND", 4) == 0)
            break;
        image_data = image_data || idat;
        at += kChunkFrame + data;
    }
    return length;
}

Result<DecodedImage> decode_png(std::span<const std::uint8_t> file) {
    MI_ASSIGN_OR_RETURN(const Dims dims, png_dims(file));
    MI_TRY(check_dimensions(dims.width, dims.height));
    MI_ASSIGN_OR_RETURN(const std::uint64_t readable, png_readable_length(file, file.size()));

    PngReader r;
    r.file = file.first(static_cast<std::size_t>(readable));
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_error, on_warning);
    if (r.png == nullptr)
        return fail(kImgErrMemory);
    if (!read_info(r))
        return fail(r.memory ? kImgErrMemory : kImgErrBroken);

    DecodedImage img;
    img.width = png_get_image_width(r.png, r.info);
    img.height = png_get_image_height(r.png, r.info);
    if (img.width != dims.width || img.height != dims.height)
        return fail(kImgErrBroken);
    if (png_get_rowbytes(r.png, r.info) != std::size_t{img.width} * 4 ||
        png_get_channels(r.png, r.info) != 4 || png_get_bit_depth(r.png, r.info) != 8) {
        return fail(kImgErrUnsupported);
    }

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_len = 0;
    if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &profile_len) != 0 &&
        profile != nullptr && profile_len > 0) {
        img.icc.emplace(profile, profile + profile_len);
    }

    MI_ASSIGN_OR_RETURN(img.pixels, alloc_pixels(img.width, img.height));
    std::vector<png_bytep> rows(img.height);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        rows[y] = img.pixels.data() + std::size_t{y} * img.width * 4;
    }
    if (!read_rows(r, rows.data()))
        return fail(r.memory ? kImgErrMemory : kImgErrBroken);
    (void)read_end(r);

    png_uint_32 exif_len = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(r.png, r.info, &exif_len, &exif) != 0 && exif != nullptr && exif_len > 0) {
        img.exif.emplace(exif, exif + exif_len);
    }
    return img;
}

}  // namespace mirvo::decode::detail
