// HEIF/HEIC through libheif (HEVC by libde265). libheif applies the container's rotation,
// mirroring and crop while decoding, so the pixels come out upright and the recorded
// orientation is 1. HEIF sources never carry an EXIF block in the record.

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include <libheif/heif.h>

#include "app/decode/formats.h"
#include "app/decode/probe.h"
#include "base/c_handle.h"
#include "base/msg_keys.h"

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
    return Error{std::string(kImgErrHeic),
                 {e.message != nullptr && *e.message != '\0' ? std::string(e.message)
                                                             : std::string("libheif")}};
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

}  // namespace

Result<DecodedImage> decode_heif(std::span<const std::uint8_t> file) {
    if (!have_hevc_decoder())
        return fail(kImgErrHeicCodec);
    Context ctx = new_context();
    if (!ctx)
        return fail(kImgErrMemory);
    const heif_error re =
        heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr);
    if (re.code != heif_error_Ok)
        return fail(key_of(re));
    MI_ASSIGN_OR_RETURN(Handle handle, primary(ctx.get()));

    DecodedImage img;
    const int hw = heif_image_handle_get_width(handle.get());
    const int hh = heif_image_handle_get_height(handle.get());
    if (hw <= 0 || hh <= 0)
        return fail(kImgErrBroken);
    img.width = static_cast<std::uint32_t>(hw);
    img.height = static_cast<std::uint32_t>(hh);
    MI_TRY(check_dimensions(img.width, img.height));
    // Nothing inside the image (a grid's canvas, a tile) may be much larger than the image:
    // without this a file of a few hundred bytes can claim a grid canvas of gigabytes behind a
    // small image size. The slack covers coded sizes rounded up to the codec's block size.
    const int stored = std::max(heif_image_handle_get_ispe_width(handle.get()),
                                heif_image_handle_get_ispe_height(handle.get()));
    heif_context_set_maximum_image_size_limit(ctx.get(), std::max({hw, hh, stored}) + 256);

    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle.get());
    if (type == heif_color_profile_type_rICC || type == heif_color_profile_type_prof) {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
        if (size >= 1 && size <= kMaxProfile) {
            std::vector<std::uint8_t> icc(size);
            if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code ==
                heif_error_Ok) {
                img.icc = std::move(icc);
            }
        }
    }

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
    if (heif_image_get_width(decoded.get(), heif_channel_interleaved) != hw ||
        heif_image_get_height(decoded.get(), heif_channel_interleaved) != hh) {
        return fail(kImgErrBroken);
    }
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr || stride < hw * 4)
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
