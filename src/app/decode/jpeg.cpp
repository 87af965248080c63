// JPEG through libjpeg-turbo: our own error manager (the default one ends the process), a scan
// limit against progressive files made of thousands of scans, and RGBA straight from the
// library's colour converter into the final buffer.

#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <jerror.h>
#include <jpeglib.h>

#include "app/decode/decode.h"
#include "app/decode/formats.h"
#include "app/decode/probe.h"
#include "base/file_io.h"
#include "base/msg_keys.h"

namespace mirvo::decode::detail {

namespace {

constexpr int kMaxScans = 500;
constexpr int kScanLimitCode = 100000;  // our own code beside libjpeg's message codes

struct JpegReader {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    int code = 0;
    bool created = false;
    bool warnings_fail = false;  // set once the header is read: see on_message

    JpegReader() = default;
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;
    ~JpegReader() {
        if (created)
            jpeg_destroy_decompress(&c);
    }
};

JpegReader& reader_of(j_common_ptr c) {
    // client_data points back to the reader that owns the struct (set before creation, kept by it).
    return *static_cast<JpegReader*>(c->client_data);
}

[[noreturn]] void on_error(j_common_ptr c) {
    JpegReader& r = reader_of(c);
    if (r.code == 0)
        r.code = c->err->msg_code;
    std::longjmp(r.jump, 1);
}

// libjpeg reports damaged image data as a warning and goes on with grey blocks, so a warning
// while the pixels are read fails the image like an error, except for the kinds that leave the
// pixels intact: stray bytes between segments (many camera files carry them), an unknown JFIF
// revision or Adobe transform code, a damaged ICC chunk. Level 0 and above are trace messages.
void on_message(j_common_ptr c, int level) {
    if (level >= 0 || !reader_of(c).warnings_fail)
        return;
    switch (c->err->msg_code) {
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_JFIF_MAJOR:
        case JWRN_ADOBE_XFORM:
        case JWRN_BOGUS_ICC:
            return;
        default:
            on_error(c);
    }
}

void on_progress(j_common_ptr c) {
    if (c->is_decompressor == 0)
        return;
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->input_scan_number > kMaxScans) {
        reader_of(c).code = kScanLimitCode;
        std::longjmp(reader_of(c).jump, 1);
    }
}

void init_reader(JpegReader& r) {
    r.c.err = jpeg_std_error(&r.err);
    r.err.error_exit = on_error;
    r.err.emit_message = on_message;
    r.c.client_data = &r;
}

Error key_of(int code) {
    switch (code) {
        case JERR_OUT_OF_MEMORY:
        case JERR_NO_BACKING_STORE:
        case JERR_IMAGE_TOO_BIG:
        case JERR_WIDTH_OVERFLOW:
        case JERR_TFILE_CREATE:
            return Error{std::string(kImgErrMemory), {}};
        case JERR_BAD_PRECISION:
        case JERR_SOF_UNSUPPORTED:
        case JERR_CONVERSION_NOTIMPL:
        case JERR_NOT_COMPILED:
        case JERR_ARITH_NOTIMPL:
        case JERR_CCIR601_NOTIMPL:
            return Error{std::string(kImgErrUnsupported), {}};
        case JWRN_HIT_MARKER:  // "premature end of data segment"
        case JWRN_JPEG_EOF:
            return Error{std::string(kImgErrCut), {}};
        default:
            return Error{std::string(kImgErrBroken), {}};
    }
}

// libjpeg refuses a side above its own maximum (65,500) while it reads the header, when the
// header's numbers are already known: such a side is over our limits too and is reported so.
Error header_error(const JpegReader& r) {
    if (r.code == JERR_IMAGE_TOO_BIG) {
        auto dims = check_dimensions(r.c.image_width, r.c.image_height);
        if (!dims.has_value())
            return std::move(dims).error();
    }
    return key_of(r.code);
}

// The functions that call setjmp hold no objects with destructors and change only state that
// lives in the caller's frame.
bool read_header(JpegReader& r, std::span<const std::uint8_t> file) {
    if (setjmp(r.jump) != 0)
        return false;
    jpeg_create_decompress(&r.c);
    r.created = true;
    r.c.mem->max_memory_to_use = static_cast<long>(kMaxAlloc);
    r.progress.progress_monitor = on_progress;
    r.c.progress = &r.progress;
    jpeg_mem_src(&r.c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_save_markers(&r.c, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&r.c, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&r.c, TRUE);
    return true;
}

bool read_header_file(JpegReader& r, std::FILE* f) {
    if (setjmp(r.jump) != 0)
        return false;
    jpeg_create_decompress(&r.c);
    r.created = true;
    jpeg_stdio_src(&r.c, f);
    jpeg_read_header(&r.c, TRUE);
    return true;
}

bool read_icc(JpegReader& r, JOCTET** data, unsigned int* size) {
    if (setjmp(r.jump) != 0)
        return false;
    return jpeg_read_icc_profile(&r.c, data, size) != 0;
}

bool start_pixels(JpegReader& r, bool cmyk) {
    if (setjmp(r.jump) != 0)
        return false;
    r.c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    r.c.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&r.c);
    return true;
}

// The next `count` rows into `out`; after the last row, the rest of the file.
bool read_pixel_rows(JpegReader& r, std::uint8_t* out, JDIMENSION count) {
    if (setjmp(r.jump) != 0)
        return false;
    const std::size_t stride = std::size_t{r.c.output_width} * 4;
    const JDIMENSION end = r.c.output_scanline + count;
    while (r.c.output_scanline < end) {
        JSAMPROW rows[4];
        const JDIMENSION left = end - r.c.output_scanline;
        const JDIMENSION batch = left < 4 ? left : 4;
        for (JDIMENSION k = 0; k < batch; ++k)
            rows[k] = out + std::size_t{r.c.output_scanline + k - (end - count)} * stride;
        jpeg_read_scanlines(&r.c, rows, batch);
    }
    if (count > 0 && r.c.output_scanline == r.c.output_height)
        jpeg_finish_decompress(&r.c);
    return true;
}

// CMYK samples to RGBA in place. Adobe files store the inks inverted.
void cmyk_to_rgba(std::uint8_t* p, std::size_t pixels, bool inverted) {
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
        unsigned c = p[0];
        unsigned m = p[1];
        unsigned y = p[2];
        unsigned k = p[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        p[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
        p[3] = 255;
    }
}

std::optional<std::vector<std::uint8_t>> find_exif(const jpeg_decompress_struct& c) {
    static constexpr std::uint8_t kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr m = c.marker_list; m != nullptr; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6)
            continue;
        if (std::memcmp(m->data, kHeader, 6) != 0)
            continue;
        return std::vector<std::uint8_t>(m->data + 6, m->data + m->data_length);
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The scale, set before the buffer is sized, that keeps the decoded longer side at least
// `min_long_side`: 1/8, 1/4 or 1/2 of the stored size, else 1/1.
bool choose_scale(JpegReader& r, std::uint32_t min_long_side, bool cmyk) {
    if (setjmp(r.jump) != 0)
        return false;
    r.c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    r.c.scale_num = 1;
    for (unsigned denom : {8U, 4U, 2U, 1U}) {
        r.c.scale_denom = denom;
        jpeg_calc_output_dimensions(&r.c);
        const JDIMENSION longer =
            r.c.output_width > r.c.output_height ? r.c.output_width : r.c.output_height;
        if (denom == 1 || longer >= min_long_side)
            return true;
    }
    return true;
}

// The JPEG read by rows. The reader's struct points back to it, so it lives on the heap and
// never moves.
class JpegRows final : public RowDecoderPlatform {
public:
    Result<void> read_rows(std::uint8_t* out, std::uint32_t count) override {
        if (broken_ || count > r_.c.output_height - rows_read_)
            return fail(kImgErrBroken);
        if (!read_pixel_rows(r_, out, count)) {
            broken_ = true;
            return fail(key_of(r_.code));
        }
        rows_read_ += count;
        if (cmyk_)
            cmyk_to_rgba(out, std::size_t{count} * r_.c.output_width, r_.c.saw_Adobe_marker != 0);
        return ok();
    }

    // The header, the metadata and the decoder's start, at the stored size or reduced by
    // libjpeg's DCT scaling while the longer side stays at least `min_long_side`.
    Result<void> open(std::span<const std::uint8_t> file,
                      std::optional<std::uint32_t> min_long_side) {
        init_reader(r_);
        if (!read_header(r_, file))
            return fail(header_error(r_));
        MI_TRY(check_dimensions(r_.c.image_width, r_.c.image_height));
        image_.width = r_.c.image_width;
        image_.height = r_.c.image_height;
        image_.exif = find_exif(r_.c);
        JOCTET* icc = nullptr;
        unsigned int icc_size = 0;
        if (read_icc(r_, &icc, &icc_size) && icc != nullptr && icc_size > 0) {
            image_.icc.emplace(icc, icc + icc_size);
        }
        std::free(icc);
        r_.code = 0;
        r_.warnings_fail = true;

        cmyk_ = r_.c.jpeg_color_space == JCS_CMYK || r_.c.jpeg_color_space == JCS_YCCK;
        if (min_long_side) {
            if (!choose_scale(r_, *min_long_side, cmyk_))
                return fail(key_of(r_.code));
            image_.width = r_.c.output_width;
            image_.height = r_.c.output_height;
        }
        if (!start_pixels(r_, cmyk_))
            return fail(key_of(r_.code));
        if (r_.c.output_width != image_.width || r_.c.output_height != image_.height)
            return fail(kImgErrBroken);
        return ok();
    }

private:
    JpegReader r_;
    std::uint32_t rows_read_ = 0;
    bool cmyk_ = false;
    bool broken_ = false;
};

Result<std::unique_ptr<RowDecoderPlatform>> open_jpeg_at(
    std::span<const std::uint8_t> file, std::optional<std::uint32_t> min_long_side) {
    auto rows = std::make_unique<JpegRows>();
    MI_TRY(rows->open(file, min_long_side));
    return std::unique_ptr<RowDecoderPlatform>(std::move(rows));
}

// The one decode of every entry point: the rows read in one go into the final buffer.
Result<DecodedImage> decode_jpeg_at(std::span<const std::uint8_t> file,
                                    std::optional<std::uint32_t> min_long_side) {
    MI_ASSIGN_OR_RETURN(std::unique_ptr<RowDecoderPlatform> rows,
                        open_jpeg_at(file, min_long_side));
    DecodedImage& img = rows->image();
    MI_ASSIGN_OR_RETURN(img.pixels, alloc_pixels_unset(img.width, img.height));
    MI_TRY(rows->read_rows(img.pixels.data(), img.height));
    return std::move(img);
}

}  // namespace

Result<std::unique_ptr<RowDecoderPlatform>> open_jpeg_rows(std::span<const std::uint8_t> file) {
    return open_jpeg_at(file, std::nullopt);
}

Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> file) {
    return decode_jpeg_at(file, std::nullopt);
}

Result<DecodedImage> decode_jpeg_reduced(std::span<const std::uint8_t> file,
                                         std::uint32_t min_long_side) {
    return decode_jpeg_at(file, min_long_side);
}

Result<Dims> jpeg_dims_file(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr)
        return fail(map_io_error(errno));
    JpegReader r;
    init_reader(r);
    const bool good = read_header_file(r, f);
    std::fclose(f);
    if (!good)
        return fail(header_error(r));
    return Dims{r.c.image_width, r.c.image_height};
}

}  // namespace mirvo::decode::detail
