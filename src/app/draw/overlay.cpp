/*
 * Turns the logo settings into one immutable, shared Overlay that holds either an upright sRGB
 * picture or a line of text with its glyph outlines. A picture is probed, size-checked, read,
 * decoded, turned upright and converted, in that order. Text is cleaned first, then a font file is
 * found and read, and each code point becomes one glyph shape with its advance, outline and
 * kerning, all in unscaled font units. FreeType and fontconfig objects live no longer than the
 * call that makes them, so the result owns plain data and keeps no library handle.
 */
#include "app/draw/overlay.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include "app/decode/decode.h"
#include "app/decode/probe.h"
#include "app/draw/icc.h"
#include "app/draw/orient.h"
#include "base/bytes.h"
#include "base/c_handle.h"
#include "base/file_io.h"
#include "base/msg_keys.h"
#include "base/text.h"

namespace mirvo::draw {
namespace {

// Inclusive limit: 8000 x 5000 is exactly 40,000,000 and passes, 8000 x 5001 is refused.
constexpr std::uint64_t kMaxLogoPixels = 40'000'000;

struct FontFamily {
    std::string_view word;
    std::string_view file;  // The Windows file name of the bold cut.
    const char* pattern;    // The fontconfig pattern for the same family and weight.
};

// The position of the Arial row matters, because family_of falls back to index 1.
constexpr FontFamily kFamilies[] = {
    {"segoe", "seguisb.ttf", "Segoe UI:semibold"},    {"arial", "arialbd.ttf", "Arial:bold"},
    {"tahoma", "tahomabd.ttf", "Tahoma:bold"},        {"georgia", "georgiab.ttf", "Georgia:bold"},
    {"times", "timesbd.ttf", "Times New Roman:bold"},
};

// The word must match exactly, case included. An unknown or empty word yields the Arial row, so
// the reference is valid for every input and refers to static storage.
const FontFamily& family_of(std::string_view word) {
    for (const FontFamily& f : kFamilies) {
        if (f.word == word)
            return f;
    }
    return kFamilies[1];
}

// Fontconfig answers with the nearest font it has, so the file may belong to another family than
// the one asked for. An empty path means that a step failed or no font was found.
std::filesystem::path fontconfig_match(const char* pattern) {
    // A configuration of our own for each lookup: loading it from the caches takes a few
    // milliseconds, it is not shared between threads, and it is released completely (the
    // library's implicit default configuration is not).
    using Config = CHandle<FcConfig, FcConfigDestroy>;
    using Pattern = CHandle<FcPattern, FcPatternDestroy>;
    Config config(FcInitLoadConfigAndFonts());
    if (!config)
        return {};
    Pattern pat(FcNameParse(reinterpret_cast<const FcChar8*>(pattern)));
    if (!pat)
        return {};
    // Both substitutions have to run before FcFontMatch: they apply the configuration's rules and
    // fill in the properties the pattern leaves open, which the matcher relies on.
    FcConfigSubstitute(config.get(), pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(config.get(), pat.get(), &result));
    if (!match)
        return {};
    FcChar8* file = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || file == nullptr) {
        return {};
    }
    // The string belongs to the matched pattern, so it is copied into the path before the handles
    // are released on return.
    return std::filesystem::path(reinterpret_cast<const char*>(file));
}

/// Looks up a pair in a format-0 subtable body that starts with nPairs.
std::optional<std::int16_t> format0_value(std::span<const std::uint8_t> t, std::size_t at,
                                          std::uint16_t left, std::uint16_t right) {
    if (at + 8 > t.size())
        return std::nullopt;
    const std::size_t pairs = load_be16(t, at);
    // The pair count is followed by three 16-bit search fields, which the linear scan does not
    // use; the 6-byte records (left, right, value) start after them. The scan also stops at the
    // end of the data when the count promises more records than there are.
    std::size_t p = at + 8;
    for (std::size_t i = 0; i < pairs && p + 6 <= t.size(); ++i, p += 6) {
        if (load_be16(t, p) == left && load_be16(t, p + 2) == right) {
            // The stored value is signed: 0xFFCE becomes -50, which moves the pair closer
            // together.
            return static_cast<std::int16_t>(load_be16(t, p + 4));
        }
    }
    return std::nullopt;
}

// ---- FreeType ------------------------------------------------------------------------------

using FtLibrary = CHandle<FT_LibraryRec_, FT_Done_FreeType>;
using FtFace = CHandle<FT_FaceRec_, FT_Done_Face>;

// Carries the target list through FreeType's untyped user pointer; the list stays owned by the
// GlyphShape being filled.
struct DecomposeState {
    std::vector<PathOp>* ops;
};

// Glyphs are loaded with FT_LOAD_NO_SCALE, so positions are whole font units and need no division
// by 64.
float fu(FT_Pos v) {
    return static_cast<float>(v);
}

// The four outline callbacks return 0 to continue; any other value would make FT_Outline_Decompose
// stop with an error.
int on_move(const FT_Vector* to, void* user) {
    static_cast<DecomposeState*>(user)->ops->push_back(
        PathOp{PathOp::Kind::Move, 0, 0, 0, 0, fu(to->x), fu(to->y)});
    return 0;
}

int on_line(const FT_Vector* to, void* user) {
    static_cast<DecomposeState*>(user)->ops->push_back(
        PathOp{PathOp::Kind::Line, 0, 0, 0, 0, fu(to->x), fu(to->y)});
    return 0;
}

// A quadratic curve has one control point, kept in the first pair; the second pair stays zero.
int on_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
    static_cast<DecomposeState*>(user)->ops->push_back(
        PathOp{PathOp::Kind::Quad, fu(c->x), fu(c->y), 0, 0, fu(to->x), fu(to->y)});
    return 0;
}

