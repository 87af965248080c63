/*
 * Checks how a logo setting becomes a drawable overlay: prepare_overlay yields a null overlay when
 * the logo is off, an ImageOverlay or TextOverlay when it can be drawn, and an error key
 * otherwise. Image cases write real files to a temporary folder and look at the decoded result.
 * Text cases cover cleaning the text, the colour and the font search, which depends on the WINDIR
 * environment variable and so runs under WindirGuard. The last tests go below that level, feeding
 * hand-built kerning tables to kern_pair_value and a real font file to load_overlay_font.
 */
#include "app/draw/overlay.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/msg_keys.h"
#include "support/fixtures.h"
#include "support/icc_profiles.h"
#include "support/peak_memory.h"

namespace mirvo::draw {
namespace {

namespace fs = std::filesystem;
using testkit::TestImage;

// Both fonts must be installed at these paths, or the tests that copy or read them fail. One is
// sans and the other serif, so two different real fonts can stand under two file names.
constexpr const char* kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* kDejaVuSerifBold = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf";

/// Sets or clears WINDIR for one test and puts the old value back.
class WindirGuard {
public:
    explicit WindirGuard(const std::optional<fs::path>& value) {
        // The old value is copied into a string before the change, because the pointer from getenv
        // may no longer be valid after setenv or unsetenv.
        if (const char* old = std::getenv("WINDIR"))
            old_ = old;
        if (value) {
            // The environment belongs to the whole process, so the new value is seen by all code
            // that runs while the guard lives.
            setenv("WINDIR", value->c_str(), 1);
        } else {
            unsetenv("WINDIR");
        }
    }
    // A variable that was not set before is removed again rather than set to an empty string.
    ~WindirGuard() {
        if (old_) {
            setenv("WINDIR", old_->c_str(), 1);
        } else {
            unsetenv("WINDIR");
        }
    }
    // A copy would put the old value back a second time, possibly in the middle of another test,
    // so copying is ruled out.
    WindirGuard(const WindirGuard&) = delete;
    WindirGuard& operator=(const WindirGuard&) = delete;

private:
    // Holds nothing when WINDIR was not set at construction.
    std::optional<std::string> old_;
};

opts::Logo image_logo(std::string path) {
    opts::Logo l;
    l.on = true;
    l.kind = opts::LogoKind::Image;
    l.path = std::move(path);
    return l;
}

opts::Logo text_logo(std::string text, std::string font = "arial", std::string color = "#102030") {
    opts::Logo l;
    l.on = true;
    l.kind = opts::LogoKind::Text;
    l.text = std::move(text);
    l.font = std::move(font);
    l.color = std::move(color);
    return l;
}

// Gives the error in its wire form, the key followed by a bar and the argument if there is one, so
// a single string comparison covers both. A success turns into a text that matches no expected
// error.
std::string error_of(const Result<std::shared_ptr<const Overlay>>& r) {
    return r.has_value() ? std::string("(no error)") : r.error().wire();
}

TEST(PrepareOverlay, OffMeansNoOverlayWhateverElseIsSet) {
    for (opts::LogoKind kind : {opts::LogoKind::Image, opts::LogoKind::Text}) {
        opts::Logo l;
        // Neither a path nor a text is set here. With the logo on, an empty path is an error, as
        // the next test shows, so switching it off has to win before the content is looked at.
        l.on = false;
        l.kind = kind;
        const auto r = prepare_overlay(l);
        ASSERT_TRUE(r.has_value());
        // Off is a success holding a null pointer, so a caller has to test the pointer as well as
        // the result.
        EXPECT_EQ(*r, nullptr);
    }
}

TEST(PrepareOverlay, LogoErrors) {
    testkit::TempDir dir;
    const testkit::Bytes text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    testkit::write_file(dir / "text.png", text);
    // The header claims 8000 x 5001, or 40,008,000 pixels, with no picture data to back it.
    testkit::write_file(dir / "huge.png", testkit::png_header_only(8000, 5001));
    testkit::Bytes cut = testkit::write_jpeg(testkit::photo_like(32, 32));
    // Half of a valid JPEG: a picture that ends early is refused and not drawn in part.
    cut.resize(cut.size() / 2);
    testkit::write_file(dir / "cut.jpg", cut);
    // Its profile parses but gives no conversion: drawn as it is, it would be the wrong colour.
    testkit::JpegOptions unusable;
    unusable.icc = testkit::truncated_profile();
    testkit::write_file(dir / "unusable.jpg",
                        testkit::write_jpeg(testkit::photo_like(16, 16), unusable));
    const std::string missing = (dir / "missing.png").string();
    struct Case {
        std::string path;
        std::string want;
    };
    // The ideographic space U+3000 counts as white space, so a path made of blanks is the same as
    // none. The error repeats the path exactly as it was given, including the outer spaces that
    // are trimmed for opening the file.
    const Case cases[] = {
        {"", "img.err.logo_none"},
        {" \t\u3000", "img.err.logo_none"},
        {missing, "img.err.logo_read|" + missing},
        {"  " + missing + " ", "img.err.logo_read|  " + missing + " "},
        {(dir / "text.png").string(), "img.err.logo_read|" + (dir / "text.png").string()},
        {(dir / "huge.png").string(), "img.err.logo_read|" + (dir / "huge.png").string()},
        {(dir / "cut.jpg").string(), "img.err.logo_read|" + (dir / "cut.jpg").string()},
        {(dir / "unusable.jpg").string(), "img.err.logo_read|" + (dir / "unusable.jpg").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(error_of(prepare_overlay(image_logo(c.path))), c.want);
    }
}

TEST(PrepareOverlay, LogoPngClaimingGigabytesIsRefusedCheaply) {
    // The claim sits behind a real text chunk, past what the probe reads: the decoder meets it.
    testkit::TempDir dir;
    const std::string path = (dir / "logo.png").string();
    testkit::write_file(path, testkit::png_with_claim(testkit::photo_like(20, 10), "zTXt",
                                                      testkit::ClaimAt::BehindText));
    std::string got;
    // The call runs inside the measurement and hands its error out through got, so memory and
    // outcome come from the same run.
    const auto rise =
        testkit::peak_memory_rise([&] { got = error_of(prepare_overlay(image_logo(path))); });
    EXPECT_EQ(got, "img.err.logo_read|" + path);
    ASSERT_TRUE(rise.has_value());
    // The limit is 64 x 1,048,576 = 67,108,864 bytes. The picture itself is just 20 x 10, or 800
    // bytes as RGBA, so a large rise could only come from believing the claim.
    EXPECT_LT(*rise, 64ULL << 20);
}

TEST(PrepareOverlay, LogoIsUprightSrgbAndWithoutProfile) {
    testkit::TempDir dir;
    const TestImage pic = testkit::distinct_pixels(40, 20, testkit::Alpha::Varying);
    testkit::write_file(dir / "logo.png", testkit::write_png(pic));
    testkit::JpegOptions turned;
    turned.exif = testkit::make_exif(testkit::ByteOrder::Little, 6);
    testkit::write_file(dir / "turned.jpg",
                        testkit::write_jpeg(testkit::photo_like(40, 20), turned));
    testkit::PngOptions wide;
    wide.icc = testkit::adobe_rgb_like_profile();
    const TestImage red = testkit::solid(8, 8, 200, 30, 30);
    testkit::write_file(dir / "wide.png", testkit::write_png(red, wide));

    // Spaces around the path are trimmed before the file is opened.
    const auto plain = prepare_overlay(image_logo("  " + (dir / "logo.png").string() + "\t"));
    ASSERT_TRUE(plain.has_value()) << error_of(plain);
    // std::get throws if the content is of the other kind, so this also checks that an image logo
    // gives an ImageOverlay. The reference points into the overlay held by plain, which has to
    // stay alive while img is used.
    const auto& img = std::get<ImageOverlay>((*plain)->content).image;
    EXPECT_EQ(img.width, 40U);
    EXPECT_EQ(img.height, 20U);
    // Equal bytes with varying alpha show that the colours are not multiplied by alpha at this
    // stage.
    EXPECT_EQ(img.pixels, pic.pixels);

    const auto up = prepare_overlay(image_logo((dir / "turned.jpg").string()));
    ASSERT_TRUE(up.has_value()) << error_of(up);
    const auto& upright = std::get<ImageOverlay>((*up)->content).image;
    // Orientation 6 turns the stored 40 x 20 into 20 x 40, and the orientation then reads 1 so
    // that nobody turns it again.
    EXPECT_EQ(upright.width, 20U);
    EXPECT_EQ(upright.height, 40U);
    EXPECT_EQ(upright.orientation, 1);

    const auto conv = prepare_overlay(image_logo((dir / "wide.png").string()));
    ASSERT_TRUE(conv.has_value()) << error_of(conv);
    const auto& srgb = std::get<ImageOverlay>((*conv)->content).image;
    // Once the pixels are sRGB the old profile would describe them wrongly, so it must be gone.
    // The changed pixels below show that it was applied and not merely dropped.
    EXPECT_FALSE(srgb.icc.has_value());
    EXPECT_NE(srgb.pixels, red.pixels);
}

TEST(CleanWatermarkText, TrimNormaliseAndDropControls) {
    struct Case {
        std::string in;
        std::string want;
    };
    // The letter e with two combining marks becomes the single code point U+1EBF. A no-break space
    // is trimmed at the ends, as in the all-blank case, but kept between letters, as in the last
    // one.
    const Case cases[] = {
        {"\tShop\n", "Shop"},   {"e\u0302\u0301", "\u1EBF"},
        {"\u0007", ""},         {"A\u0001B", "AB"},
        {"\u0001 A", " A"},      // Trimming comes first, so the space beside the control stays.
        {"A\u0085\u009F", "A"},  // U+0085 is white space and trimmed; U+009F is removed.
        {"  \u00A0 ", ""},      {"Mirvo \u00A9 2026", "Mirvo \u00A9 2026"},
        // The edges of both control ranges go; their neighbours stay.
        {"A\u001F B~\u007F\u0080C\u00A0D", "A B~C\u00A0D"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clean_watermark_text(c.in), c.want) << c.in;
}

TEST(PrepareOverlay, TextErrorsAndColour) {
    // With WINDIR unset the font comes from the installed ones, so the result does not depend on
    // the caller's environment.
    WindirGuard windir(std::nullopt);
    // Trimming takes the space and the line break, then dropping controls takes U+0007. Nothing is
    // left to draw, which is an error for a text logo.
    EXPECT_EQ(error_of(prepare_overlay(text_logo(" \u0007\n"))), "img.err.logo_text");
    // A colour that is not in the # form is no error; white is used instead. The hex digits may
    // mix upper and lower case, as the next case shows.
    const auto white = prepare_overlay(text_logo("Hi", "arial", "red"));
    ASSERT_TRUE(white.has_value()) << error_of(white);
    EXPECT_EQ(std::get<TextOverlay>((*white)->content).color, (opts::Rgb{255, 255, 255}));
    const auto blue = prepare_overlay(text_logo("Hi", "arial", "#1020Ff"));
    ASSERT_TRUE(blue.has_value()) << error_of(blue);
    EXPECT_EQ(std::get<TextOverlay>((*blue)->content).color, (opts::Rgb{0x10, 0x20, 0xFF}));
}

TEST(FindFontFile, WindirFolderFirstThenFallbacks) {
    testkit::TempDir dir;
    fs::create_directories(dir / "Fonts");
    // The file name decides which family a font serves, so a DejaVu file can play that part under
    // another name.
    fs::copy_file(kDejaVuBold, dir / "Fonts" / "arialbd.ttf");
    fs::copy_file(kDejaVuSerifBold, dir / "Fonts" / "timesbd.ttf");
    testkit::TempDir broken;
    fs::create_directories(broken / "Fonts");
    const testkit::Bytes junk(2000, 0x42);
    testkit::write_file(broken / "Fonts" / "arialbd.ttf", junk);
    testkit::TempDir empty;
    fs::create_directories(empty / "Fonts");

    struct Case {
        const char* name;
        fs::path windir;
        std::string family;
        std::optional<fs::path> want_file;  // Nothing: fontconfig's choice outside WINDIR.
        std::string want_error;
    };
    // A capitalised word is not recognised and gets the arial file. A missing file leads on to a
    // fallback, but a file that exists and is no font ends in an error: the search settles on a
    // file before its content is parsed.
    const Case cases[] = {
        {"family present", dir.path(), "times", dir / "Fonts" / "timesbd.ttf", ""},
        {"arial", dir.path(), "arial", dir / "Fonts" / "arialbd.ttf", ""},
        {"capital letter is no family word", dir.path(), "Arial", dir / "Fonts" / "arialbd.ttf",
         ""},
        {"missing family falls back", dir.path(), "segoe", std::nullopt, ""},
        {"not a font", broken.path(), "arial", std::nullopt, "img.err.font"},
        {"empty folder", empty.path(), "georgia", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The guard lives for one round, so WINDIR is back to its former value before the next
        // case sets it.
        WindirGuard windir(c.windir);
        const auto r = prepare_overlay(text_logo("Ab", c.family));
        if (!c.want_error.empty()) {
            EXPECT_EQ(error_of(r), c.want_error);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << error_of(r);
        const fs::path& used = std::get<TextOverlay>((*r)->content).font.file;
        if (c.want_file) {
            EXPECT_EQ(used, *c.want_file);
        } else {
            // Which font is chosen here depends on the machine, so the test asks just for a path
            // to a real file.
            EXPECT_FALSE(used.empty());
            EXPECT_TRUE(fs::is_regular_file(used)) << used;
        }
    }

    // Without WINDIR every family word finds some installed font through fontconfig.
    WindirGuard none(std::nullopt);
    for (const char* family : {"segoe", "arial", "tahoma", "georgia", "times", "other"}) {
        const fs::path p = find_font_file(family);
        EXPECT_TRUE(fs::is_regular_file(p)) << family << " -> " << p;
    }
    // An unknown family word is treated like arial.
    EXPECT_EQ(find_font_file("other"), find_font_file("arial"));
}

// Writes each value big-endian in width bytes, the byte order of font tables: be({0, 3}, 2) gives
// 00 00 00 03. Higher bytes that do not fit the width are cut off.
testkit::Bytes be(std::initializer_list<std::uint32_t> values, int width) {
    testkit::Bytes out;
    for (std::uint32_t v : values) {
        for (int i = width - 1; i >= 0; --i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return out;
}

void append(testkit::Bytes& to, const testkit::Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

/// A Microsoft-layout format-0 subtable with the given coverage and (left, right, value) pairs.
testkit::Bytes ms_subtable(std::uint16_t coverage, const std::vector<std::array<int, 3>>& pairs) {
    // The length covers seven 2-byte header fields, 14 bytes, plus 6 per pair, so one pair gives
    // 20 and two give 26. Nothing here sorts the pairs; the format wants them ascending by left
    // and right glyph, and callers list them that way.
    testkit::Bytes sub = be({0, static_cast<std::uint32_t>(14 + 6 * pairs.size()), coverage,
                             static_cast<std::uint32_t>(pairs.size()), 6, 0, 0},
                            2);
    for (const auto& p : pairs) {
        // The cast stores a negative value as 16-bit two's complement: -50 becomes 0xFFCE.
        append(sub, be({static_cast<std::uint32_t>(p[0]), static_cast<std::uint32_t>(p[1]),
                        static_cast<std::uint16_t>(p[2])},
                       2));
    }
    return sub;
}

TEST(KernTable, FirstHorizontalSubtableWithThePairWins) {
    // Microsoft layout: a vertical subtable, then two horizontal ones that share a pair.
    testkit::Bytes ms = be({0, 3}, 2);
    append(ms, ms_subtable(0x0000, {{{1, 2, 99}}}));                 // Vertical: skipped.
    append(ms, ms_subtable(0x0001, {{{1, 2, -50}}, {{3, 4, 7}}}));   // Horizontal.
    append(ms, ms_subtable(0x0001, {{{1, 2, -80}}, {{5, 6, 11}}}));  // Horizontal, later.
    // The answer is -50, neither the later -80 nor the sum of both. The search moves on only when
    // a subtable lacks the pair, which is how (5, 6) is found in the last one.
    EXPECT_EQ(kern_pair_value(ms, 1, 2), -50);
    EXPECT_EQ(kern_pair_value(ms, 3, 4), 7);
    EXPECT_EQ(kern_pair_value(ms, 5, 6), 11);
    // The left glyph comes first, so the swapped pair is a different one and has no entry.
    EXPECT_EQ(kern_pair_value(ms, 2, 1), std::nullopt);

    // Apple layout: a variation subtable and a vertical one are skipped.
    const auto apple_sub = [](std::uint16_t coverage, int value) {
        // The length is 22 bytes: 8 of subtable header, 8 of pair count and search fields, and 6
        // for the single pair.
        testkit::Bytes sub = be({8 + 8 + 6}, 4);
        append(sub, be({coverage, 0, 1, 6, 0, 0, 1, 2, static_cast<std::uint16_t>(value)}, 2));
        return sub;
    };
    // Here version and count take 4 bytes each, unlike the 2-byte fields of the Microsoft header.
    // Coverage differs too: 0 means horizontal in this layout but marks the skipped vertical
    // subtable in the other. All three subtables hold the pair (1, 2), so using a wrong one would
    // give 5 or 6.
    testkit::Bytes apple = be({0x00010000, 3}, 4);
    append(apple, apple_sub(0x2000, 5));
    append(apple, apple_sub(0x8000, 6));
    append(apple, apple_sub(0x0000, -9));
    EXPECT_EQ(kern_pair_value(apple, 1, 2), -9);

    // Cut tables never read past their end.
    for (std::size_t n = 0; n < ms.size(); ++n) {
        (void)kern_pair_value(std::span<const std::uint8_t>(ms.data(), n), 5, 6);
    }
    // The missing byte is the low half of the value for (5, 6), the last pair. A pair that is not
    // wholly inside the table counts as absent.
    EXPECT_EQ(kern_pair_value(std::span<const std::uint8_t>(ms.data(), ms.size() - 1), 5, 6),
              std::nullopt);
}

TEST(LoadOverlayFont, GlyphsMetricsAndKerningFromDejaVu) {
    const testkit::Bytes bytes = testkit::read_file_bytes(kDejaVuBold);
    ASSERT_FALSE(bytes.empty());
    const Result<OverlayFont> font = load_overlay_font(bytes, "AV A\u4E2D");
    ASSERT_TRUE(font.has_value());
    // Both metrics are in the font's own units, not pixels, and the descender is negative because
    // it lies below the baseline.
    EXPECT_EQ(font->ascender, 1901.0F);
    EXPECT_EQ(font->descender, -483.0F);
    // One glyph entry per character, not per byte: the text is 7 bytes of UTF-8 but 5 characters.
    // The repeated A has its own entry, so each can carry its own kerning.
    ASSERT_EQ(font->glyphs.size(), 5U);
    const GlyphShape& a = font->glyphs[0];
    const GlyphShape& v = font->glyphs[1];
    const GlyphShape& space = font->glyphs[2];
    // kern_before belongs to the right glyph of a pair, so the first glyph has none.
    EXPECT_EQ(a.kern_before, 0.0F);
    EXPECT_LT(v.kern_before, 0.0F);  // "AV" is kerned tighter.
    EXPECT_FALSE(a.outline.empty());
    // A space has nothing to draw but still moves the pen, hence the advance checked below.
    EXPECT_TRUE(space.outline.empty());
    EXPECT_GT(space.advance, 0.0F);
    EXPECT_EQ(font->glyphs[3].id, a.id);
    EXPECT_EQ(font->glyphs[4].id, 0U);  // Not in the font: the missing-glyph shape.
    EXPECT_FALSE(font->glyphs[4].outline.empty());
    EXPECT_LT(a.x_min, a.x_max);
    EXPECT_LT(a.y_min, a.y_max);

    // Bytes that are no font must come back as an error result, with the same key as the junk font
    // file above.
    const testkit::Bytes junk(100, 7);
    const Result<OverlayFont> bad = load_overlay_font(junk, "A");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().key, kImgErrFont);
}

}  // namespace
}  // namespace mirvo::draw
