/*
 * Draws a logo overlay, either an image or a line of text, onto an RGBA canvas in place.
 * draw_watermark gets the available room from watermark_box, builds a raster of the overlay that
 * fits it, converts its colours when a profile is given, and hands it to place_and_blend, which
 * puts it at one of nine positions or tiles it. Text is measured by layout_text, once at a trial
 * size and once at the final one, and then filled by render_text, where OutlineWalker turns curves
 * into lines and Accumulator turns lines into per-pixel coverage. Pixels reach the canvas through
 * blend_overlay, which clips, so positions may be negative or hang over an edge. Failures are
 * returned before the first blend, so a failed call leaves the canvas as it was.
 */
#include "app/draw/watermark.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "app/draw/icc.h"
#include "app/draw/resize.h"
#include "app/draw/rounding.h"
#include "base/image_limits.h"
#include "base/msg_keys.h"

namespace mirvo::draw {
namespace {

std::uint32_t round_sat_u32f(float v) {
    return round_sat_u32(static_cast<double>(std::round(v)));
}

std::uint32_t ceil_sat_u32f(float v) {
    return round_sat_u32(static_cast<double>(std::ceil(v)));
}

/// Calls `visit(x, y)` for every corner of the brick pattern.
template <class Visit>
void for_each_tile(std::uint32_t w, std::uint32_t h, std::uint32_t ow, std::uint32_t oh,
                   std::uint32_t margin, Visit&& visit) {
    // The gap is half the overlay's shorter side or the margin, whichever is larger, and at least
    // 4, which also keeps both steps above zero so the loops end. A 100 x 40 overlay with margin
    // 10 gets gap 20, column step 120 and row step 60.
    std::int64_t gap = std::max<std::int64_t>(std::min(ow, oh) / 2, margin);
    if (gap < 5)
        gap = 4;
    const std::int64_t col_step = static_cast<std::int64_t>(ow) + gap;
    const std::int64_t row_step = static_cast<std::int64_t>(oh) + gap;
    const std::int64_t shift = col_step / 2;
    const std::int64_t half_w = ow / 2;
    // The pattern starts half an overlay above and left of the canvas. The halves are made signed
    // before they are negated, since an unsigned negation would wrap.
    std::int64_t y = -static_cast<std::int64_t>(oh / 2);
    for (std::uint64_t row = 0; y < static_cast<std::int64_t>(h); ++row, y += row_step) {
        // Odd rows shift left by half a column step. With the 100 x 40 overlay even rows start at
        // x = -50, 70 and so on, odd rows at -110, 10 and so on. The tile at -110 lies wholly
        // outside and blend_overlay drops it.
        std::int64_t x = row % 2 == 0 ? -half_w : -shift - half_w;
        for (; x < static_cast<std::int64_t>(w); x += col_step)
            visit(x, y);
    }
}

// ---- glyph rasteriser ----------------------------------------------------------------------

/// Signed-area accumulation of line segments into a gw x gh grid (one spare cell at the end,
/// since a line touching the right edge spills into the next cell of the running sum).
class Accumulator {
public:
    // The two extra cells take the writes of a line lying on the right edge in the last row, which
    // go to indices gw * gh and gw * gh + 1.
    Accumulator(std::uint32_t gw, std::uint32_t gh)
        : gw_(gw), gh_(gh), cells_(static_cast<std::size_t>(gw) * gh + 2, 0.0F) {}

    /// Clamps a point into the grid; outline points lie inside it up to float error.
    void clamp(float& x, float& y) const {
        x = std::min(std::max(x, 0.0F), static_cast<float>(gw_));
        y = std::min(std::max(y, 0.0F), static_cast<float>(gh_));
    }

