#pragma once

#include <cstdint>
#include <vector>

#include "app/decode/image.h"
#include "app/opts/opts.h"
#include "base/cancel.h"
#include "base/result.h"

namespace mirvo::encode {

/// The output format; the encoders take the concrete ones (Same has no encoder and fails).
using Format = opts::OutFormat;

/// The encoded file and the picture it holds.
struct EncodedOutput {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t quality = 0;  ///< 0 for the lossless formats.
};

/// Whether a WebP output is lossy or lossless.
enum class WebpMode : std::uint8_t { Lossy = 0, Lossless = 1 };

/// Writes a WebP file (extended container when ICC or EXIF is present); sides must be < 16384.
Result<std::vector<std::uint8_t>> encode_webp(const decode::DecodedImage& image,
                                              std::uint8_t quality, WebpMode mode,
                                              const IsCancelled& is_cancelled);

/// Encodes the picture (with its ICC and EXIF where present) in one format and quality.
Result<std::vector<std::uint8_t>> encode_image(const decode::DecodedImage& image, Format format,
                                               std::uint8_t quality,
                                               const IsCancelled& is_cancelled);

/// Encodes under the output options' size limit: flattening for JPG, the quality search and
/// the shrinking passes. Consumes the image.
Result<EncodedOutput> encode_with_limit(decode::DecodedImage image, const opts::Out& out,
                                        Format format, const IsCancelled& is_cancelled);

}  // namespace mirvo::encode
