#include "app/draw/icc.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "base/bands.h"
#include "base/msg_keys.h"
#include "support/fixtures.h"
#include "support/icc_profiles.h"
#include "support/vector_targets.h"

namespace mirvo::draw {
namespace {

using testkit::IccBytes;

void put_be32(IccBytes& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v >> 24);
    b[at + 1] = std::uint8_t(v >> 16);
    b[at + 2] = std::uint8_t(v >> 8);
    b[at + 3] = std::uint8_t(v);
}

// A bare profile: 128-byte header, `count` tag entries of signature 'tst ' except the one at
// `desc_index` (if any), which is 'desc' pointing at `text` placed after the table.
IccBytes tag_table(std::uint32_t count, std::int64_t desc_index, const std::string& text) {
    IccBytes b(132 + std::size_t(count) * 12, 0);
    put_be32(b, 128, count);
    const auto data_at = static_cast<std::uint32_t>(b.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t e = 132 + std::size_t(i) * 12;
        const bool desc = std::int64_t(i) == desc_index;
        std::memcpy(b.data() + e, desc ? "desc" : "tst ", 4);
        put_be32(b, e + 4, data_at);
        put_be32(b, e + 8, static_cast<std::uint32_t>(text.size()));
    }
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

IccBytes with_description(const std::string& text, double version) {
    testkit::RgbProfileRecipe recipe;
    recipe.description = text;
    recipe.version = version;
    return testkit::rgb_profile(recipe);
}

TEST(IsSrgbProfile, DescriptionTable) {
    IccBytes far = tag_table(1, 0, "sRGB");
    put_be32(far, 136, 5000);  // data offset beyond the end
    IccBytes cut_131 = testkit::srgb_profile();
    cut_131.resize(131);
    struct Case {
        const char* name;
        IccBytes profile;
        bool srgb;
    };
    const Case cases[] = {
        {"lcms2 built-in", testkit::srgb_profile(), true},
        {"wide RGB", testkit::adobe_rgb_like_profile(), false},
        {"v2 ASCII description", with_description("sRGB IEC61966-2.1", 2.1), true},
        {"v4 UTF-16 description", with_description("My sRGB v4", 4.3), true},
        {"case matters", with_description("srgb IEC61966-2.1", 2.1), false},
        {"gray", testkit::gray_profile(), false},
        {"131 bytes", cut_131, false},
        {"empty", IccBytes{}, false},
        {"no desc tag", tag_table(3, -1, "sRGB"), false},
        {"desc is 200th of 500", tag_table(500, 199, "sRGB"), true},
        {"desc is 201st of 500", tag_table(500, 200, "sRGB"), false},
        {"desc offset past the end", far, false},
        {"zero bytes inside the text", tag_table(1, 0, std::string("s\0R\0G\0B", 7)), true},
        {"text beyond 512 bytes", tag_table(1, 0, std::string(510, 'x') + "sRGB"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_srgb_profile(c.profile), c.srgb) << c.name;
    }
}

// Every combination of a coarse grid plus random colours, with varying alpha.
std::vector<std::uint8_t> many_colours(std::size_t extra_random) {
    std::vector<std::uint8_t> px;
    for (int r = 0; r < 256; r += 5) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 5) {
                px.insert(px.end(),
                          {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), std::uint8_t(r ^ b)});
            }
        }
    }
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < extra_random * 4; ++i)
        px.push_back(std::uint8_t(rng()));
    return px;
}

int max_diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// With idle helpers the conversion runs in bands of pixels; every byte must be what one thread
// gives, with a pixel count that is no whole number of vector blocks.
TEST(ToSrgb, BandsOnHelperThreadsGiveTheSameBytes) {
    const IccBytes profile = testkit::adobe_rgb_like_profile();
    const std::vector<std::uint8_t> src = many_colours(300007);
    std::vector<std::uint8_t> alone = src;
    ASSERT_TRUE(to_srgb(profile, alone).has_value());
    ASSERT_NE(alone, src);
    BandHelpers helpers;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] { helpers.help(); });
    while (helpers.idle() < 3)
        std::this_thread::yield();
    std::vector<std::uint8_t> banded = src;
    {
        const ScopedBandHelpers use(helpers);
        EXPECT_TRUE(to_srgb(profile, banded).has_value());
    }
    helpers.stop();
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(banded == alone);
}