    // Adds one directed edge. Each row it crosses receives, spread over a few cells, a total equal
    // to the height covered in that row, positive going down and negative going up. An outline
    // must therefore be closed: its ups and downs cancel within a row, otherwise the running sum
    // would leak into all the cells after it.
    void line(float x0, float y0, float x1, float y1) {
        clamp(x0, y0);
        clamp(x1, y1);
        // A horizontal edge covers no height, and the slope below would divide by zero.
        if (y0 == y1)
            return;
        float dir = 1.0F;
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
            dir = -1.0F;
        }
        const float dxdy = (x1 - x0) / (y1 - y0);
        float x = x0;
        const auto row_end =
            std::min<std::uint32_t>(gh_, static_cast<std::uint32_t>(std::ceil(y1)));
        for (auto row = static_cast<std::uint32_t>(y0); row < row_end; ++row) {
            const std::size_t start = static_cast<std::size_t>(row) * gw_;
            const float fr = static_cast<float>(row);
            // The part of this row between the edge's ends: an edge from y = 1.25 to 3 gives 0.75
            // in row 1 and 1 in row 2.
            const float dy = std::min(fr + 1.0F, y1) - std::max(fr, y0);
            const float xnext = x + dxdy * dy;
            const float d = dy * dir;
            const float xa = std::min(x, xnext);
            const float xb = std::max(x, xnext);
            const float xa_floor = std::floor(xa);
            const auto xai = static_cast<std::size_t>(xa_floor);
            const float xb_ceil = std::ceil(xb);
            const auto xbi = static_cast<std::size_t>(xb_ceil);
            // The edge stays within one cell column in this row, so two cells share the height. A
            // vertical edge at x = 2.25 through a full row adds 0.75 to cell 2 and 0.25 to cell 3,
            // making the running sum 0.75 and then 1.
            if (xbi <= xai + 1) {
                const float xmf = 0.5F * (x + xnext) - xa_floor;
                add(start + xai, d - d * xmf);
                add(start + xai + 1, d * xmf);
            } else {
                // The edge crosses several cells: a0 and am are the triangles it cuts in the first
                // and last one, and the cells between take the rest so that the shares add up to
                // d. An edge from x = 0 to x = 2 down one full row adds 0.25, 0.5 and 0.25, for
                // running sums of 0.25, 0.75 and 1.
                const float s = 1.0F / (xb - xa);
                const float xaf = xa - xa_floor;
                const float a0 = 0.5F * s * (1.0F - xaf) * (1.0F - xaf);
                const float xbf = xb - xb_ceil + 1.0F;
                const float am = 0.5F * s * xbf * xbf;
                add(start + xai, d * a0);
                if (xbi == xai + 2) {
                    add(start + xai + 1, d * (1.0F - a0 - am));
                } else {
                    const float a1 = s * (1.5F - xaf);
                    add(start + xai + 1, d * (a1 - a0));
                    for (std::size_t xi = xai + 2; xi + 1 < xbi; ++xi)
                        add(start + xi, d * s);
                    const float a2 = a1 + static_cast<float>(xbi - xai - 3) * s;
                    add(start + xbi - 1, d * (1.0F - a2 - am));
                }
                add(start + xbi, d * am);
            }
            x = xnext;
        }
    }

    /// The coverage of each cell: the running sum over the whole grid in row order.
    template <class Visit>
    void coverage(Visit&& visit) const {
        // The sum is not reset between rows: a right-edge line spills into the first cell of the
        // next row and cancels there. Taking the absolute value makes either winding direction
        // count as filled. Overlapping contours can push the result above 1, so the visitor has to
        // cap it.
        float acc = 0.0F;
        const std::size_t n = static_cast<std::size_t>(gw_) * gh_;
        for (std::size_t i = 0; i < n; ++i) {
            acc += cells_[i];
            visit(i, std::fabs(acc));
        }
    }

private:
    void add(std::size_t i, float v) {
        if (i < cells_.size())
            cells_[i] += v;
    }

    std::uint32_t gw_;
    std::uint32_t gh_;
    // Row-major changes in coverage from one cell to the next, not coverage itself.
    std::vector<float> cells_;
};

/// Walks an outline in grid coordinates, flattening curves into lines.
class OutlineWalker {
public:
    OutlineWalker(Accumulator& acc, float scale, float ox, float oy)
        : acc_(acc), f_(scale), ox_(ox), oy_(oy) {}

