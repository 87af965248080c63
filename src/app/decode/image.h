#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/decode/buffers.h"

namespace mirvo::decode {

/// The source format as the pipeline knows it.
enum class SourceKind : std::uint8_t {
    Jpeg = 0,
    Png = 1,
    WebP = 2,
    Gif = 3,
    Bmp = 4,
    Tiff = 5,
    Heif = 6,
    Unsupported = 255,
};

/// What the probe learns from a file's header.
struct ProbeInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t length = 0;  ///< File length in bytes.
};

/// A decoded source: straight-alpha RGBA8 rows without padding (width * height * 4 bytes),
/// with the metadata the later steps need.
struct DecodedImage {
    PixelBuffer pixels;
    std::optional<std::vector<std::uint8_t>> icc;   ///< Embedded ICC profile, if any.
    std::optional<std::vector<std::uint8_t>> exif;  ///< EXIF block from its TIFF header on.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool animated = false;
    SourceKind kind = SourceKind::Jpeg;
    std::uint8_t orientation = 1;  ///< EXIF orientation 1..8; 1 is as stored.
};

/// A copy of everything but the pixels, which stay empty: the start of a picture made from it.
inline DecodedImage without_pixels(const DecodedImage& image) {
    DecodedImage copy;
    copy.icc = image.icc;
    copy.exif = image.exif;
    copy.width = image.width;
    copy.height = image.height;
    copy.animated = image.animated;
    copy.kind = image.kind;
    copy.orientation = image.orientation;
    return copy;
}

/// True for the EXIF orientations that swap width and height (5 to 8).
constexpr bool orientation_swaps_sides(std::uint8_t orientation) {
    return orientation >= 5 && orientation <= 8;
}

}  // namespace mirvo::decode