TEST(ToSrgb, MatrixShaperProfilesAgreeWithLcms2WithinOne) {
    testkit::RgbProfileRecipe p3;
    p3.description = "P3-like v4";
    p3.red = {0.680, 0.320};
    p3.green = {0.265, 0.690};
    p3.blue = {0.150, 0.060};
    p3.gamma = 2.4;
    p3.version = 4.3;
    testkit::RgbProfileRecipe pro;
    pro.description = "Pro-like D50";
    pro.white = {0.3457, 0.3585};
    pro.red = {0.7347, 0.2653};
    pro.green = {0.1596, 0.8404};
    pro.blue = {0.0366, 0.0001};
    pro.gamma = 1.8;
    // Phone photos: P3 primaries with sRGB-shaped curves (straight near black).
    testkit::RgbProfileRecipe display_p3 = p3;
    display_p3.description = "Display P3-like";
    display_p3.linear_toe = true;
    // Camera-style: a different sampled curve per channel, so a channel mix-up shows.
    testkit::RgbProfileRecipe camera;
    camera.description = "Camera-like tables";
    camera.gamma = 1.8;
    camera.green_gamma = 2.2;
    camera.blue_gamma = 2.7;
    camera.table_points = 1024;
    const IccBytes profiles[] = {testkit::adobe_rgb_like_profile(), testkit::rgb_profile(p3),
                                 testkit::rgb_profile(pro), testkit::rgb_profile(display_p3),
                                 testkit::rgb_profile(camera)};
    for (const IccBytes& profile : profiles) {
        const std::vector<std::uint8_t> src = many_colours(150000);
        std::vector<std::uint8_t> ref = src;
        ASSERT_TRUE(testkit::lcms_transform_rgba(profile, {}, ref));
        std::vector<std::uint8_t> got = src;
        ASSERT_TRUE(to_srgb(profile, got).has_value());
        EXPECT_LE(max_diff(got, ref), 1);
        EXPECT_NE(got, src);
        for (std::size_t i = 3; i < got.size(); i += 4)
            ASSERT_EQ(got[i], src[i]) << "alpha at " << i;

        // Each code of the matrix-shaper path on its own, including a partial last block.
        testkit::on_every_vector_target([&] {
            std::vector<std::uint8_t> own(src.begin(), src.end() - 4 * 23);
            ASSERT_TRUE(detail::to_srgb_fast(profile, own));
            EXPECT_LE(max_diff(own, std::vector<std::uint8_t>(ref.begin(), ref.end() - 4 * 23)), 1);
            for (std::size_t i = 3; i < own.size(); i += 4)
                ASSERT_EQ(own[i], src[i]);
        });

        // The same colours in a buffer too small for the fast path go through lcms2 as such.
        std::vector<std::uint8_t> small(src.begin(), src.begin() + 4000);
        ASSERT_TRUE(to_srgb(profile, small).has_value());
        EXPECT_EQ(small, std::vector<std::uint8_t>(ref.begin(), ref.begin() + 4000));
    }
}

TEST(ToSrgb, FastPathCodesWriteOnlyTheirPixelsWhateverTheCount) {
    // Counts around the vector step sizes; the bytes after the span must stay as they were.
    const IccBytes profile = testkit::adobe_rgb_like_profile();
    std::mt19937 rng(3);
    for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                          std::size_t{8}, std::size_t{9}, std::size_t{15}, std::size_t{31},
                          std::size_t{33}, std::size_t{63}, std::size_t{65}}) {
        std::vector<std::uint8_t> src((n + 16) * 4);
        for (std::uint8_t& b : src)
            b = std::uint8_t(rng());
        std::vector<std::uint8_t> ref(src.begin(), src.begin() + std::ptrdiff_t(n * 4));
        ASSERT_TRUE(testkit::lcms_transform_rgba(profile, {}, ref));
        testkit::on_every_vector_target([&] {
            std::vector<std::uint8_t> px = src;
            ASSERT_TRUE(detail::to_srgb_fast(profile, std::span<std::uint8_t>(px.data(), n * 4)));
            const std::vector<std::uint8_t> head(px.begin(), px.begin() + std::ptrdiff_t(n * 4));
            EXPECT_LE(max_diff(head, ref), 1) << n << " pixels";
            for (std::size_t i = 3; i < n * 4; i += 4)
                EXPECT_EQ(px[i], src[i]) << n << " alpha";
            EXPECT_TRUE(std::equal(px.begin() + std::ptrdiff_t(n * 4), px.end(),
                                   src.begin() + std::ptrdiff_t(n * 4)))
                << n << " pixels: bytes after the span changed";
        });
    }
}

