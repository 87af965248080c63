#include "app/encode/encode.h"

#include "app/draw/resize.h"
#include "app/encode/encoders.h"
#include "base/msg_keys.h"

namespace mirvo::encode {

Result<std::vector<std::uint8_t>> encode_image(const decode::DecodedImage& image, Format format,
                                               std::uint8_t quality,
                                               const IsCancelled& is_cancelled) {
    if (asks_to_stop(is_cancelled))
        return fail(kImgErrCancelled);
    switch (format) {
        case Format::Webp:
            return encode_webp(image, quality, WebpMode::Lossy, is_cancelled);
        case Format::WebpLossless:
            return encode_webp(image, quality, WebpMode::Lossless, is_cancelled);
        case Format::Jpg:
            return encode_jpeg(image, quality);
        case Format::Png:
            return encode_png(image);
    }
    return fail(kImgErrEncode);
}

Result<EncodedOutput> encode_with_limit(decode::DecodedImage image, const opts::Out& out,
                                        Format format, const IsCancelled& is_cancelled) {
    // The attempts of a lossy WebP search share one colour conversion per picture size; a
    // single encoding gains nothing from it.
    WebpQualitySearch webp;
    const bool search = format == Format::Webp && out.limitOn;
    LimitCodec codec;
    codec.encode = [&webp, search](const decode::DecodedImage& img, Format f, std::uint8_t q,
                                   const IsCancelled& c) {
        return search ? webp.encode(img, q, c) : encode_image(img, f, q, c);
    };
    codec.resize = draw::resize_rgba;
    codec.pixels_changed = [&webp] { webp.reset(); };
    return encode_with_limit_using(std::move(image), out, format, is_cancelled, codec);
}

Result<EncodedOutput> encode_with_limit(decode::DecodedImage image, const opts::Out& out,
                                        Format format, const IsCancelled& is_cancelled,
                                        WebpQualitySearch& webp) {
    LimitCodec codec;
    codec.encode = [&webp](const decode::DecodedImage& img, Format f, std::uint8_t q,
                           const IsCancelled& c) {
        return f == Format::Webp ? webp.encode(img, q, c) : encode_image(img, f, q, c);
    };
    codec.resize = draw::resize_rgba;
    bool shrunk = false;
    codec.pixels_changed = [&webp, &shrunk] {
        webp.reset();
        shrunk = true;
    };
    Result<EncodedOutput> result =
        encode_with_limit_using(std::move(image), out, format, is_cancelled, codec);
    if (shrunk)
        webp.reset();
    return result;
}

}  // namespace mirvo::encode
