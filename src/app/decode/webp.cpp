// WebP through libwebp: still images straight into the final buffer, animated ones as their
// first frame placed on a transparent canvas; ICC and EXIF from the container.

#include <cstring>
#include <utility>

#include <webp/decode.h>
#include <webp/demux.h>

#include "app/decode/formats.h"
#include "app/decode/probe.h"
#include "base/bytes.h"
#include "base/c_handle.h"
#include "base/msg_keys.h"

namespace mirvo::decode::detail {

namespace {

using Demuxer = CHandle<WebPDemuxer, WebPDemuxDelete>;

// Any status without its own case ends as the broken-image key, VP8_STATUS_OK included, so callers
// must test for OK before they ask for an error.
Error key_of(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return Error{std::string(kImgErrMemory), {}};
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return Error{std::string(kImgErrUnsupported), {}};
        default:
            return Error{std::string(kImgErrBroken), {}};
    }
}

// Copies the payload of the first chunk with this name, because the iterator only points into the
// file's bytes. A missing chunk and an empty one both give nullopt, so a caller never sees an
// empty vector.
std::optional<std::vector<std::uint8_t>> chunk(const WebPDemuxer* demux, const char fourcc[4]) {
    WebPChunkIterator it;
    std::optional<std::vector<std::uint8_t>> out;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it) != 0) {
        if (it.chunk.size > 0)
            out.emplace(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    return out;
}

// The first frame of an animation on a transparent canvas, decoded straight into the record's
// buffer at the frame's place. The first frame is a key frame: nothing lies beneath it to blend
// with, so this is what the animation decoder shows first, without its two canvases and the copy.
Result<DecodedImage> decode_first_frame(const WebPDemuxer* demux, DecodedImage img) {
    WebPIterator it;
    // Frame numbers start at 1; libwebp takes 0 to mean the last frame.
    if (WebPDemuxGetFrame(demux, 1, &it) == 0)
        return fail(kImgErrBroken);
    // The fragment read by the decoder below belongs to this iterator, so it is released only when
    // the function returns, on whichever path.
    ScopeExit release([&] { WebPDemuxReleaseIterator(&it); });
    // The decoder writes at an offset inside the canvas buffer, so the whole frame must fit. On a
    // canvas 100 wide, a frame 50 wide at x = 60 would end at 110 and is refused.
    if (it.x_offset < 0 || it.y_offset < 0 || it.width <= 0 || it.height <= 0 ||
        std::uint64_t{static_cast<std::uint32_t>(it.x_offset)} +
                static_cast<std::uint32_t>(it.width) >
            img.width ||
        std::uint64_t{static_cast<std::uint32_t>(it.y_offset)} +
                static_cast<std::uint32_t>(it.height) >
            img.height) {
        return fail(kImgErrBroken);
    }
    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0)
        return fail(kImgErrBroken);
    const VP8StatusCode fs = WebPGetFeatures(it.fragment.bytes, it.fragment.size, &config.input);
    if (fs != VP8_STATUS_OK)
        return fail(key_of(fs));
    // The bounds check above used the container's frame size, while the decoder goes by the
    // bitstream's own. Unless the two agree, that check says nothing about the rows being written.
    if (config.input.width != it.width || config.input.height != it.height)
        return fail(kImgErrBroken);
    MI_ASSIGN_OR_RETURN(img.pixels, alloc_pixels(img.width, img.height));  // transparent canvas
    const std::size_t stride = std::size_t{img.width} * 4;
    // Byte position of the frame's top left pixel: on a canvas 100 wide the stride is 400, so a
    // frame at (10, 2) starts at 2 * 400 + 10 * 4 = 840.
    const std::size_t at =
        static_cast<std::size_t>(it.y_offset) * stride + static_cast<std::size_t>(it.x_offset) * 4;
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = img.pixels.data() + at;
    // The stride is the canvas's, not the frame's, so each decoded row lands below the previous
    // one and the pixels around the frame stay transparent. The size counts from the frame's
    // start, hence the subtraction.
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = img.pixels.size() - at;
    config.options.use_threads = 0;
    const VP8StatusCode ds = WebPDecode(it.fragment.bytes, it.fragment.size, &config);
    // With external memory this leaves img.pixels alone. It comes before the status test so that
    // it also runs after a failed decode.
    WebPFreeDecBuffer(&config.output);
    if (ds != VP8_STATUS_OK)
        return fail(key_of(ds));
    return img;
}

}  // namespace

Result<Dims> webp_dims(std::span<const std::uint8_t> head) {
    // An extended file stores its canvas size as two 24-bit little-endian values, each one less
    // than the real size: 7F 07 00 is 1919, so 1920 pixels. The last field ends at byte 29, hence
    // the minimum of 30.
    if (head.size() >= 30 && std::memcmp(head.data() + 12, "VP8X", 4) == 0) {
        return Dims{load_le24(head.data() + 24) + 1, load_le24(head.data() + 27) + 1};
    }
    int w = 0;
    int h = 0;
    if (WebPGetInfo(head.data(), head.size(), &w, &h) == 0)
        return fail(kImgErrBroken);
    return Dims{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

Result<DecodedImage> decode_webp(std::span<const std::uint8_t> file) {
    const WebPData data{file.data(), file.size()};
    Demuxer demux(WebPDemux(&data));
    // The demuxer gives no reason for failing, so the bitstream is probed for one. If the probe
    // finds nothing wrong, the container itself is at fault and the file counts as broken.
    if (!demux) {
        WebPBitstreamFeatures f;
        const VP8StatusCode s = WebPGetFeatures(file.data(), file.size(), &f);
        return fail(s == VP8_STATUS_OK ? Error{std::string(kImgErrBroken), {}} : key_of(s));
    }
    DecodedImage img;
    img.width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    img.height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    // Checked before either path allocates pixels from these values.
    MI_TRY(check_dimensions(img.width, img.height));
    const std::uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    // Both chunks are taken before the paths split, so animated and still images carry them alike.
    if ((flags & ICCP_FLAG) != 0)
        img.icc = chunk(demux.get(), "ICCP");
    if ((flags & EXIF_FLAG) != 0)
        img.exif = chunk(demux.get(), "EXIF");

    if ((flags & ANIMATION_FLAG) != 0)
        return decode_first_frame(demux.get(), std::move(img));

    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0)
        return fail(kImgErrBroken);
    const VP8StatusCode fs = WebPGetFeatures(file.data(), file.size(), &config.input);
    if (fs != VP8_STATUS_OK)
        return fail(key_of(fs));
    // The buffer is sized from the container's canvas but filled by the bitstream's size, so the
    // two must match.
    if (static_cast<std::uint32_t>(config.input.width) != img.width ||
        static_cast<std::uint32_t>(config.input.height) != img.height) {
        return fail(kImgErrBroken);
    }
    MI_ASSIGN_OR_RETURN(img.pixels, alloc_pixels(img.width, img.height));
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = img.pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(img.width * 4);
    config.output.u.RGBA.size = img.pixels.size();
    config.options.use_threads = 0;
    const VP8StatusCode ds = WebPDecode(file.data(), file.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (ds != VP8_STATUS_OK)
        return fail(key_of(ds));
    return img;
}

}  // namespace mirvo::decode::detail