TEST(ToSrgb, OnlyPlainMatrixShaperProfilesTakeTheFastPath) {
    struct Case {
        const char* name;
        IccBytes profile;
        bool fast;
    };
    const Case cases[] = {
        {"matrix-shaper", testkit::adobe_rgb_like_profile(), true},
        {"lookup table", testkit::lut_rgb_profile(), false},
        {"gray", testkit::gray_profile(), false},
        {"CMYK", testkit::cmyk_profile(), false},
        {"named sRGB", testkit::srgb_profile(), false},
        {"broken", testkit::broken_profile(), false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px = many_colours(0);
        const auto before = px;
        EXPECT_EQ(detail::to_srgb_fast(c.profile, px), c.fast) << c.name;
        if (!c.fast) {
            EXPECT_EQ(px, before) << c.name;
        }
    }
}

TEST(ToSrgb, TablesAndChunksMatchOneLcms2Run) {
    // A lookup-table profile always goes through lcms2; 100,000 pixels take two chunks.
    const IccBytes profile = testkit::lut_rgb_profile();
    for (std::size_t pixels : {std::size_t{10}, std::size_t{100000}}) {
        const testkit::TestImage img =
            testkit::photo_like(static_cast<std::uint32_t>(pixels), 1, 3, testkit::Alpha::Varying);
        std::vector<std::uint8_t> ref = img.pixels;
        ASSERT_TRUE(testkit::lcms_transform_rgba(profile, {}, ref));
        std::vector<std::uint8_t> got = img.pixels;
        ASSERT_TRUE(to_srgb(profile, got).has_value());
        EXPECT_EQ(got, ref) << pixels;
        EXPECT_NE(got, img.pixels);
    }
}

TEST(ToSrgb, GrayProfileUsesTheRedByteOnly) {
    const IccBytes profile = testkit::gray_profile(1.8);
    std::vector<std::uint8_t> px;
    for (int v = 0; v < 256; ++v)
        px.insert(px.end(), {std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(v * 7),
                             std::uint8_t(v / 2)});
    std::vector<std::uint8_t> other = px;
    for (std::size_t i = 0; i < other.size(); i += 4)
        other[i + 1] = other[i + 2] = 99;

    // Expected: lcms2 gray -> sRGB of each R byte.
    cmsHPROFILE g =
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE s = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(g, TYPE_GRAY_8, s, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    ASSERT_NE(t, nullptr);
    std::vector<std::uint8_t> grays(256), rgb(256 * 3);
    for (int v = 0; v < 256; ++v)
        grays[std::size_t(v)] = std::uint8_t(v);
    cmsDoTransform(t, grays.data(), rgb.data(), 256);
    cmsDeleteTransform(t);
    cmsCloseProfile(s);
    cmsCloseProfile(g);

    ASSERT_TRUE(to_srgb(profile, px).has_value());
    ASSERT_TRUE(to_srgb(profile, other).has_value());
    EXPECT_EQ(px, other);  // G and B before the conversion do not matter
    for (int v = 0; v < 256; ++v) {
        const std::size_t i = std::size_t(v) * 4;
        EXPECT_EQ(px[i], rgb[std::size_t(v) * 3]);
        EXPECT_EQ(px[i + 1], rgb[std::size_t(v) * 3 + 1]);
        EXPECT_EQ(px[i + 2], rgb[std::size_t(v) * 3 + 2]);
        EXPECT_EQ(px[i + 3], v / 2);
    }
    EXPECT_NE(px[4 * 128], 128);  // gamma 1.8 really changes mid gray
}

TEST(ToSrgb, ProfilesThatCannotBeUsedLeaveThePixels) {
    // Nothing to do is no failure: a profile named sRGB, one that does not parse (shown as sRGB
    // everywhere) and one of another colour space. A profile that parses but gives no
    // conversion is reported, so the picture is not written in colours it never had. The
    // picture's own kept profile must always convert, so there only sRGB passes.
    struct Case {
        const char* name;
        IccBytes profile;
        std::string_view to_key;  // empty: success
        std::string_view from_key;
    };
    const Case cases[] = {
        {"named sRGB, wide inside", with_description("sRGB (wide really)", 2.1), "", ""},
        {"broken", testkit::broken_profile(), "", kImgErrBroken},
        {"tag data missing", testkit::truncated_profile(), kImgErrBroken, kImgErrBroken},
        {"CMYK", testkit::cmyk_profile(), "", kImgErrBroken},
        {"empty", IccBytes{}, "", kImgErrBroken},
        {"garbage", IccBytes(300, 0xA7), "", kImgErrBroken},
        {"stand-in header", testkit::fake_icc(), kImgErrBroken, kImgErrBroken},
    };
    const auto key_of = [](const Result<void>& r) {
        return r.has_value() ? std::string() : r.error().key;
    };
    for (std::size_t pixels : {std::size_t{5}, std::size_t{70000}}) {
        const testkit::TestImage img =
            testkit::photo_like(static_cast<std::uint32_t>(pixels), 1, 8);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " " << pixels);
            std::vector<std::uint8_t> px = img.pixels;
            EXPECT_EQ(key_of(to_srgb(c.profile, px)), c.to_key);
            EXPECT_EQ(px, img.pixels);
            EXPECT_EQ(key_of(from_srgb(c.profile, px)), c.from_key);
            EXPECT_EQ(px, img.pixels);
        }
    }
}

