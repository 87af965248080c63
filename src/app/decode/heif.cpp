// HEIF/HEIC through libheif (HEVC by libde265). libheif applies the container's rotation,
// mirroring and crop while decoding, so the pixels come out upright and the recorded
// orientation is 1. HEIF sources never carry an EXIF block in the record.

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libheif/heif.h>

#include "app/decode/formats.h"
#include "app/decode/probe.h"
#include "base/bytes.h"
#include "base/c_handle.h"
#include "base/msg_keys.h"
#include "base/text.h"

namespace mirvo::decode::detail {

namespace {

constexpr std::size_t kMaxProfile = 16U * 1024U * 1024U;

using Context = CHandle<heif_context, heif_context_free>;
using Handle = CHandle<heif_image_handle, heif_image_handle_release>;
using Image = CHandle<heif_image, heif_image_release>;
using DecodeOptions = CHandle<heif_decoding_options, heif_decoding_options_free>;

void ensure_init() {
    // Loads the codec plugins once for the whole process; never balanced, like the process.
    static const bool done = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)done;
}

bool have_hevc_decoder() {
    ensure_init();
    return heif_have_decoder_for_format(heif_compression_HEVC) != 0;
}

Error key_of(const heif_error& e) {
    if (e.code == heif_error_Memory_allocation_error ||
        e.subcode == heif_suberror_Security_limit_exceeded) {
        return Error{std::string(kImgErrMemory), {}};
    }
    if (e.subcode == heif_suberror_Unsupported_codec ||
        (e.code == heif_error_Decoder_plugin_error && !have_hevc_decoder())) {
        return Error{std::string(kImgErrHeicCodec), {}};
    }
    // Some of libheif's messages end with a line feed of their own.
    std::string text = e.message != nullptr ? trim_white_space(e.message) : std::string();
    if (text.empty())
        text = "libheif";
    return Error{std::string(kImgErrHeic), {std::move(text)}};
}

// While the header boxes are read libheif refuses images over its size limit as a memory
// failure, before their size is known to us. The limit for reading is therefore far above ours,
// so that an oversized image is reported by check_dimensions with its size; no pixel memory
// depends on it. decode_heif lowers the limit to the image's own size before decoding.
constexpr int kHeaderReadLimit = std::numeric_limits<int>::max();

Context new_context() {
    Context ctx(heif_context_alloc());
    if (ctx) {
        heif_context_set_maximum_image_size_limit(ctx.get(), kHeaderReadLimit);
        heif_context_set_max_decoding_threads(ctx.get(), 0);  // tiles on the calling thread
    }
    return ctx;
}

Result<Handle> primary(heif_context* ctx) {
    heif_image_handle* h = nullptr;
    const heif_error e = heif_context_get_primary_image_handle(ctx, &h);
    Handle owned(h);
    if (e.code != heif_error_Ok || !owned)
        return fail(key_of(e));
    return owned;
}

// ---- canvas of a derived primary image ----------------------------------------------------
//
// A grid or overlay image declares its own canvas size, which libheif allocates before any tile
// is decoded; its only bound there is the per-side size limit. So a file of a few hundred bytes
// whose image is 44,000 x 7 may declare a canvas of 44,000 x 30,000. The canvas is read here from
// the boxes (meta: pitm, iinf/infe, iloc, idat) so that such a file is refused before decoding.

// A big-endian unsigned number of 0, 4 or 8 bytes (the field sizes iloc allows).
bool be_n(std::span<const std::uint8_t> b, std::size_t& at, unsigned n, std::uint64_t& out) {
    if (n != 0 && n != 4 && n != 8)
        return false;
    if (b.size() - std::min(b.size(), at) < n)
        return false;
    out = 0;
    for (unsigned k = 0; k < n; ++k)
        out = (out << 8) | b[at + k];
    at += n;
    return true;
}

struct Box {
    std::uint32_t type = 0;
    std::span<const std::uint8_t> body;
};

constexpr std::uint32_t fourcc(const char (&c)[5]) {
    return (std::uint32_t{static_cast<std::uint8_t>(c[0])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(c[1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(c[2])} << 8) |
           std::uint32_t{static_cast<std::uint8_t>(c[3])};
}

// The next box of `rest`, which is advanced past it; false at the end or on a malformed box.
bool next_box(std::span<const std::uint8_t>& rest, Box& box) {
    if (rest.size() < 8)
        return false;
    std::uint64_t size = load_be32(rest, 0);
    std::size_t header = 8;
    if (size == 1) {
        if (rest.size() < 16)
            return false;
        size = (std::uint64_t{load_be32(rest, 8)} << 32) | load_be32(rest, 12);
        header = 16;
    } else if (size == 0) {
        size = rest.size();
    }
    if (size < header || size > rest.size())
        return false;
    box.type = load_be32(rest, 4);
    box.body = rest.subspan(header, static_cast<std::size_t>(size) - header);
    rest = rest.subspan(static_cast<std::size_t>(size));
    return true;
}

struct Location {
    unsigned method = 0;  // 0: file offset, 1: offset in idat
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The first extent of item `id` in an iloc body.
std::optional<Location> locate(std::span<const std::uint8_t> b, std::uint32_t id) {
    if (b.size() < 8)
        return std::nullopt;
    const unsigned version = b[0];
    const unsigned offset_size = b[4] >> 4;
    const unsigned length_size = b[4] & 15;
    const unsigned base_size = b[5] >> 4;
    const unsigned index_size = version >= 1 ? (b[5] & 15) : 0;
    std::size_t at = 6;
    std::uint64_t count = 0;
    if (version < 2) {
        count = load_be16(b, at);
        at += 2;
    } else {
        if (b.size() < 10)
            return std::nullopt;
        count = load_be32(b, at);
        at += 4;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t item = 0;
        if (!be_n(b, at, version < 2 ? 0 : 4, item))
            return std::nullopt;
        if (version < 2) {
            if (b.size() - std::min(b.size(), at) < 2)
                return std::nullopt;
            item = load_be16(b, at);
            at += 2;
        }
        Location loc;
        if (version >= 1) {
            if (b.size() - std::min(b.size(), at) < 2)
                return std::nullopt;
            loc.method = load_be16(b, at) & 15;
            at += 2;
        }
        std::uint64_t base = 0;
        if (b.size() - std::min(b.size(), at) < 2)
            return std::nullopt;
        at += 2;  // data reference index
        if (!be_n(b, at, base_size, base))
            return std::nullopt;
        if (b.size() - std::min(b.size(), at) < 2)
            return std::nullopt;
        const std::uint32_t extents = load_be16(b, at);
        at += 2;
        // Extents without fields take no room: one stands for all (and the loop stays short).
        const bool empty_fields = index_size + offset_size + length_size == 0;
        for (std::uint32_t e = 0;
             e < (empty_fields ? std::min<std::uint32_t>(extents, 1) : extents); ++e) {
            std::uint64_t index = 0;
            std::uint64_t off = 0;
            std::uint64_t len = 0;
            if (!be_n(b, at, index_size, index) || !be_n(b, at, offset_size, off) ||
                !be_n(b, at, length_size, len)) {
                return std::nullopt;
            }
            if (item == id && e == 0) {
                loc.offset = base + off;
                loc.length = len;
            }
        }
        if (item == id)
            return extents > 0 ? std::optional<Location>(loc) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<HeifCanvas> heif_derived_canvas(std::span<const std::uint8_t> file) {
    std::span<const std::uint8_t> rest = file;
    Box box;
    std::span<const std::uint8_t> meta;
    while (next_box(rest, box)) {
        if (box.type == fourcc("meta")) {
            meta = box.body;
            break;
        }
    }
    if (meta.size() < 4)
        return std::nullopt;
    rest = meta.subspan(4);
    std::optional<std::uint32_t> primary;
    std::span<const std::uint8_t> iinf;
    std::span<const std::uint8_t> iloc;
    std::span<const std::uint8_t> idat;
    while (next_box(rest, box)) {
        const auto b = box.body;
        if (box.type == fourcc("pitm") && b.size() >= 6)
            primary = b[0] == 0 ? load_be16(b, 4) : (b.size() >= 8 ? load_be32(b, 4) : 0);
        else if (box.type == fourcc("iinf"))
            iinf = b;
        else if (box.type == fourcc("iloc"))
            iloc = b;
        else if (box.type == fourcc("idat"))
            idat = b;
    }
    if (!primary || iinf.size() < 6)
        return std::nullopt;
    std::uint32_t type = 0;
    const std::size_t entries_at = iinf[0] == 0 ? 6 : 8;
    if (iinf.size() < entries_at)
        return std::nullopt;
    rest = iinf.subspan(entries_at);
    while (type == 0 && next_box(rest, box)) {
        const auto b = box.body;
        if (box.type != fourcc("infe") || b.size() < 4 || b[0] < 2)
            continue;
        const std::size_t id_size = b[0] == 2 ? 2 : 4;
        if (b.size() < 4 + id_size + 2 + 4)
            continue;
        const std::uint32_t id = id_size == 2 ? load_be16(b, 4) : load_be32(b, 4);
        if (id == *primary)
            type = load_be32(b, 4 + id_size + 2);
    }
    const bool grid = type == fourcc("grid");
    if (!grid && type != fourcc("iovl"))
        return std::nullopt;
    const auto loc = locate(iloc, *primary);
    if (!loc || loc->method > 1)
        return std::nullopt;
    const std::span<const std::uint8_t> source = loc->method == 0 ? file : idat;
    if (loc->offset >= source.size())
        return std::nullopt;
    auto data = source.subspan(static_cast<std::size_t>(loc->offset));
    if (loc->length != 0 && loc->length < data.size())
        data = data.first(static_cast<std::size_t>(loc->length));
    // grid: version, flags, rows - 1, columns - 1; overlay: version, flags, four fill values.
    // Then width and height, 32-bit when bit 0 of the flags is set, else 16-bit.
    const std::size_t at = grid ? 4 : 10;
    if (data.size() < 2)
        return std::nullopt;
    const bool wide = (data[1] & 1) != 0;
    if (data.size() < at + (wide ? 8 : 4))
        return std::nullopt;
    if (wide)
        return HeifCanvas{load_be32(data, at), load_be32(data, at + 4)};
    return HeifCanvas{load_be16(data, at), load_be16(data, at + 2)};
}

namespace {

// A context over the file in memory, which has to outlive it.
Result<Context> read_context(std::span<const std::uint8_t> file) {
    Context ctx = new_context();
    if (!ctx)
        return fail(kImgErrMemory);
    const heif_error re =
        heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr);
    if (re.code != heif_error_Ok)
        return fail(key_of(re));
    return ctx;
}

// The primary image's size after libheif's rotation and crop, checked against our limits.
Result<Dims> upright_size(const Handle& handle) {
    const int hw = heif_image_handle_get_width(handle.get());
    const int hh = heif_image_handle_get_height(handle.get());
    if (hw <= 0 || hh <= 0)
        return fail(kImgErrBroken);
    const Dims dims{static_cast<std::uint32_t>(hw), static_cast<std::uint32_t>(hh)};
    MI_TRY(check_dimensions(dims.width, dims.height));
    return dims;
}

// Nothing inside the image (a grid's canvas, a tile) may be much larger than the image:
// without this a file of a few hundred bytes can claim a grid canvas of gigabytes behind a
// small image size. The slack covers coded sizes rounded up to the codec's block size.
Result<void> limit_inner_sizes(heif_context* ctx, const Handle& handle, const Dims& dims,
                               std::span<const std::uint8_t> file) {
    const int hw = static_cast<int>(dims.width);
    const int hh = static_cast<int>(dims.height);
    const int stored = std::max(heif_image_handle_get_ispe_width(handle.get()),
                                heif_image_handle_get_ispe_height(handle.get()));
    heif_context_set_maximum_image_size_limit(ctx, std::max({hw, hh, stored}) + 256);
    // A derived image's canvas may not cover more than the stored image (before crop and
    // rotation) with that slack on each side.
    if (const auto canvas = heif_derived_canvas(file)) {
        const int iw = heif_image_handle_get_ispe_width(handle.get());
        const int ih = heif_image_handle_get_ispe_height(handle.get());
        const std::uint64_t sw = static_cast<std::uint32_t>(iw > 0 ? iw : std::max(hw, hh));
        const std::uint64_t sh = static_cast<std::uint32_t>(ih > 0 ? ih : std::max(hw, hh));
        if (std::uint64_t{canvas->width} * canvas->height > (sw + 256) * (sh + 256))
            return fail(kImgErrMemory);
    }
    return ok();
}

// The embedded ICC profile, when there is one of a sane size that libheif hands out.
std::optional<std::vector<std::uint8_t>> read_profile(const Handle& handle) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle.get());
    if (type != heif_color_profile_type_rICC && type != heif_color_profile_type_prof)
        return std::nullopt;
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
    if (size < 1 || size > kMaxProfile)
        return std::nullopt;
    std::vector<std::uint8_t> icc(size);
    if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code != heif_error_Ok)
        return std::nullopt;
    return icc;
}

// Decodes to 8-bit interleaved RGBA of exactly the expected size.
Result<Image> decode_rgba(const Handle& handle, const Dims& dims) {
    DecodeOptions opts(heif_decoding_options_alloc());
    if (!opts)
        return fail(kImgErrMemory);
    opts->convert_hdr_to_8bit = 1;
    heif_image* raw = nullptr;
    const heif_error de = heif_decode_image(handle.get(), &raw, heif_colorspace_RGB,
                                            heif_chroma_interleaved_RGBA, opts.get());
    Image decoded(raw);
    if (de.code != heif_error_Ok || !decoded)
        return fail(key_of(de));
    if (heif_image_get_width(decoded.get(), heif_channel_interleaved) !=
            static_cast<int>(dims.width) ||
        heif_image_get_height(decoded.get(), heif_channel_interleaved) !=
            static_cast<int>(dims.height)) {
        return fail(kImgErrBroken);
    }
    return decoded;
}

// Copies the decoded plane into the image's own rows, straight alpha.
Result<void> copy_pixels(const Image& decoded, DecodedImage& img) {
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr || stride < static_cast<int>(img.width) * 4)
        return fail(kImgErrBroken);
    MI_ASSIGN_OR_RETURN(img.pixels, alloc_pixels(img.width, img.height));
    const std::size_t row = std::size_t{img.width} * 4;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        std::memcpy(img.pixels.data() + y * row,
                    plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), row);
    }
    if (heif_image_is_premultiplied_alpha(decoded.get()) != 0) {
        unpremultiply(img.pixels.data(), img.pixels.size() / 4);
    }
    return ok();
}

}  // namespace

