#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/decode/image.h"
#include "app/opts/color.h"
#include "app/opts/opts.h"
#include "base/result.h"

namespace mirvo::draw {

/// One command of a glyph outline, in font units (y grows upwards).
struct PathOp {
    enum class Kind : std::uint8_t { Move, Line, Quad, Cubic };
    Kind kind = Kind::Move;
    float x1 = 0, y1 = 0;  ///< First control point (Quad, Cubic).
    float x2 = 0, y2 = 0;  ///< Second control point (Cubic).
    float x = 0, y = 0;    ///< End point.
};

/// A glyph as the text needs it, read from the font once so that workers never touch the
/// font parser.
struct GlyphShape {
    std::uint32_t id = 0;         ///< Glyph index in the face (0: the missing-glyph shape).
    float advance = 0;            ///< Horizontal advance in font units.
    float kern_before = 0;        ///< Kerning with the glyph before it in the text, font units.
    std::vector<PathOp> outline;  ///< Empty when the glyph has no outline.
    float x_min = 0, y_min = 0, x_max = 0, y_max = 0;  ///< Outline box in font units.
};

/// The font data of a text watermark: the face's vertical metrics and, for every character
/// of the text in order, its glyph.
struct OverlayFont {
    std::filesystem::path file;  ///< The font file that was read.
    float ascender = 0;          ///< Font units.
    float descender = 0;         ///< Font units (negative below the baseline).
    std::vector<GlyphShape> glyphs;
};

/// A logo picture: upright, in sRGB, without a profile, at its own pixel size.
struct ImageOverlay {
    decode::DecodedImage image;
};

/// A line of text with its font and colour.
struct TextOverlay {
    std::string text;  ///< NFC, without control characters, never empty.
    OverlayFont font;
    opts::Rgb color;
};

/// The prepared watermark: a logo picture or a text with its font. Immutable once made and
/// shared read-only by every worker of a run.
struct Overlay {
    std::variant<ImageOverlay, TextOverlay> content;
};

/// Prepares the watermark once per run: nullptr when there is none (logo off), else the
/// overlay, or an error key.
Result<std::shared_ptr<const Overlay>> prepare_overlay(const opts::Logo& logo);

/// The bold font file for a family word ("segoe", "arial", "tahoma", "georgia", "times"; any
/// other word counts as "arial"): WINDIR/Fonts/<file> when WINDIR is set and that file exists,
/// else the file fontconfig matches for the family. Empty when nothing is found.
std::filesystem::path find_font_file(std::string_view family);

/// The watermark text as it is drawn: trimmed of white space, in NFC, control characters
/// removed (in that order).
std::string clean_watermark_text(std::string_view text);

/// The value for the glyph pair in the first horizontal, non-variation format-0 subtable of a
/// TrueType `kern` table that has one; nothing when none has it.
std::optional<std::int16_t> kern_pair_value(std::span<const std::uint8_t> kern_table,
                                            std::uint16_t left, std::uint16_t right);

/// Reads a font from its bytes (face 0) and resolves the glyph of every character of `text`.
/// Fails with "img.err.font" when the bytes are no font.
Result<OverlayFont> load_overlay_font(std::span<const std::uint8_t> font_bytes,
                                      std::string_view text);

}  // namespace mirvo::draw