int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<DecomposeState*>(user)->ops->push_back(PathOp{
        PathOp::Kind::Cubic, fu(c1->x), fu(c1->y), fu(c2->x), fu(c2->y), fu(to->x), fu(to->y)});
    return 0;
}

/// Reads advance and outline of one glyph in font units.
GlyphShape read_glyph(FT_Face face, FT_UInt id) {
    GlyphShape g;
    g.id = id;
    // The advance is fetched apart from the outline, so a glyph whose outline cannot be loaded
    // still takes up its width in the line.
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, id, FT_LOAD_NO_SCALE, &advance) == 0) {
        g.advance = static_cast<float>(advance);
    }
    if (FT_Load_Glyph(face, id, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
        return g;
    }
    FT_GlyphSlot slot = face->glyph;
    // A space ends here: it has an advance but no contours, and its shape keeps an empty outline.
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0 ||
        slot->outline.n_points <= 0) {
        return g;
    }
    // Zeroing the struct also sets its shift and delta to 0, so coordinates reach the callbacks
    // unchanged.
    FT_Outline_Funcs funcs{};
    funcs.move_to = on_move;
    funcs.line_to = on_line;
    funcs.conic_to = on_conic;
    funcs.cubic_to = on_cubic;
    DecomposeState state{&g.outline};
    if (FT_Outline_Decompose(&slot->outline, &funcs, &state) != 0) {
        // A failed walk may have added some segments already; they are dropped so that no half
        // glyph is drawn.
        g.outline.clear();
        return g;
    }
    FT_BBox box{};
    // The control box encloses control points too and can exceed the drawn shape: a curve from
    // (0,0) by (50,100) to (100,0) gives y_max 100 although it peaks at 50.
    FT_Outline_Get_CBox(&slot->outline, &box);
    g.x_min = fu(box.xMin);
    g.y_min = fu(box.yMin);
    g.x_max = fu(box.xMax);
    g.y_max = fu(box.yMax);
    return g;
}

/// The glyph of a character: the first Unicode character map that maps it, else glyph 0.
FT_UInt glyph_for(FT_Face face, const std::vector<FT_CharMap>& maps, char32_t cp) {
    for (FT_CharMap map : maps) {
        if (FT_Set_Charmap(face, map) != 0)
            continue;
        const FT_UInt id = FT_Get_Char_Index(face, cp);
        if (id != 0)
            return id;
    }
    return 0;
}

Result<std::shared_ptr<const Overlay>> prepare_image(const opts::Logo& logo) {
    const std::string trimmed = trim_white_space(logo.path);
    if (trimmed.empty())
        return fail(kImgErrLogoNone);
    const std::filesystem::path path(trimmed);
    const Result<decode::ProbeInfo> probe = decode::probe_image(path);
    if (!probe.has_value())
        return fail(kImgErrLogoRead, logo.path);
    // Checked before the file is read and decoded in full. One factor is widened first, since
    // 65536 x 65536 would wrap to 0 in 32 bits and pass.
    if (static_cast<std::uint64_t>(probe->width) * probe->height > kMaxLogoPixels) {
        return fail(kImgErrLogoRead, logo.path);
    }
    MI_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, read_file(path));
    Result<decode::DecodedImage> decoded = decode::decode_image(bytes);
    if (!decoded.has_value())
        return fail(kImgErrLogoRead, logo.path);
    decode::DecodedImage image = std::move(decoded).value();
    // Orientations 5 to 8 swap the sides, so the probed size no longer applies: a 300 x 200
    // picture with orientation 6 becomes 200 x 300.
    make_upright(image);
    if (image.icc) {
        // A logo whose profile parses but cannot be converted would be drawn in wrong colours.
        if (!to_srgb(*image.icc, image.pixels).has_value())
            return fail(kImgErrLogoRead, logo.path);
        // The pixels now count as sRGB; a profile left in place could lead to a second conversion.
        image.icc.reset();
    }
    auto overlay = std::make_shared<Overlay>();
    overlay->content = ImageOverlay{std::move(image)};
    return std::shared_ptr<const Overlay>(std::move(overlay));
}

