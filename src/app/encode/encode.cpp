/*
 * Turns a decoded picture into file bytes, either once at a given quality or under a size limit.
 * encode_image picks a writer from a table indexed by the format row's encoder code. Both
 * encode_with_limit overloads wrap the encoder and the resampler in a LimitCodec and leave the
 * search to encode_with_limit_using. They differ in who owns the WebpQualitySearch: the first
 * makes one per call, the second borrows the caller's and must hand it back without a shrunk
 * picture's conversion.
 */
#include "app/encode/encode.h"

#include <array>

#include "app/draw/resize.h"
#include "app/encode/encoders.h"
#include "app/opts/format_table.h"
#include "base/msg_keys.h"

namespace mirvo::encode {

namespace {

using EncodeFn = Result<std::vector<std::uint8_t>> (*)(const decode::DecodedImage&, std::uint8_t,
                                                       const IsCancelled&);

// One entry per opts::Encoder, in its code order; None has none.
constexpr std::array<EncodeFn, 5> kEncoders = {
    nullptr,
    [](const decode::DecodedImage& image, std::uint8_t quality, const IsCancelled& cancelled) {
        return encode_webp(image, quality, WebpMode::Lossy, cancelled);
    },
    [](const decode::DecodedImage& image, std::uint8_t quality, const IsCancelled& cancelled) {
        return encode_webp(image, quality, WebpMode::Lossless, cancelled);
    },
    [](const decode::DecodedImage& image, std::uint8_t quality, const IsCancelled&) {
        return encode_jpeg(image, quality);
    },
    [](const decode::DecodedImage& image, std::uint8_t, const IsCancelled&) {
        return encode_png(image);
    },
};

}  // namespace

Result<std::vector<std::uint8_t>> encode_image(const decode::DecodedImage& image, Format format,
                                               std::uint8_t quality,
                                               const IsCancelled& is_cancelled) {
    // The JPEG and PNG writers take no predicate, so for them a stop is noticed here or not at
    // all.
    if (asks_to_stop(is_cancelled))
        return fail(kImgErrCancelled);
    const EncodeFn encoder = kEncoders[static_cast<std::size_t>(opts::format_row(format).encoder)];
    if (encoder == nullptr)
        return fail(kImgErrEncode);
    return encoder(image, quality, is_cancelled);
}

Result<EncodedOutput> encode_with_limit(decode::DecodedImage image, const opts::Out& out,
                                        Format format, const IsCancelled& is_cancelled) {
    // The attempts of a lossy WebP search share one colour conversion per picture size; a
    // single encoding gains nothing from it.
    WebpQualitySearch webp;
    // With quality 80, one size can take encodings at 80 and 20 and then up to six bisection steps
    // over 21 to 79, all from one conversion.
    const bool search = opts::format_row(format).encoder == opts::Encoder::WebpLossy && out.limitOn;
    LimitCodec codec;
    codec.encode = [&webp, search](const decode::DecodedImage& img, Format f, std::uint8_t q,
                                   const IsCancelled& c) {
        return search ? webp.encode(img, q, c) : encode_image(img, f, q, c);
    };
    codec.resize = draw::resize_rgba;
    // Runs after each shrink; without it the next pass would encode the conversion of the previous
    // size.
    codec.pixels_changed = [&webp] { webp.reset(); };
    return encode_with_limit_using(std::move(image), out, format, is_cancelled, codec);
}

Result<EncodedOutput> encode_with_limit(decode::DecodedImage image, const opts::Out& out,
                                        Format format, const IsCancelled& is_cancelled,
                                        WebpQualitySearch& webp) {
    LimitCodec codec;
    codec.encode = [&webp](const decode::DecodedImage& img, Format f, std::uint8_t q,
                           const IsCancelled& c) {
        // Goes through `webp` even with the limit off, so that a later call on the same pixels
        // finds the conversion ready.
        return opts::format_row(f).encoder == opts::Encoder::WebpLossy ? webp.encode(img, q, c)
                                                                        : encode_image(img, f, q, c);
    };
    codec.resize = draw::resize_rgba;
    bool shrunk = false;
    codec.pixels_changed = [&webp, &shrunk] {
        webp.reset();
        shrunk = true;
    };
    // Held rather than returned at once, so the reset below also happens when the search fails
    // after a shrink.
    Result<EncodedOutput> result =
        encode_with_limit_using(std::move(image), out, format, is_cancelled, codec);
    // By now `webp` may hold the smaller picture, while the caller may encode the full-size pixels
    // next.
    if (shrunk)
        webp.reset();
    return result;
}

}  // namespace mirvo::encode