    void walk(const std::vector<PathOp>& ops) {
        for (const PathOp& op : ops) {
            switch (op.kind) {
                case PathOp::Kind::Move:
                    // A new contour first closes the one before it, because Accumulator needs
                    // closed outlines.
                    close();
                    cx_ = sx_ = gx(op.x);
                    cy_ = sy_ = gy(op.y);
                    open_ = true;
                    break;
                case PathOp::Kind::Line:
                    to(gx(op.x), gy(op.y));
                    break;
                case PathOp::Kind::Quad:
                    quad(gx(op.x1), gy(op.y1), gx(op.x), gy(op.y));
                    break;
                case PathOp::Kind::Cubic:
                    cubic(gx(op.x1), gy(op.y1), gx(op.x2), gy(op.y2), gx(op.x), gy(op.y));
                    break;
            }
        }
        close();
    }

private:
    float gx(float px) const { return ox_ + px * f_; }
    // Outline y grows upwards and grid y downwards, hence the minus. With scale 0.1 and the
    // baseline at grid row 70, outline y = 700 lands on row 0.
    float gy(float py) const { return oy_ - py * f_; }

    void to(float x, float y) {
        acc_.line(cx_, cy_, x, y);
        cx_ = x;
        cy_ = y;
    }

    void close() {
        if (open_ && (cx_ != sx_ || cy_ != sy_))
            to(sx_, sy_);
        open_ = false;
    }

    // The number of lines for a curve, from the squared length of its second difference in pixels.
    // Nearly straight curves get one line, and the count grows with the fourth root: 27 gives 1 +
    // floor(sqrt(sqrt(81))) = 4, up to 200.
    static int segments(float devsq) {
        if (devsq < 0.333F)
            return 1;
        const float n = 1.0F + std::floor(std::sqrt(std::sqrt(3.0F * devsq)));
        return static_cast<int>(std::min(n, 200.0F));
    }

    void quad(float x1, float y1, float x, float y) {
        const float dx = cx_ - 2.0F * x1 + x;
        const float dy = cy_ - 2.0F * y1 + y;
        const int n = segments(dx * dx + dy * dy);
        // The start point is saved because to() moves cx_ and cy_ on with each piece.
        const float x0 = cx_;
        const float y0 = cy_;
        for (int i = 1; i <= n; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(n);
            const float mt = 1.0F - t;
            to(mt * mt * x0 + 2.0F * mt * t * x1 + t * t * x,
               mt * mt * y0 + 2.0F * mt * t * y1 + t * t * y);
        }
    }

    void cubic(float x1, float y1, float x2, float y2, float x, float y) {
        const float ax = cx_ - 2.0F * x1 + x2;
        const float ay = cy_ - 2.0F * y1 + y2;
        const float bx = x1 - 2.0F * x2 + x;
        const float by = y1 - 2.0F * y2 + y;
        // The more strongly bent half of the control polygon decides how finely the whole curve is
        // split.
        const float devsq = std::max(ax * ax + ay * ay, bx * bx + by * by);
        const int n = std::min(2 * segments(devsq), 400);
        const float x0 = cx_;
        const float y0 = cy_;
        for (int i = 1; i <= n; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(n);
            const float mt = 1.0F - t;
            const float a = mt * mt * mt;
            const float b = 3.0F * mt * mt * t;
            const float c = 3.0F * mt * t * t;
            const float e = t * t * t;
            to(a * x0 + b * x1 + c * x2 + e * x, a * y0 + b * y1 + c * y2 + e * y);
        }
    }

    Accumulator& acc_;
    float f_;
    float ox_;
    float oy_;
    // The current point (cx_, cy_) and the start of the contour (sx_, sy_), to which close()
    // returns.
    float cx_ = 0, cy_ = 0, sx_ = 0, sy_ = 0;
    bool open_ = false;
};

/// Places the raster (already in the canvas's colours) once or tiled, and blends it.
void place_and_blend(std::span<std::uint8_t> canvas, std::uint32_t w, std::uint32_t h,
                     std::span<const std::uint8_t> raster, std::uint32_t ow, std::uint32_t oh,
                     std::uint32_t margin, const opts::Logo& logo) {
    // Opacity is a percentage: 50 becomes 127.5 and rounds to 128.
    const std::uint8_t o = static_cast<std::uint8_t>(
        std::min<std::uint32_t>(round_sat_u32f(logo.opacity / 100.0F * 255.0F), 255));
    if (logo.tile) {
        for_each_tile(w, h, ow, oh, margin, [&](std::int64_t x, std::int64_t y) {
            blend_overlay(canvas, w, h, raster, ow, oh, o, x, y);
        });
        return;
    }
    // Positions count row by row from the top left, so 5 is column 2, row 1: right edge,
    // vertically centred. The margin has no effect on a centred axis. On an 800 wide canvas a 200
    // wide overlay with margin 20 sits at x = 20, 300 or 580. Signed arithmetic lets an overlay
    // larger than the canvas get a negative corner.
    const int column = logo.pos % 3;
    const int row = logo.pos / 3;
    const std::int64_t wi = w;
    const std::int64_t hi = h;
    const std::int64_t m = margin;
    const std::int64_t x = column == 0 ? m : column == 1 ? (wi - ow) / 2 : wi - ow - m;
    const std::int64_t y = row == 0 ? m : row == 1 ? (hi - oh) / 2 : hi - oh - m;
    blend_overlay(canvas, w, h, raster, ow, oh, o, x, y);
}

}  // namespace

