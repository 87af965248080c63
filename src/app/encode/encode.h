#pragma once

#include <cstdint>
#include <memory>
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

/// Lossy WebP encodings of one picture at several qualities for the size-limit search: the
/// conversion to YUV, the same for every quality, is made once until reset() says the pixels
/// changed. Each result is byte for byte what encode_image gives for Format::Webp.
class WebpQualitySearch {
public:
    WebpQualitySearch();
    ~WebpQualitySearch();
    WebpQualitySearch(const WebpQualitySearch&) = delete;
    WebpQualitySearch& operator=(const WebpQualitySearch&) = delete;

    /// Encodes `image` (the same pixels and size as at the first call since reset()).
    Result<std::vector<std::uint8_t>> encode(const decode::DecodedImage& image,
                                             std::uint8_t quality, const IsCancelled& is_cancelled);
    /// Forgets the converted picture; required whenever the pixels or the size change.
    void reset();

private:
    struct Converted;
    std::unique_ptr<Converted> converted_;
};

/// Encodes under the output options' size limit: flattening for JPG, the quality search and
/// the shrinking passes. Consumes the image.
Result<EncodedOutput> encode_with_limit(decode::DecodedImage image, const opts::Out& out,
                                        Format format, const IsCancelled& is_cancelled);

/// encode_with_limit whose lossy WebP encodings all go through `webp`, so a caller that encodes
/// the same pixels again (another quality or limit) keeps their colour conversion. The bytes are
/// those of the call above. `webp` is reset when a shrink changed the pixels, so afterwards it
/// still holds only the conversion of the pixels it was given.
Result<EncodedOutput> encode_with_limit(decode::DecodedImage image, const opts::Out& out,
                                        Format format, const IsCancelled& is_cancelled,
                                        WebpQualitySearch& webp);

}  // namespace mirvo::encode