Result<std::shared_ptr<const Overlay>> prepare_text(const opts::Logo& logo) {
    std::string text = clean_watermark_text(logo.text);
    // Tested after cleaning, so text made up of control characters alone is refused as well.
    if (text.empty())
        return fail(kImgErrLogoText);
    std::filesystem::path file = find_font_file(logo.font);
    Result<std::vector<std::uint8_t>> bytes =
        file.empty() ? Result<std::vector<std::uint8_t>>(fail(kImgErrFont)) : read_file(file);
    // Arial is the second choice both when no file was found and when the file found could not be
    // read.
    if (!bytes.has_value()) {
        file = find_font_file("arial");
        bytes =
            file.empty() ? Result<std::vector<std::uint8_t>>(fail(kImgErrFont)) : read_file(file);
        if (!bytes.has_value())
            return fail(kImgErrFont);
    }
    MI_ASSIGN_OR_RETURN(OverlayFont font, load_overlay_font(*bytes, text));
    // The loader sees bytes alone, so the path is recorded here; after a fallback it names the
    // Arial file, not the family asked for.
    font.file = file;
    // A colour that does not parse becomes white instead of failing the overlay.
    const opts::Rgb color = opts::parse_hex_color(logo.color).value_or(opts::Rgb{255, 255, 255});
    auto overlay = std::make_shared<Overlay>();
    overlay->content = TextOverlay{std::move(text), std::move(font), color};
    return std::shared_ptr<const Overlay>(std::move(overlay));
}

}  // namespace

std::filesystem::path find_font_file(std::string_view family) {
    const FontFamily& f = family_of(family);
    if (const char* windir = std::getenv("WINDIR"); windir != nullptr && *windir != '\0') {
        std::filesystem::path p = std::filesystem::path(windir) / "Fonts" / f.file;
        // With an error code the check does not throw; a path that cannot be examined counts as
        // absent and the search goes on to fontconfig.
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec))
            return p;
    }
    return fontconfig_match(f.pattern);
}

std::string clean_watermark_text(std::string_view text) {
    // Composing matters because the loader maps each code point to one glyph without shaping: "e"
    // plus U+0301 becomes a single accented letter.
    const std::string nfc = to_nfc(trim_white_space(text));
    std::string out;
    out.reserve(nfc.size());
    for (std::size_t i = 0; i < nfc.size();) {
        const char32_t cp = next_code_point(nfc, i);
        // Drops control characters without putting a space in their place: "A", tab, "B" becomes
        // "AB".
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F))
            continue;
        append_utf8(out, cp);
    }
    return out;
}

// Takes the raw big-endian kern table and returns the value of the first suitable subtable that
// lists the pair; values are not summed across subtables. An empty result means the pair was not
// found, which differs from a stored 0.
std::optional<std::int16_t> kern_pair_value(std::span<const std::uint8_t> t, std::uint16_t left,
                                            std::uint16_t right) {
    if (t.size() < 4)
        return std::nullopt;
    if (load_be16(t, 0) == 0) {
        // The Microsoft layout: 16-bit header, subtables with a 16-bit coverage field whose
        // low bit marks horizontal data and whose high byte is the format.
        const std::size_t count = load_be16(t, 2);
        std::size_t at = 4;
        for (std::size_t i = 0; i < count && at + 6 <= t.size(); ++i) {
            const std::size_t length = load_be16(t, at + 2);
            const std::uint16_t coverage = load_be16(t, at + 4);
            const int format = coverage >> 8;
            // For format 0 the size is 6 header bytes, 8 bytes of counts and 6 per pair. With
            // 11,000 pairs that is 66,014, which a 16-bit length stores as 478; the larger number
            // leads to the next subtable.
            std::size_t step = length;
            if (format == 0 && at + 8 <= t.size()) {
                // Large tables overflow the 16-bit length; the pair count is authoritative.
                step = std::max<std::size_t>(length, 14 + 6 * std::size_t{load_be16(t, at + 6)});
                if ((coverage & 1U) != 0) {
                    if (auto v = format0_value(t, at + 6, left, right))
                        return v;
                }
            }
            // A step shorter than the subtable header cannot be right, and a step of 0 would read
            // the same subtable again until the count ran out.
            if (step < 6)
                break;
            at += step;
        }
        return std::nullopt;
    }
    if (t.size() >= 8 && load_be32(t, 0) == 0x00010000U) {
        // The Apple layout: 32-bit header, coverage bits 0x8000 vertical, 0x2000 variation.
        const std::size_t count = load_be32(t, 4);
        std::size_t at = 8;
        for (std::size_t i = 0; i < count && at + 8 <= t.size(); ++i) {
            const std::size_t length = load_be32(t, at);
            const std::uint16_t coverage = load_be16(t, at + 4);
            // The format sits in the low byte here, the opposite of the Microsoft layout: coverage
            // 0x0001 means format 1 here, but horizontal format 0 there.
            const int format = coverage & 0xFF;
            if (format == 0 && (coverage & 0x8000U) == 0 && (coverage & 0x2000U) == 0) {
                if (auto v = format0_value(t, at + 8, left, right))
                    return v;
            }
            if (length < 8)
                break;
            at += length;
        }
    }
    return std::nullopt;
}

