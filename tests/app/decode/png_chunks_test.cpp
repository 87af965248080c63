// PNG chunks whose length fields claim more than the file holds: refused before libpng reads
// them (libpng allocates a text chunk's claimed size first), at the cost of a small file;
// real text chunks, a large one and many small ones, still decode.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "app/decode/decode.h"
#include "app/decode/formats.h"
#include "app/decode/probe.h"
#include "base/msg_keys.h"
#include "support/fixtures.h"
#include "support/peak_memory.h"

namespace mirvo::decode {
namespace {

using testkit::Bytes;
using testkit::PngChunk;
using testkit::TestImage;

constexpr std::uint32_t kClaim = 0x7FFF'FFFF;
// What the decode of a 1 KB file may raise the peak memory by; the claims cost 2 GB each.
constexpr std::uint64_t kSmallRise = 64ULL << 20;

TestImage picture() {
    return testkit::photo_like(16, 12, 5, testkit::Alpha::Varying);
}

// Data a chunk of this type could begin with, about 1 KB of it.
Bytes held_data(const std::string& type) {
    using namespace std::string_literals;
    const std::string text(990, 'x');
    // iTXt: not compressed, no language, no translated keyword.
    return testkit::png_text("Comment", type == "iTXt" ? "\0\0\0\0"s + text : text);
}

// A zTXt chunk's data: keyword, method 0 and the deflated text.
Bytes ztxt(const std::string& keyword, const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    Bytes z(size);
    EXPECT_EQ(compress2(z.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                        static_cast<uLong>(text.size()), 6),
              Z_OK);
    z.resize(size);
    Bytes d = testkit::png_text(keyword, std::string(1, '\0'));
    d.insert(d.end(), z.begin(), z.end());
    return d;
}

std::string outcome(std::span<const std::uint8_t> file) {
    auto r = decode_image(file);
    if (!r.has_value())
        return r.error().wire();
    const testkit::TestImage want = picture();
    if (r->width != want.width || r->height != want.height)
        return "ok, other size";
    return testkit::max_channel_diff(want, r->pixels, r->width, r->height) == 0
               ? "ok"
               : "ok, other pixels";
}

TEST(PngChunks, ClaimsPastTheEndCostLittleAndKeepTheirKeys) {
    struct Case {
        std::string type;
        bool after_image;  // the chunk follows the image data
        std::string want;
    };
    // The types libpng reads into a buffer of the claimed size, and some it does not.
    const std::vector<Case> cases = {
        {"tEXt", false, "img.err.broken"},
        {"zTXt", false, "img.err.broken"},
        {"iTXt", false, "img.err.broken"},
        {"sPLT", false, "img.err.broken"},
        {"pCAL", false, "img.err.broken"},
        {"sCAL", false, "img.err.broken"},
        {"eXIf", false, "img.err.broken"},
        {"iCCP", false, "img.err.broken"},
        {"vpAg", false, "img.err.broken"},
        // After the image data the pixels are whole: the tail is not read, as any damaged tail.
        {"tEXt", true, "ok"},
        {"zTXt", true, "ok"},
        {"iTXt", true, "ok"},
        {"sPLT", true, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + (c.after_image ? " after the image data" : " before it"));
        const PngChunk claim{c.type, held_data(c.type), kClaim};
        testkit::PngOptions o;
        (c.after_image ? o.after_idat : o.before_idat).push_back(claim);
        const Bytes file = testkit::write_png(picture(), o);
        ASSERT_LT(file.size(), 4096U);
        std::string got;
        const auto rise = testkit::peak_memory_rise([&] { got = outcome(file); });
        EXPECT_EQ(got, c.want);
        ASSERT_TRUE(rise.has_value());
        EXPECT_LT(*rise, kSmallRise);
    }
}

TEST(PngChunks, AClaimBeforeTheHeaderIsRefused) {
    Bytes file = testkit::write_png(picture());
    const Bytes claim = testkit::png_chunk(PngChunk{"tEXt", held_data("tEXt"), kClaim});
    file.insert(file.begin() + 8, claim.begin(), claim.end());
    EXPECT_EQ(outcome(file), "img.err.broken");
}

TEST(PngChunks, ADamagedTailKeepsWhatCameBeforeIt) {
    const Bytes exif = testkit::make_exif(testkit::ByteOrder::Big, 6);
    testkit::PngOptions o;
    o.after_idat = {PngChunk{"eXIf", exif}, PngChunk{"tEXt", held_data("tEXt"), kClaim}};
    auto r = decode_image(testkit::write_png(picture(), o));
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    ASSERT_TRUE(r->exif.has_value());
    EXPECT_EQ(*r->exif, exif);
    EXPECT_EQ(r->orientation, 6);
}

// The walk itself, on the bound of the file and one byte past it.
TEST(PngChunks, WalkStopsAtTheEndOfTheFile) {
    const Bytes clean = testkit::write_png(picture());
    const std::size_t idat_at = 33;  // signature and header
    const std::size_t iend_at = clean.size() - 12;
    ASSERT_EQ(std::memcmp(clean.data() + idat_at + 4, "IDAT", 4), 0);

    // A file whose last chunk is `chunk`, placed where the image data was or after it.
    const auto ending_with = [&](bool after_image, std::uint32_t data_bytes,
                                 std::uint32_t claimed) {
        Bytes f(clean.begin(),
                clean.begin() + static_cast<std::ptrdiff_t>(after_image ? iend_at : idat_at));
        const Bytes c = testkit::png_chunk(PngChunk{"tEXt", Bytes(data_bytes, 'a'), claimed});
        f.insert(f.end(), c.begin(), c.end());
        return f;
    };
    struct Case {
        const char* name;
        Bytes file;
        std::uint64_t length;  // of the whole file
        Result<std::uint64_t> want;
    };
    const Bytes exact_before = ending_with(false, 100, 100);
    const Bytes past_before = ending_with(false, 100, 101);
    const Bytes exact_after = ending_with(true, 100, 100);
    const Bytes past_after = ending_with(true, 100, 101);
    const Bytes head = Bytes(clean.begin(), clean.begin() + 64);
    Bytes garbage_after_end = clean;
    garbage_after_end.insert(garbage_after_end.end(), {0xFF, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't'});
    Bytes huge_first(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(idat_at));
    const Bytes big = testkit::png_chunk(PngChunk{"tEXt", Bytes(8, 'a'), kClaim});
    huge_first.insert(huge_first.end(), big.begin(), big.end());
    Bytes over_format = huge_first;
    over_format[idat_at] = 0x80;  // 0x80FFFFFF: above what the format allows
    const std::uint64_t roomy = 4ULL << 30;

    const std::vector<Case> cases = {
        {"a whole file", clean, clean.size(), clean.size()},
        {"ends on a chunk before the image", exact_before, exact_before.size(),
         exact_before.size()},
        {"one byte past it", past_before, past_before.size(), fail(kImgErrBroken)},
        {"ends on a chunk after the image", exact_after, exact_after.size(), exact_after.size()},
        {"one byte past it, after the image", past_after, past_after.size(), iend_at},
        {"the first 64 bytes of a file", head, clean.size(), clean.size()},
        {"bytes after the end chunk", garbage_after_end, garbage_after_end.size(),
         garbage_after_end.size()},
        {"the format's largest chunk in a file that holds it", huge_first, roomy, roomy},
        {"one past the format's largest", over_format, roomy, fail(kImgErrBroken)},
        {"a cut chunk header", Bytes(clean.begin(), clean.begin() + 37), clean.size(),
         clean.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::uint64_t> got = detail::png_readable_length(c.file, c.length);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got.has_value())
            EXPECT_EQ(*got, *c.want);
        else
            EXPECT_EQ(got.error(), c.want.error());
    }
}

TEST(PngChunks, TheProbeRefusesAClaimItsBytesShow) {
    const testkit::TempDir dir;
    struct Case {
        const char* name;
        Bytes lead;  // real chunks written first
        std::string want;
    };
    // The probe reads 64 bytes: a claim behind a longer chunk is left to the decoder.
    const std::vector<Case> cases = {
        {"claim after the header", {}, "img.err.broken"},
        {"claim behind a small text", testkit::png_text("a", ""), "img.err.broken"},
        {"claim behind a longer text", testkit::png_text("Comment", std::string(40, 'x')), "16x12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::PngOptions o;
        if (!c.lead.empty())
            o.before_idat.push_back(PngChunk{"tEXt", c.lead});
        o.before_idat.push_back(PngChunk{"tEXt", held_data("tEXt"), kClaim});
        const Bytes file = testkit::write_png(picture(), o);
        testkit::write_file(dir / "claim.png", file);
        const Result<ProbeInfo> p = probe_image(dir / "claim.png");
        EXPECT_EQ(p.has_value() ? std::to_string(p->width) + "x" + std::to_string(p->height)
                                : p.error().wire(),
                  c.want);
        EXPECT_EQ(outcome(file), "img.err.broken");
    }
}

TEST(PngChunks, RealTextChunksStillDecode) {
    using namespace std::string_literals;
    // 100 MB of text, a length that is no whole number of kilobytes, and 20,000 small chunks of
    // the three text kinds on both sides of the image data.
    testkit::PngOptions one_large;
    one_large.before_idat.push_back(
        PngChunk{"tEXt", testkit::png_text("Comment", std::string(100'000'003, 't'))});
    testkit::PngOptions many;
    for (int i = 0; i < 20'000; ++i) {
        const std::string n = std::to_string(i);
        auto& where = i % 2 == 0 ? many.before_idat : many.after_idat;
        switch (i % 3) {
            case 0:
                where.push_back(PngChunk{"tEXt", testkit::png_text("k" + n, n)});
                break;
            case 1:
                where.push_back(PngChunk{"zTXt", ztxt("z" + n, "text " + n)});
                break;
            default:
                where.push_back(PngChunk{"iTXt", testkit::png_text("i" + n, "\0\0en\0\0"s + n)});
                break;
        }
    }
    const std::vector<std::pair<const char*, const testkit::PngOptions*>> cases = {
        {"one of 100 MB", &one_large}, {"many small ones", &many}};
    for (const auto& [name, o] : cases) {
        SCOPED_TRACE(name);
        const Bytes file = testkit::write_png(picture(), *o);
        std::string got;
        const auto rise = testkit::peak_memory_rise([&] { got = outcome(file); });
        EXPECT_EQ(got, "ok");
        // The text is in memory once, as the file; reading the picture copies none of it.
        ASSERT_TRUE(rise.has_value());
        EXPECT_LT(*rise, kSmallRise);
    }
}

}  // namespace
}  // namespace mirvo::decode
