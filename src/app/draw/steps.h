#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "app/decode/image.h"
#include "app/draw/overlay.h"
#include "app/opts/opts.h"
#include "base/cancel.h"
#include "base/result.h"

namespace mirvo::draw {

/// Whether the "adjust" and "logo" steps are skipped (the preview's "before" picture).
enum class GeometryOnly : bool { No = false, Yes = true };

/// A pixel rectangle.
struct Rect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool operator==(const Rect&) const = default;
};

/// A width and height.
struct Size {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool operator==(const Size&) const = default;
};

/// The crop rectangle for the crop section on a w x h picture (w and h at least 1).
Rect crop_rect(const opts::Crop& crop, std::uint32_t w, std::uint32_t h);

/// What the resize section makes of a w x h picture: the scaled picture and the frame it ends
/// up in (the frame equals the scaled size unless "box" with padding asks for the exact frame).
struct ResizeFit {
    Size scaled;
    Size frame;
    bool operator==(const ResizeFit&) const = default;
};

/// The one fit rule of the resize step, shared by apply_steps and plan_output_size.
ResizeFit fit_resize(const opts::Resize& resize, std::uint32_t w, std::uint32_t h);

/// The output size the crop and resize steps would give, without touching pixels.
Size plan_output_size(const opts::Opts& opts, std::uint32_t w, std::uint32_t h);

/// Runs orientation, colour/metadata handling and the ordered steps on the image in place.
/// `overlay` may be null. On error the image is partly processed and must be discarded.
Result<void> apply_steps(decode::DecodedImage& image, const opts::Opts& opts,
                         const Overlay* overlay, GeometryOnly geometry_only,
                         const IsCancelled& is_cancelled);

/// apply_steps on a copy of `source`, which stays as it is. The full-size copy is made only
/// where a step changes the picture in place (turning, colour conversion, adjust, logo); a
/// crop or resize that comes first reads the source directly.
Result<decode::DecodedImage> apply_steps_to_copy(const decode::DecodedImage& source,
                                                 const opts::Opts& opts, const Overlay* overlay,
                                                 GeometryOnly geometry_only,
                                                 const IsCancelled& is_cancelled);

/// Looks at a source's size and metadata before its pixels are decoded; a failure ends the
/// image with it.
using SourceCheck = std::function<Result<void>(const decode::DecodedImage&)>;

/// decode_image and apply_steps in one: a JPEG is resampled while it decodes when its first
/// pixel steps are a crop and a downscale (or the downscale alone), so that its full size is
/// never held; anything else is decoded whole first. The same bytes and the same failures as
/// the two calls. `check` (may be empty) sees the image without its pixels, before the steps.
Result<decode::DecodedImage> decode_and_apply_steps(std::span<const std::uint8_t> file,
                                                    const opts::Opts& opts,
                                                    const Overlay* overlay,
                                                    GeometryOnly geometry_only,
                                                    const IsCancelled& is_cancelled,
                                                    const SourceCheck& check);

}  // namespace mirvo::draw