TEST(ToSrgb, DamagedProfilesNeverCrash) {
    // Random damage to real profiles (header, tag table and tag data); whatever the result, the
    // calls must stay inside the bytes and keep alpha.
    const IccBytes originals[] = {testkit::adobe_rgb_like_profile(), testkit::gray_profile(),
                                  testkit::lut_rgb_profile()};
    const testkit::TestImage img = testkit::photo_like(66000, 1, 2, testkit::Alpha::Varying);
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        IccBytes p = originals[round % 3];
        const int hits = 1 + int(rng() % 6);
        for (int k = 0; k < hits; ++k) {
            const std::size_t at =
                round % 2 == 0 ? rng() % std::min<std::size_t>(p.size(), 400) : rng() % p.size();
            p[at] = std::uint8_t(rng());
        }
        if (round % 5 == 0)
            p.resize(rng() % p.size());
        (void)is_srgb_profile(p);
        std::vector<std::uint8_t> px = img.pixels;
        const std::vector<std::uint8_t> before = px;
        if (!to_srgb(p, px).has_value()) {
            EXPECT_EQ(px, before);
        }
        const std::vector<std::uint8_t> middle = px;
        if (!from_srgb(p, px).has_value()) {
            EXPECT_EQ(px, middle);
        }
        for (std::size_t i = 3; i < px.size(); i += 4)
            ASSERT_EQ(px[i], img.pixels[i]);
    }
}

TEST(FromSrgb, ConvertsIntoTheProfileAndBack) {
    const IccBytes profile = testkit::adobe_rgb_like_profile();
    const std::vector<std::uint8_t> src = many_colours(0);
    std::vector<std::uint8_t> ref = src;
    ASSERT_TRUE(testkit::lcms_transform_rgba({}, profile, ref));
    std::vector<std::uint8_t> got = src;
    ASSERT_TRUE(from_srgb(profile, got).has_value());
    EXPECT_EQ(got, ref);

    // One colour, as the padding and background colours are given.
    std::vector<std::uint8_t> one = {255, 0, 0, 255};
    std::vector<std::uint8_t> one_ref = one;
    ASSERT_TRUE(testkit::lcms_transform_rgba({}, profile, one_ref));
    ASSERT_TRUE(from_srgb(profile, one).has_value());
    EXPECT_EQ(one, one_ref);
    EXPECT_LT(one[0], 255);  // sRGB red lies inside the wider space
    EXPECT_EQ(one[3], 255);

    // sRGB colours survive the way into the wider space and back within the 8-bit steps of
    // both ways (dark colours lose more in lcms2's fixed-point tables and are not counted).
    ASSERT_TRUE(to_srgb(profile, got).has_value());
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (i % 4 != 3 && src[i] >= 48)
            worst = std::max(worst, std::abs(int(got[i]) - int(src[i])));
    }
    EXPECT_LE(worst, 3);
}

}  // namespace
}  // namespace mirvo::draw