Result<DecodedImage> decode_heif(std::span<const std::uint8_t> file) {
    if (!have_hevc_decoder())
        return fail(kImgErrHeicCodec);
    MI_ASSIGN_OR_RETURN(Context ctx, read_context(file));
    MI_ASSIGN_OR_RETURN(Handle handle, primary(ctx.get()));
    MI_ASSIGN_OR_RETURN(const Dims dims, upright_size(handle));
    MI_TRY(limit_inner_sizes(ctx.get(), handle, dims, file));

    DecodedImage img;
    img.width = dims.width;
    img.height = dims.height;
    img.icc = read_profile(handle);
    MI_ASSIGN_OR_RETURN(const Image decoded, decode_rgba(handle, dims));
    MI_TRY(copy_pixels(decoded, img));
    img.orientation = 1;
    return img;
}

Result<Dims> heif_dims_file(const std::filesystem::path& path) {
    if (!have_hevc_decoder())
        return fail(kImgErrHeicCodec);
    Context ctx = new_context();
    if (!ctx)
        return fail(kImgErrMemory);
    const heif_error re = heif_context_read_from_file(ctx.get(), path.c_str(), nullptr);
    if (re.code != heif_error_Ok)
        return fail(key_of(re));
    MI_ASSIGN_OR_RETURN(Handle handle, primary(ctx.get()));
    const int w = heif_image_handle_get_width(handle.get());
    const int h = heif_image_handle_get_height(handle.get());
    if (w <= 0 || h <= 0)
        return fail(kImgErrBroken);
    return Dims{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace mirvo::decode::detail
