#include <cstring>
#include <limits>
#include <string>

#include <webp/encode.h>

#include "app/encode/encode.h"
#include "app/encode/encoders.h"
#include "base/bands.h"
#include "base/bytes.h"
#include "base/msg_keys.h"

namespace mirvo::encode {

namespace {

// WebP's own limit is 16383 pixels per side.
constexpr std::uint32_t kWebpMaxSide = 16383;

bool is_fourcc(const std::uint8_t* p, const char* code) {
    return std::memcmp(p, code, 4) == 0;
}

// The encoder's picture and output buffer, released on every way out.
struct WebpState {
    WebPPicture picture{};
    WebPMemoryWriter writer{};
    bool picture_ready = false;
    WebpState() { WebPMemoryWriterInit(&writer); }
    ~WebpState() {
        if (picture_ready)
            WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
    }
    WebpState(const WebpState&) = delete;
    WebpState& operator=(const WebpState&) = delete;
};

// Progress callback for libwebp: 0 stops the encoding once the caller asks to cancel.
int webp_progress_hook(int /*percent*/, const WebPPicture* picture) {
    const auto* is_cancelled = static_cast<const IsCancelled*>(picture->user_data);
    if (is_cancelled == nullptr)
        return 1;
    return asks_to_stop(*is_cancelled) ? 0 : 1;
}

}  // namespace

bool asks_to_stop(const IsCancelled& is_cancelled) noexcept {
    if (!is_cancelled)
        return false;
    try {
        return is_cancelled();
    } catch (...) {
        return true;
    }
}

void write_riff_chunk(std::vector<std::uint8_t>& out, std::string_view fourcc,
                      std::span<const std::uint8_t> payload) {
    MI_CHECK(fourcc.size() == 4);
    MI_CHECK(payload.size() <= std::numeric_limits<std::uint32_t>::max());
    out.insert(out.end(), fourcc.begin(), fourcc.end());
    append_le32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2 == 1)
        out.push_back(0);
}

