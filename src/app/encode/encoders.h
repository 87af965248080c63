#pragma once

// Writers behind encode_image, apart so tests can reach the container rewrite, the per-format
// encoders and the size-limit search with a stand-in encoder.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "app/decode/image.h"
#include "app/encode/encode.h"
#include "app/opts/opts.h"
#include "base/cancel.h"
#include "base/result.h"

namespace mirvo::encode {

/// Asks the predicate; an empty predicate never cancels, and one that throws counts as a stop.
bool asks_to_stop(const IsCancelled& is_cancelled) noexcept;

/// Appends one RIFF chunk: fourcc, little-endian payload length, payload, a 0 pad when odd.
void write_riff_chunk(std::vector<std::uint8_t>& out, std::string_view fourcc,
                      std::span<const std::uint8_t> payload);

/// Rebuilds a simple or extended WebP file from the encoder as an extended file with a VP8X
/// header, the ICC profile before the image chunks and the EXIF block after them.
std::vector<std::uint8_t> rewrite_webp_extended(std::span<const std::uint8_t> encoded,
                                                std::uint32_t width, std::uint32_t height,
                                                const std::vector<std::uint8_t>* icc,
                                                const std::vector<std::uint8_t>* exif);

/// Progressive JPEG (12 single-component scans) with the image's EXIF (APP1) and ICC (APP2
/// chunks); the alpha byte of every pixel is ignored.
Result<std::vector<std::uint8_t>> encode_jpeg(const decode::DecodedImage& image,
                                              std::uint8_t quality);

/// PNG (RGB when fully opaque, else RGBA) with iCCP and eXIf before the image data.
Result<std::vector<std::uint8_t>> encode_png(const decode::DecodedImage& image);

/// Lays every pixel that is not fully opaque over the background `bg` ("#rrggbb", white when
/// it does not parse; taken into the image's ICC profile when it has one) and makes it opaque.
/// Fails, the pixels untouched, when the colour cannot be taken into the profile.
Result<void> flatten_onto_background(decode::DecodedImage& image, std::string_view bg);

/// The encoder and resampler the size-limit search calls; tests put stand-ins here.
struct LimitCodec {
    std::function<Result<std::vector<std::uint8_t>>(const decode::DecodedImage&, Format,
                                                    std::uint8_t, const IsCancelled&)>
        encode;
    std::function<Result<std::vector<std::uint8_t>>(std::span<const std::uint8_t>, std::uint32_t,
                                                    std::uint32_t, std::uint32_t, std::uint32_t)>
        resize;
    /// Told after every shrink that the image holds new pixels; may be empty.
    std::function<void()> pixels_changed;
};

/// encode_with_limit over the given encoder and resampler.
Result<EncodedOutput> encode_with_limit_using(decode::DecodedImage image, const opts::Out& out,
                                              Format format, const IsCancelled& is_cancelled,
                                              const LimitCodec& codec);

}  // namespace mirvo::encode