// The margin is a percentage of the shorter side, the overlay width a percentage of the canvas
// width, cut to what both margins leave. For 1000 x 600 with margin 2 and size 25 this gives
// margin 12, width 250 and height 576. Both maxima are at least 1, even when the margins use up
// the canvas.
WatermarkBox watermark_box(std::uint32_t w, std::uint32_t h, const opts::Logo& logo) {
    const std::uint32_t m =
        round_sat_u32f(static_cast<float>(std::min(w, h)) * logo.margin / 100.0F);
    const std::uint32_t tw = round_sat_u32f(static_cast<float>(w) * logo.size / 100.0F);
    // Doubled in 64 bits, so a huge margin cannot wrap round and look small.
    const std::uint64_t twice = 2ULL * m;
    const std::uint32_t aw = w > twice ? static_cast<std::uint32_t>(w - twice) : 1;
    const std::uint32_t ah = h > twice ? static_cast<std::uint32_t>(h - twice) : 1;
    const std::uint32_t bw = tw == 0 ? 1 : std::min(tw, aw);
    return WatermarkBox{m, bw, ah};
}

// Sets the glyphs on one line whose ascender-to-descender height is s pixels, and collects the box
// of their ink. With ascender 800, descender -200 and s = 100 the scale is 0.1 and the baseline
// lies at 80. The placed glyphs point into text.font, so the text must outlive the layout and its
// glyph list must not change meanwhile.
TextLayout layout_text(const TextOverlay& text, float s) {
    const OverlayFont& font = text.font;
    const float f = s / (font.ascender - font.descender);
    float caret = 0.0F;
    const float baseline = font.ascender * f;
    TextLayout out;
    for (std::size_t i = 0; i < font.glyphs.size(); ++i) {
        const GlyphShape& g = font.glyphs[i];
        if (i > 0)
            caret += g.kern_before * f;
        const float x = caret;
        caret += g.advance * f;
        // A glyph without an outline, such as a space, has already moved the caret but adds no
        // ink.
        if (g.outline.empty())
            continue;
        PlacedGlyph p;
        p.shape = &g;
        p.scale = f;
        p.x = x;
        p.y = baseline;
        // Boxes grow outwards to whole pixels, so each glyph's grid lines up with the raster's
        // pixels.
        p.min_x = std::floor(x + g.x_min * f);
        p.min_y = std::floor(baseline - g.y_max * f);
        p.max_x = std::ceil(x + g.x_max * f);
        p.max_y = std::ceil(baseline - g.y_min * f);
        if (!out.has_ink) {
            out.x0 = p.min_x;
            out.y0 = p.min_y;
            out.x1 = p.max_x;
            out.y1 = p.max_y;
            out.has_ink = true;
        } else {
            out.x0 = std::min(out.x0, p.min_x);
            out.y0 = std::min(out.y0, p.min_y);
            out.x1 = std::max(out.x1, p.max_x);
            out.y1 = std::max(out.y1, p.max_y);
        }
        out.glyphs.push_back(p);
    }
    return out;
}

