#pragma once

// Per-format readers behind probe_image and decode_image. Each reader takes the whole file in
// memory; header readers look at the first bytes only and decode no pixels.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/decode/decode.h"
#include "app/decode/image.h"
#include "base/image_limits.h"
#include "base/result.h"

namespace mirvo::decode::detail {

/// Width and height from a file's header.
struct Dims {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// Allocation limit handed to the codecs for one decode.
inline constexpr std::uint64_t kMaxAlloc = 2'000'000'000;

// Each decoder fills pixels, width, height, icc, exif (from its TIFF header on) and, when the
// format records one in its own header, orientation. decode_image sets kind and animated and
// settles the orientation from the EXIF block.
Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> file);
/// decode_jpeg at 1/8, 1/4 or 1/2 of the stored size through the decoder's DCT scaling, the
/// smallest that keeps the longer side at least `min_long_side` (full size when none does).
Result<DecodedImage> decode_jpeg_reduced(std::span<const std::uint8_t> file,
                                         std::uint32_t min_long_side);
/// decode_jpeg in two stages: the header now, the rows on demand.
Result<std::unique_ptr<RowDecoderPlatform>> open_jpeg_rows(std::span<const std::uint8_t> file);
Result<DecodedImage> decode_png(std::span<const std::uint8_t> file);
Result<DecodedImage> decode_webp(std::span<const std::uint8_t> file);
Result<DecodedImage> decode_gif(std::span<const std::uint8_t> file);
Result<DecodedImage> decode_bmp(std::span<const std::uint8_t> file);
Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> file);
Result<DecodedImage> decode_heif(std::span<const std::uint8_t> file);

// Header readers used by the probe. `head` is a prefix of the file (or all of it).
Result<Dims> png_dims(std::span<const std::uint8_t> head);
/// How many bytes of a PNG of `length` bytes libpng may be given, from a walk over the chunk
/// headers in `known` (the whole file, or its first bytes: chunks beyond them are not looked
/// at). A chunk that claims more bytes than the file holds is refused before libpng sees it:
/// libpng allocates a text or similar chunk's claimed size before reading it. Up to the image
/// data such a chunk fails the file ("img.err.broken"); after the image data the pixels are
/// whole, so what libpng reads ends where that chunk starts.
Result<std::uint64_t> png_readable_length(std::span<const std::uint8_t> known,
                                          std::uint64_t length);
Result<Dims> gif_dims(std::span<const std::uint8_t> head);
Result<Dims> bmp_dims(std::span<const std::uint8_t> head);
Result<Dims> webp_dims(std::span<const std::uint8_t> head);
// These read the file themselves, only as far as the header needs.
Result<Dims> jpeg_dims_file(const std::filesystem::path& path);
Result<Dims> tiff_dims_file(const std::filesystem::path& path);
Result<Dims> heif_dims_file(const std::filesystem::path& path);

/// The canvas a grid or overlay image declares in its own data.
struct HeifCanvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
/// The canvas declared by the primary image of a HEIF file when that image is a grid or an
/// overlay; nothing for other images or when the boxes cannot be read.
std::optional<HeifCanvas> heif_derived_canvas(std::span<const std::uint8_t> file);

/// A zero-filled pixel buffer of width * height * 4 bytes (transparent black), or
/// "img.err.memory" when it cannot be had.
Result<PixelBuffer> alloc_pixels(std::uint32_t width, std::uint32_t height);
/// The same buffer with its bytes left unset, for a decoder that writes every byte itself.
Result<PixelBuffer> alloc_pixels_unset(std::uint32_t width, std::uint32_t height);

/// Turns premultiplied RGBA into straight RGBA in place.
void unpremultiply(std::uint8_t* rgba, std::size_t pixels);

}  // namespace mirvo::decode::detail