std::vector<std::uint8_t> rewrite_webp_extended(std::span<const std::uint8_t> encoded,
                                                std::uint32_t width, std::uint32_t height,
                                                const std::vector<std::uint8_t>* icc,
                                                const std::vector<std::uint8_t>* exif) {
    // Find the image chunks first: the VP8X flags need to know whether they carry alpha.
    struct Span {
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Span> chunks;
    bool alpha = false;
    std::size_t copied = 0;
    const std::size_t size = encoded.size();
    std::size_t pos = 12;
    while (pos + 8 <= size) {
        const std::uint8_t* head = encoded.data() + pos;
        const std::uint64_t payload = load_le32(head + 4);
        std::uint64_t end = pos + 8 + payload + (payload % 2);
        if (end > size)
            end = size;
        if (is_fourcc(head, "VP8X")) {
            if (pos + 8 < size && (encoded[pos + 8] & 0x10) != 0)
                alpha = true;
        } else {
            if (is_fourcc(head, "ALPH"))
                alpha = true;
            // Byte 12 of a VP8L chunk holds the alpha-is-used bit of the lossless header.
            if (is_fourcc(head, "VP8L") && pos + 12 < size && (encoded[pos + 12] & 0x10) != 0)
                alpha = true;
            chunks.push_back({pos, static_cast<std::size_t>(end)});
            copied += static_cast<std::size_t>(end) - pos;
        }
        pos = static_cast<std::size_t>(end);
    }

    std::vector<std::uint8_t> out;
    out.reserve(30 + copied + (icc ? icc->size() + 9 : 0) + (exif ? exif->size() + 9 : 0));
    out.insert(out.end(), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'});
    append_le32(out, 10);
    std::uint8_t flags = 0;
    if (icc)
        flags |= 0x20;
    if (alpha)
        flags |= 0x10;
    if (exif)
        flags |= 0x08;
    out.insert(out.end(), {flags, 0, 0, 0});
    append_le24(out, width - 1);
    append_le24(out, height - 1);
    if (icc)
        write_riff_chunk(out, "ICCP", *icc);
    for (const Span& c : chunks)
        out.insert(out.end(), encoded.begin() + static_cast<std::ptrdiff_t>(c.begin),
                   encoded.begin() + static_cast<std::ptrdiff_t>(c.end));
    if (exif)
        write_riff_chunk(out, "EXIF", *exif);
    const auto riff_size = static_cast<std::uint32_t>(out.size() - 8);
    store_le32(out.data() + 4, riff_size);
    return out;
}

namespace {

Result<void> check_sides(const decode::DecodedImage& image) {
    if (image.width > kWebpMaxSide || image.height > kWebpMaxSide)
        return fail(kImgErrWebpSide, std::to_string(image.width), std::to_string(image.height));
    MI_CHECK(image.pixels.size() == std::size_t{image.width} * image.height * 4);
    return ok();
}

bool make_config(WebPConfig& config, std::uint8_t quality, WebpMode mode) {
    const bool lossless = mode == WebpMode::Lossless;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f))
        return false;
    config.lossless = lossless ? 1 : 0;
    config.quality = lossless ? 75.0f : static_cast<float>(quality);
    config.method = 4;
    config.use_sharp_yuv = lossless ? 0 : 1;
    // With a helper of the batch idle, libwebp may analyse the two halves of the picture (and
    // code the alpha plane) on a second thread of its own; it adds up the same statistics, so
    // the bytes are those of one thread.
    config.thread_level = band_count(2) > 1 ? 1 : 0;
    return true;
}

// Puts the RGBA pixels into a fresh picture (ARGB samples, as libwebp keeps them).
bool import_rgba(WebpState& state, const decode::DecodedImage& image) {
    if (!WebPPictureInit(&state.picture))
        return false;
    state.picture_ready = true;
    state.picture.use_argb = 1;
    state.picture.width = static_cast<int>(image.width);
    state.picture.height = static_cast<int>(image.height);
    return WebPPictureImportRGBA(&state.picture, image.pixels.data(),
                                 static_cast<int>(image.width * 4)) != 0;
}

// Encodes a prepared picture into `state`'s memory writer and wraps the result with the
// image's profile and EXIF block.
Result<std::vector<std::uint8_t>> encode_picture(WebpState& state, const WebPConfig& config,
                                                 const decode::DecodedImage& image,
                                                 const IsCancelled& is_cancelled) {
    state.picture.writer = WebPMemoryWrite;
    state.picture.custom_ptr = &state.writer;
    state.picture.progress_hook = webp_progress_hook;
    // libwebp only reads through this pointer, inside webp_progress_hook.
    state.picture.user_data = const_cast<IsCancelled*>(&is_cancelled);
    if (WebPEncode(&config, &state.picture) == 0)
        return fail(asks_to_stop(is_cancelled) ? kImgErrCancelled : kImgErrEncode);

    std::span<const std::uint8_t> encoded(state.writer.mem, state.writer.size);
    const auto* icc = image.icc ? &*image.icc : nullptr;
    const auto* exif = image.exif ? &*image.exif : nullptr;
    if (icc == nullptr && exif == nullptr)
        return std::vector<std::uint8_t>(encoded.begin(), encoded.end());
    return rewrite_webp_extended(encoded, image.width, image.height, icc, exif);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_webp(const decode::DecodedImage& image,
                                              std::uint8_t quality, WebpMode mode,
                                              const IsCancelled& is_cancelled) {
    MI_TRY(check_sides(image));
    WebPConfig config;
    if (!make_config(config, quality, mode))
        return fail(kImgErrEncode);
    WebpState state;
    if (!import_rgba(state, image))
        return fail(asks_to_stop(is_cancelled) ? kImgErrCancelled : kImgErrEncode);
    return encode_picture(state, config, image, is_cancelled);
}

// The picture in YUV 4:2:0 (with alpha when it has any), as the lossy encoder would convert it.
struct WebpQualitySearch::Converted {
    WebpState state;
};

WebpQualitySearch::WebpQualitySearch() = default;
WebpQualitySearch::~WebpQualitySearch() = default;

void WebpQualitySearch::reset() {
    converted_.reset();
}

Result<std::vector<std::uint8_t>> WebpQualitySearch::encode(const decode::DecodedImage& image,
                                                            std::uint8_t quality,
                                                            const IsCancelled& is_cancelled) {
    if (asks_to_stop(is_cancelled))
        return fail(kImgErrCancelled);
    MI_TRY(check_sides(image));
    WebPConfig config;
    if (!make_config(config, quality, WebpMode::Lossy))
        return fail(kImgErrEncode);

    if (!converted_) {
        // Sharp conversion, as WebPEncode makes it from ARGB samples; the copy keeps only the
        // YUV and alpha planes, so the ARGB samples are let go at once.
        WebpState argb;
        if (!import_rgba(argb, image) || WebPPictureSharpARGBToYUVA(&argb.picture) == 0)
            return fail(asks_to_stop(is_cancelled) ? kImgErrCancelled : kImgErrEncode);
        auto converted = std::make_unique<Converted>();
        if (WebPPictureCopy(&argb.picture, &converted->state.picture) == 0)
            return fail(kImgErrEncode);
        converted->state.picture_ready = true;
        converted_ = std::move(converted);
    }
    // The encoder changes its picture (it clears the colour of transparent areas), so every
    // attempt gets its own copy.
    WebpState attempt;
    if (WebPPictureCopy(&converted_->state.picture, &attempt.picture) == 0)
        return fail(kImgErrEncode);
    attempt.picture_ready = true;
    return encode_picture(attempt, config, image, is_cancelled);
}

}  // namespace mirvo::encode
