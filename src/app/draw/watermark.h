#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/draw/overlay.h"
#include "app/opts/opts.h"
#include "base/result.h"

namespace mirvo::draw {

/// The room a watermark gets on a W x H picture: the margin in pixels and the largest
/// width and height the watermark may take inside it.
struct WatermarkBox {
    std::uint32_t margin = 0;
    std::uint32_t max_w = 1;
    std::uint32_t max_h = 1;
    bool operator==(const WatermarkBox&) const = default;
};

/// The watermark's room on a w x h picture for the logo section's size and margin.
WatermarkBox watermark_box(std::uint32_t w, std::uint32_t h, const opts::Logo& logo);

/// A placed glyph of a laid-out text.
struct PlacedGlyph {
    const GlyphShape* shape = nullptr;
    float scale = 0;  ///< Font units to pixels.
    float x = 0;      ///< Pen position (baseline) in pixels.
    float y = 0;
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;  ///< Whole-pixel bounds.
};

/// A text laid out on one line at a pixel size.
struct TextLayout {
    std::vector<PlacedGlyph> glyphs;  ///< The glyphs with an outline, in text order.
    bool has_ink = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  ///< Union of the glyph bounds (when has_ink).
};

/// Lays the text out at pixel size `s` (the ascender-to-descender height).
TextLayout layout_text(const TextOverlay& text, float s);

/// Renders a laid-out text into an ow x oh raster of the given colour whose alpha is the
/// glyph coverage.
std::vector<std::uint8_t> render_text(const TextLayout& layout, opts::Rgb color, std::uint32_t ow,
                                      std::uint32_t oh);

/// Blends an ow x oh straight-alpha raster at (x, y) onto a w x h canvas with opacity 0..255.
/// The raster may lie partly or wholly outside the canvas.
void blend_overlay(std::span<std::uint8_t> canvas, std::uint32_t w, std::uint32_t h,
                   std::span<const std::uint8_t> raster, std::uint32_t ow, std::uint32_t oh,
                   std::uint8_t opacity, std::int64_t x, std::int64_t y);

/// A top-left corner of a raster on the canvas.
struct Origin {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const Origin&) const = default;
};

/// The corners of the brick pattern that tiles an ow x oh raster over a w x h canvas.
std::vector<Origin> tile_origins(std::uint32_t w, std::uint32_t h, std::uint32_t ow,
                                 std::uint32_t oh, std::uint32_t margin);

/// The "logo" step: sizes the overlay to the canvas, brings its colours into the canvas
/// profile (empty: none, sRGB), places it (nine positions or tiled) and blends it.
Result<void> draw_watermark(std::span<std::uint8_t> canvas, std::uint32_t w, std::uint32_t h,
                            std::span<const std::uint8_t> profile, const Overlay& overlay,
                            const opts::Logo& logo);

}  // namespace mirvo::draw