Result<OverlayFont> load_overlay_font(std::span<const std::uint8_t> font_bytes,
                                      std::string_view text) {
    FT_Library raw_lib = nullptr;
    if (FT_Init_FreeType(&raw_lib) != 0)
        return fail(kImgErrFont);
    // Declared before the face handle so that it is destroyed after it; FT_Done_FreeType also
    // frees the faces still open, and releasing the face afterwards would touch freed memory.
    FtLibrary lib(raw_lib);
    FT_Face raw_face = nullptr;
    // FreeType does not copy the buffer, so font_bytes must stay alive as long as the face, which
    // ends with this call.
    const FT_Error err = FT_New_Memory_Face(lib.get(), font_bytes.data(),
                                            static_cast<FT_Long>(font_bytes.size()), 0, &raw_face);
    FtFace face(raw_face);
    if (err != 0 || !face)
        return fail(kImgErrFont);

    std::vector<FT_CharMap> maps;
    for (FT_Int i = 0; i < face->num_charmaps; ++i) {
        if (face->charmaps[i]->encoding == FT_ENCODING_UNICODE)
            maps.push_back(face->charmaps[i]);
    }
    std::vector<std::uint8_t> kern;
    FT_ULong kern_len = 0;
    // The first call, with no buffer and length 0, asks for the table's size; the second fills the
    // buffer. Without a usable table kern stays empty and every kern_before is 0.
    if (FT_Load_Sfnt_Table(face.get(), TTAG_kern, 0, nullptr, &kern_len) == 0 && kern_len > 0) {
        kern.resize(kern_len);
        if (FT_Load_Sfnt_Table(face.get(), TTAG_kern, 0, kern.data(), &kern_len) != 0)
            kern.clear();
    }

    OverlayFont font;
    font.ascender = static_cast<float>(face->ascender);
    font.descender = static_cast<float>(face->descender);
    // The text height is the ascender-to-descender distance; a face without one is unusable.
    if (!(font.ascender - font.descender > 0.0F))
        return fail(kImgErrFont);
    // Holds indices, not pointers, because font.glyphs may reallocate as it grows. For "ABA" it
    // ends with A at 0 and B at 1, while font.glyphs has three entries, the last copied from index
    // 0.
    std::vector<std::pair<FT_UInt, std::size_t>> seen;  // glyph id -> index of a shape read before
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i);
        const FT_UInt id = glyph_for(face.get(), maps, cp);
        GlyphShape g;
        bool found = false;
        for (const auto& [sid, at] : seen) {
            if (sid == id) {
                g = font.glyphs[at];
                found = true;
                break;
            }
        }
        if (!found) {
            g = read_glyph(face.get(), id);
            seen.emplace_back(id, font.glyphs.size());
        }
        // A copied shape still carries the kerning of its earlier place, so it is cleared before
        // the new left neighbour is looked up. The first glyph has no neighbour, and ids above
        // 0xFFFF do not fit the table's 16-bit fields.
        g.kern_before = 0;
        if (!font.glyphs.empty() && !kern.empty() && id <= 0xFFFF &&
            font.glyphs.back().id <= 0xFFFF) {
            g.kern_before = kern_pair_value(kern, static_cast<std::uint16_t>(font.glyphs.back().id),
                                            static_cast<std::uint16_t>(id))
                                .value_or(0);
        }
        font.glyphs.push_back(std::move(g));
    }
    return font;
}

// A logo that is switched off gives a successful result holding a null pointer, so callers must
// test the pointer as well as the result.
Result<std::shared_ptr<const Overlay>> prepare_overlay(const opts::Logo& logo) {
    if (!logo.on)
        return std::shared_ptr<const Overlay>();
    if (logo.kind == opts::LogoKind::Image)
        return prepare_image(logo);
    return prepare_text(logo);
}

}  // namespace mirvo::draw
