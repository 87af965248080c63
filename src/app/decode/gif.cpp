// GIF through giflib: the records are walked up to the first image only (decoding every frame
// of a long animation would cost unbounded time and memory), and that frame is placed on a
// transparent canvas of the logical screen's size.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include "app/decode/formats.h"
#include "app/decode/probe.h"
#include "base/bytes.h"
#include "base/msg_keys.h"

namespace mirvo::decode::detail {

namespace {

struct MemSource {
    std::span<const std::uint8_t> file;
    std::size_t pos = 0;
};

int on_read(GifFileType* gif, GifByteType* out, int n) {
    auto* s = static_cast<MemSource*>(gif->UserData);
    const std::size_t left = s->file.size() - s->pos;
    const std::size_t take = std::min(left, static_cast<std::size_t>(n < 0 ? 0 : n));
    std::memcpy(out, s->file.data() + s->pos, take);
    s->pos += take;
    return static_cast<int>(take);
}

struct GifCloser {
    void operator()(GifFileType* g) const noexcept {
        int err = 0;
        DGifCloseFile(g, &err);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

Error key_of(int code) {
    if (code == D_GIF_ERR_NOT_ENOUGH_MEM)
        return Error{std::string(kImgErrMemory), {}};
    return Error{std::string(kImgErrBroken), {}};
}

}  // namespace

Result<Dims> gif_dims(std::span<const std::uint8_t> head) {
    if (head.size() < 10)
        return fail(kImgErrBroken);
    return Dims{load_le16(head.data() + 6), load_le16(head.data() + 8)};
}

Result<DecodedImage> decode_gif(std::span<const std::uint8_t> file) {
    MI_ASSIGN_OR_RETURN(const Dims dims, gif_dims(file));
    MI_TRY(check_dimensions(dims.width, dims.height));

    MemSource src{file, 0};
    int err = 0;
    GifHandle gif(DGifOpen(&src, on_read, &err));
    if (!gif)
        return fail(key_of(err));
    GifFileType* g = gif.get();
    if (static_cast<std::uint32_t>(g->SWidth) != dims.width ||
        static_cast<std::uint32_t>(g->SHeight) != dims.height) {
        return fail(kImgErrBroken);
    }

    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(g, &type) != GIF_OK)
            return fail(key_of(g->Error));
        if (type == TERMINATE_RECORD_TYPE)
            return fail(kImgErrBroken);  // no image at all
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(g, &code, &ext) != GIF_OK)
                return fail(key_of(g->Error));
            if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
                    transparent = gcb.TransparentColor;
                }
            }
            while (ext != nullptr) {
                if (DGifGetExtensionNext(g, &ext) != GIF_OK)
                    return fail(key_of(g->Error));
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(g) != GIF_OK)
            return fail(key_of(g->Error));
        break;
    }

    const GifImageDesc& d = g->Image;
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : g->SColorMap;
    if (map == nullptr || d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) {
        return fail(kImgErrBroken);
    }
    const auto fw = static_cast<std::uint32_t>(d.Width);
    const auto fh = static_cast<std::uint32_t>(d.Height);
    if (!check_dimensions(fw, fh).has_value())
        return fail(kImgErrBroken);

    DecodedImage img;
    img.width = dims.width;
    img.height = dims.height;
    MI_ASSIGN_OR_RETURN(img.pixels, alloc_pixels(img.width, img.height));  // transparent canvas

    std::vector<std::uint32_t> order;  // frame row of each line in file order
    order.reserve(fh);
    if (d.Interlace) {
        static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
        static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p) {
            for (std::uint32_t y = kStart[p]; y < fh; y += kStep[p])
                order.push_back(y);
        }
    } else {
        for (std::uint32_t y = 0; y < fh; ++y)
            order.push_back(y);
    }
    const auto left = static_cast<std::uint32_t>(d.Left);
    const auto top = static_cast<std::uint32_t>(d.Top);
    const std::uint32_t visible = left < img.width ? std::min(fw, img.width - left) : 0;
    std::vector<GifPixelType> line(fw);
    for (const std::uint32_t y : order) {
        // Rows below the canvas only matter to an interlaced frame's later passes.
        if (!d.Interlace && top + y >= img.height)
            break;
        if (DGifGetLine(g, line.data(), d.Width) != GIF_OK)
            return fail(key_of(g->Error));
        if (top + y >= img.height)
            continue;
        std::uint8_t* row = img.pixels.data() + (std::size_t{top + y} * img.width + left) * 4;
        for (std::uint32_t x = 0; x < visible; ++x) {
            const int idx = line[x];
            if (idx == transparent || idx >= map->ColorCount)
                continue;
            const GifColorType& c = map->Colors[idx];
            std::uint8_t* p = row + std::size_t{x} * 4;
            p[0] = c.Red;
            p[1] = c.Green;
            p[2] = c.Blue;
            p[3] = 255;
        }
    }
    return img;
}

}  // namespace mirvo::decode::detail