std::vector<std::uint8_t> render_text(const TextLayout& layout, opts::Rgb color, std::uint32_t ow,
                                      std::uint32_t oh) {
    const std::size_t count = static_cast<std::size_t>(ow) * oh;
    std::vector<std::uint8_t> raster(count * 4);
    // Every pixel gets the text colour with alpha 0; the glyphs below only raise alpha.
    for (std::size_t i = 0; i < count; ++i) {
        raster[i * 4] = color.r;
        raster[i * 4 + 1] = color.g;
        raster[i * 4 + 2] = color.b;
        raster[i * 4 + 3] = 0;
    }
    for (const PlacedGlyph& g : layout.glyphs) {
        const float gwf = g.max_x - g.min_x;
        const float ghf = g.max_y - g.min_y;
        // A glyph whose box has no width or height covers no cell.
        if (!(gwf >= 1.0F) || !(ghf >= 1.0F))
            continue;
        const auto gw = static_cast<std::uint32_t>(gwf);
        const auto gh = static_cast<std::uint32_t>(ghf);
        Accumulator acc(gw, gh);
        // The glyph's origin is passed relative to its own box, since its grid starts at the box's
        // top left corner.
        OutlineWalker(acc, g.scale, g.x - g.min_x, g.y - g.min_y).walk(g.shape->outline);
        const auto left = static_cast<std::int64_t>(g.min_x - layout.x0);
        const auto top = static_cast<std::int64_t>(g.min_y - layout.y0);
        acc.coverage([&](std::size_t i, float c) {
            const std::int64_t col = static_cast<std::int64_t>(i % gw) + left;
            const std::int64_t row = static_cast<std::int64_t>(i / gw) + top;
            if (col < 0 || row < 0 || col >= ow || row >= oh)
                return;
            const float v = std::round(c * 255.0F);
            const auto a = static_cast<std::uint8_t>(v >= 255.0F ? 255.0F : (v > 0.0F ? v : 0.0F));
            std::uint8_t& dst =
                raster[(static_cast<std::size_t>(row) * ow + static_cast<std::size_t>(col)) * 4 +
                       3];
            // Where glyph boxes overlap, the stronger coverage wins, so a later glyph's empty
            // cells do not erase an earlier glyph.
            dst = std::max(dst, a);
        });
    }
    return raster;
}

// Blends a non-premultiplied RGBA raster over the canvas with its top left corner at (x, y),
// skipping whatever falls outside.
void blend_overlay(std::span<std::uint8_t> canvas, std::uint32_t w, std::uint32_t h,
                   std::span<const std::uint8_t> raster, std::uint32_t ow, std::uint32_t oh,
                   std::uint8_t opacity, std::int64_t x, std::int64_t y) {
    // The range of raster columns that land on the canvas: x = -30 with a 100 wide raster on a 50
    // wide canvas leaves columns 30 to 79.
    const std::int64_t c0 = std::max<std::int64_t>(0, -x);
    const std::int64_t c1 = std::min<std::int64_t>(ow, static_cast<std::int64_t>(w) - x);
    if (c1 <= c0 || oh == 0)
        return;
    const std::uint32_t o = opacity;
    for (std::uint32_t r = 0; r < oh; ++r) {
        const std::int64_t cy = y + r;
        if (cy < 0 || cy >= static_cast<std::int64_t>(h))
            continue;
        const std::uint8_t* s =
            raster.data() + (static_cast<std::size_t>(r) * ow + static_cast<std::size_t>(c0)) * 4;
        std::uint8_t* d = canvas.data() +
                          (static_cast<std::size_t>(cy) * w + static_cast<std::size_t>(x + c0)) * 4;
        for (std::int64_t c = c0; c < c1; ++c, s += 4, d += 4) {
            // Pixel alpha times opacity, rounded to the nearest step. Skipping zero leaves the
            // canvas pixel untouched and keeps the divisor u below from being zero.
            const std::uint32_t a = (s[3] * o + 127) / 255;
            if (a == 0)
                continue;
            if (a == 255) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
                continue;
            }
            // Source-over in integers: t and k are the weights of overlay and canvas, scaled by
            // 255 * 255, and u / 2 rounds to nearest. White at a = 128 over opaque black gives t =
            // 32640, u = 65025 and a value of 128. Over a fully transparent pixel k is 0, so the
            // overlay's colour comes through unchanged.
            const std::uint32_t t = a * 255;
            const std::uint32_t k = (255 - a) * d[3];
            const std::uint32_t u = t + k;
            d[0] = static_cast<std::uint8_t>((s[0] * t + d[0] * k + u / 2) / u);
            d[1] = static_cast<std::uint8_t>((s[1] * t + d[1] * k + u / 2) / u);
            d[2] = static_cast<std::uint8_t>((s[2] * t + d[2] * k + u / 2) / u);
            d[3] = static_cast<std::uint8_t>((u + 127) / 255);
        }
    }
}

