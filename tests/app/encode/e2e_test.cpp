#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/decode/decode.h"
#include "app/decode/probe.h"
#include "app/draw/overlay.h"
#include "app/draw/steps.h"
#include "app/encode/encode.h"
#include "app/opts/presets.h"
#include "support/fixtures.h"
#include "support/icc_profiles.h"

// One source file through the whole pipeline with each built-in preset: probe, read, decode,
// watermark preparation, edit steps and encoding under the preset's limit.

namespace mirvo::encode {
namespace {

using testkit::Bytes;
using testkit::TestImage;

opts::Opts preset(const std::string& id) {
    for (auto& p : opts::builtin_presets())
        if (p.id == id)
            return p.opts;
    ADD_FAILURE() << "no preset " << id;
    return opts::default_opts();
}

Result<EncodedOutput> run_pipeline(const std::filesystem::path& path, const opts::Opts& o) {
    MI_ASSIGN_OR_RETURN(const decode::ProbeInfo info, decode::probe_image(path));
    const Bytes file = testkit::read_file_bytes(path);
    EXPECT_EQ(file.size(), info.length);
    MI_ASSIGN_OR_RETURN(auto image, decode::decode_image(file));
    EXPECT_EQ(image.width, info.width);
    EXPECT_EQ(image.height, info.height);
    MI_ASSIGN_OR_RETURN(const auto overlay, draw::prepare_overlay(o.logo));
    MI_TRY(draw::apply_steps(image, o, overlay.get(), draw::GeometryOnly::No, never_cancelled()));
    EXPECT_NE(o.out.format, opts::OutFormat::Same);
    return encode_with_limit(std::move(image), o.out, static_cast<Format>(o.out.format),
                             never_cancelled());
}

// A photo whose colours all stay well below white, so white padding is told apart.
TestImage dark_photo(std::uint32_t w, std::uint32_t h) {
    TestImage img = testkit::photo_like(w, h, 5);
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        if (i % 4 != 3)
            img.pixels[i] = static_cast<std::uint8_t>(img.pixels[i] * 3 / 5);
    return img;
}

// A photo with strong pixel noise: large as a JPEG at high quality.
TestImage noisy_photo(std::uint32_t w, std::uint32_t h) {
    TestImage img = testkit::photo_like(w, h, 8);
    std::uint32_t s = 12345;
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
        if (i % 4 == 3)
            continue;
        s = s * 1664525u + 1013904223u;
        const int v = img.pixels[i] + static_cast<int>((s >> 24) % 61) - 30;
        img.pixels[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return img;
}

struct Expected {
    decode::SourceKind kind;
    std::uint32_t w, h;
    std::uint8_t quality;
};

decode::DecodedImage check_output(const EncodedOutput& out, const Expected& e) {
    EXPECT_EQ(out.width, e.w);
    EXPECT_EQ(out.height, e.h);
    EXPECT_EQ(out.quality, e.quality);
    auto back = decode::decode_image(out.bytes);
    EXPECT_TRUE(back.has_value()) << (back.has_value() ? "" : back.error().wire());
    if (!back.has_value())
        return {};
    EXPECT_EQ(back->kind, e.kind);
    EXPECT_EQ(back->width, e.w);
    EXPECT_EQ(back->height, e.h);
    // Every built-in preset removes the metadata and leaves the pixels in sRGB.
    EXPECT_FALSE(back->exif.has_value());
    EXPECT_FALSE(back->icc.has_value());
    return std::move(back).value();
}

const std::uint8_t* px(const decode::DecodedImage& img, std::uint32_t x, std::uint32_t y) {
    return img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
}

TEST(Pipeline, WooTurnsUprightAndPadsIntoTheSquare) {
    testkit::TempDir dir;
    // Stored 900 x 1800 and marked "rotate 90": upright it is 1800 x 900, so the square frame
    // pads above and below.
    testkit::JpegOptions jo;
    jo.quality = 92;
    jo.exif = testkit::make_exif(testkit::ByteOrder::Big, 6);
    jo.icc = testkit::srgb_profile();
    testkit::write_file(dir / "in.jpg", testkit::write_jpeg(dark_photo(900, 1800), jo));

    auto r = run_pipeline(dir / "in.jpg", preset("woo"));
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    const auto out = check_output(*r, {decode::SourceKind::WebP, 1000, 1000, 82});
    ASSERT_EQ(out.pixels.size(), 1000U * 1000U * 4U);
    for (std::uint32_t y : {5U, 100U, 240U, 760U, 995U}) {
        SCOPED_TRACE(y);
        EXPECT_GE(px(out, 500, y)[0], 245);  // padding
        EXPECT_GE(px(out, 500, y)[2], 245);
    }
    for (std::uint32_t x : {5U, 500U, 995U}) {
        SCOPED_TRACE(x);
        EXPECT_LE(px(out, x, 500)[0], 200);  // picture
    }
}

TEST(Pipeline, BannerScalesToTheWidth) {
    testkit::TempDir dir;
    testkit::write_file(dir / "in.png", testkit::write_png(dark_photo(2000, 1000)));
    auto r = run_pipeline(dir / "in.png", preset("banner"));
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    check_output(*r, {decode::SourceKind::WebP, 1920, 960, 82});
}

TEST(Pipeline, ZaloMeetsItsLimitAsAJpeg) {
    testkit::TempDir dir;
    testkit::JpegOptions jo;
    jo.quality = 97;
    jo.exif = testkit::make_exif(testkit::ByteOrder::Little, 1);
    testkit::write_file(dir / "in.jpg", testkit::write_jpeg(noisy_photo(1600, 1200), jo));
    const opts::Opts o = preset("zalo");
    ASSERT_TRUE(o.out.limitOn);

    auto r = run_pipeline(dir / "in.jpg", o);
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    EXPECT_LE(r->bytes.size(), std::size_t{o.out.limitKb} * 1024);
    // The noise does not fit at 85, so the search settled on a lower quality; the long side
    // of 1600 is below 2048 and is not enlarged.
    EXPECT_LT(r->quality, 85);
    EXPECT_GE(r->quality, 20);
    check_output(*r, {decode::SourceKind::Jpeg, 1600, 1200, r->quality});
}

TEST(Pipeline, FacebookCropsToFourByFiveAndFitsTheFrame) {
    testkit::TempDir dir;
    testkit::write_file(dir / "in.webp", testkit::write_webp(dark_photo(1600, 1600)));
    auto r = run_pipeline(dir / "in.webp", preset("facebook"));
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    const auto out = check_output(*r, {decode::SourceKind::Jpeg, 1080, 1350, 90});
    // No padding: the crop already has the frame's shape.
    for (std::uint32_t x : {2U, 540U, 1077U})
        EXPECT_LE(px(out, x, 2)[0], 200);
}

}  // namespace
}  // namespace mirvo::encode
