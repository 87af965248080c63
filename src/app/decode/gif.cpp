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

// Opens the stream over `src`, which has to outlive the handle, and checks that the logical
// screen is the one the header declared.
Result<GifHandle> open_gif(MemSource& src, const Dims& dims) {
    int err = 0;
    GifHandle gif(DGifOpen(&src, on_read, &err));
    if (!gif)
        return fail(key_of(err));
    if (static_cast<std::uint32_t>(gif->SWidth) != dims.width ||
        static_cast<std::uint32_t>(gif->SHeight) != dims.height) {
        return fail(kImgErrBroken);
    }
    return gif;
}

// Reads one extension record; a graphics control block sets the transparent index.
Result<void> read_extension(GifFileType* g, int& transparent) {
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
    return ok();
}

// Walks the records up to the first image and reads its descriptor; returns the transparent
// index that applies to it.
Result<int> read_up_to_first_image(GifFileType* g) {
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(g, &type) != GIF_OK)
            return fail(key_of(g->Error));
        if (type == TERMINATE_RECORD_TYPE)
            return fail(kImgErrBroken);  // no image at all
        if (type == EXTENSION_RECORD_TYPE) {
            MI_TRY(read_extension(g, transparent));
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(g) != GIF_OK)
            return fail(key_of(g->Error));
        return transparent;
    }
}

// The first image as it is placed on the screen.
struct Frame {
    const ColorMapObject* map = nullptr;
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool interlaced = false;
    int transparent = NO_TRANSPARENT_COLOR;
};

Result<Frame> first_frame(const GifFileType& g, int transparent) {
    const GifImageDesc& d = g.Image;
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : g.SColorMap;
    if (map == nullptr || d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) {
        return fail(kImgErrBroken);
    }
    Frame f;
    f.map = map;
    f.left = static_cast<std::uint32_t>(d.Left);
    f.top = static_cast<std::uint32_t>(d.Top);
    f.width = static_cast<std::uint32_t>(d.Width);
    f.height = static_cast<std::uint32_t>(d.Height);
    f.interlaced = d.Interlace;
    f.transparent = transparent;
    if (!check_dimensions(f.width, f.height).has_value())
        return fail(kImgErrBroken);
    return f;
}

// The frame row of each line in file order.
std::vector<std::uint32_t> line_order(const Frame& f) {
    std::vector<std::uint32_t> order;
    order.reserve(f.height);
    if (f.interlaced) {
        static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
        static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p) {
            for (std::uint32_t y = kStart[p]; y < f.height; y += kStep[p])
                order.push_back(y);
        }
    } else {
        for (std::uint32_t y = 0; y < f.height; ++y)
            order.push_back(y);
    }
    return order;
}

// The opaque pixels of one line; transparent and out-of-map indices leave the canvas as it is.
void paint_line(const GifPixelType* line, const Frame& f, std::uint32_t visible,
                std::uint8_t* row) {
    // Locals, so that the byte stores below cannot be taken to change them.
    const int transparent = f.transparent;
    const ColorMapObject* map = f.map;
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

// Reads the frame's lines onto the canvas, clipped to it.
Result<void> read_lines(GifFileType* g, const Frame& f, DecodedImage& img) {
    const std::uint32_t visible = f.left < img.width ? std::min(f.width, img.width - f.left) : 0;
    std::vector<GifPixelType> line(f.width);
    for (const std::uint32_t y : line_order(f)) {
        // Rows below the canvas only matter to an interlaced frame's later passes.
        if (!f.interlaced && f.top + y >= img.height)
            break;
        if (DGifGetLine(g, line.data(), static_cast<int>(f.width)) != GIF_OK)
            return fail(key_of(g->Error));
        if (f.top + y >= img.height)
            continue;
        paint_line(line.data(), f, visible,
                   img.pixels.data() + (std::size_t{f.top + y} * img.width + f.left) * 4);
    }
    return ok();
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
    MI_ASSIGN_OR_RETURN(GifHandle gif, open_gif(src, dims));
    MI_ASSIGN_OR_RETURN(const int transparent, read_up_to_first_image(gif.get()));
    MI_ASSIGN_OR_RETURN(const Frame frame, first_frame(*gif, transparent));

    DecodedImage img;
    img.width = dims.width;
    img.height = dims.height;
    MI_ASSIGN_OR_RETURN(img.pixels, alloc_pixels(img.width, img.height));  // transparent canvas
    MI_TRY(read_lines(gif.get(), frame, img));
    return img;
}

}  // namespace mirvo::decode::detail