// Uses the same walk as the tiled drawing, so the corners match it in place and order, including
// those of tiles that end up wholly outside the canvas.
std::vector<Origin> tile_origins(std::uint32_t w, std::uint32_t h, std::uint32_t ow,
                                 std::uint32_t oh, std::uint32_t margin) {
    std::vector<Origin> out;
    for_each_tile(w, h, ow, oh, margin, [&](std::int64_t x, std::int64_t y) {
        out.push_back(Origin{x, y});
    });
    return out;
}

Result<void> draw_watermark(std::span<std::uint8_t> canvas, std::uint32_t w, std::uint32_t h,
                            std::span<const std::uint8_t> profile, const Overlay& overlay,
                            const opts::Logo& logo) {
    const WatermarkBox box = watermark_box(w, h, logo);
    if (const auto* img = std::get_if<ImageOverlay>(&overlay.content)) {
        const decode::DecodedImage& src = img->image;
        // The smaller ratio keeps the proportions and fits both limits; it may also enlarge. A 500
        // x 500 image in a 250 x 576 box gets k = 0.5.
        const double k = std::min(static_cast<double>(box.max_w) / src.width,
                                  static_cast<double>(box.max_h) / src.height);
        const std::uint32_t ow = std::max<std::uint32_t>(round_sat_u32(src.width * k), 1);
        const std::uint32_t oh = std::max<std::uint32_t>(round_sat_u32(src.height * k), 1);
        MI_ASSIGN_OR_RETURN(auto raster, resize_rgba(src.pixels, src.width, src.height, ow, oh));
        if (!profile.empty())
            MI_TRY(from_srgb(profile, raster));
        place_and_blend(canvas, w, h, raster, ow, oh, box.margin, logo);
        return ok();
    }
    const auto& text = std::get<TextOverlay>(overlay.content);
    // A trial layout at size 100, just to measure the ink; size follows in proportion. Ink 500
    // wide for a box of 250 gives s = 50.
    TextLayout layout = layout_text(text, 100.0F);
    // Text without ink, for example only spaces, succeeds and draws nothing.
    if (!layout.has_ink)
        return ok();
    // fmin and fmax prefer a number over NaN, and a zero-width or zero-height ink box gives
    // infinity, so the limits that follow always leave s between 1 and 20000.
    float s = std::fmin(static_cast<float>(box.max_w) * 100.0F / (layout.x1 - layout.x0),
                        static_cast<float>(box.max_h) * 100.0F / (layout.y1 - layout.y0));
    s = std::fmax(s, 1.0F);
    s = std::fmin(s, 20000.0F);
    layout = layout_text(text, s);
    if (!layout.has_ink)
        return ok();
    const std::uint32_t ow = std::max<std::uint32_t>(ceil_sat_u32f(layout.x1 - layout.x0), 1);
    const std::uint32_t oh = std::max<std::uint32_t>(ceil_sat_u32f(layout.y1 - layout.y0), 1);
    // A sane font gives a raster about the size of the box; one whose metrics or outlines are
    // absurd could ask for more memory than exists, so such a raster is refused.
    if (!std::isfinite(layout.x1 - layout.x0) || !std::isfinite(layout.y1 - layout.y0) ||
        static_cast<std::uint64_t>(ow) * oh > kMaxImagePixels) {
        return fail(kImgErrBroken);
    }
    // Every raster pixel carries the text colour (only alpha varies), so converting the colour
    // once gives the same raster as converting every pixel.
    opts::Rgb color = text.color;
    if (!profile.empty()) {
        // from_srgb works in place on RGBA pixels, so the colour goes through as a single opaque
        // one.
        std::uint8_t px[4] = {color.r, color.g, color.b, 255};
        MI_TRY(from_srgb(profile, px));
        color = opts::Rgb{px[0], px[1], px[2]};
    }
    const std::vector<std::uint8_t> raster = render_text(layout, color, ow, oh);
    place_and_blend(canvas, w, h, raster, ow, oh, box.margin, logo);
    return ok();
}

}  // namespace mirvo::draw
