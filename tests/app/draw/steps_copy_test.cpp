/*
 * Runs apply_steps_to_copy beside apply_steps on the same pictures and options and expects equal
 * results. The main test crosses five sources with six option changes and both GeometryOnly modes.
 * For each combination apply_steps edits a copy of the source in place to give the reference, then
 * the copying call reads the source itself, which is compared with a snapshot. A second test
 * covers a bad pixel buffer and a cancelled run.
 */
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/decode/image.h"
#include "app/draw/steps.h"
#include "app/opts/presets.h"
#include "support/fixtures.h"
#include "support/icc_profiles.h"

namespace mirvo::draw {
namespace {

decode::DecodedImage picture(std::uint32_t w, std::uint32_t h, std::uint8_t orientation,
                             std::optional<std::vector<std::uint8_t>> icc, bool alpha) {
    const testkit::TestImage t =
        testkit::photo_like(w, h, 3, alpha ? testkit::Alpha::Varying : testkit::Alpha::Opaque);
    decode::DecodedImage img;
    img.pixels.assign(t.pixels.begin(), t.pixels.end());
    img.width = w;
    img.height = h;
    img.orientation = orientation;
    img.icc = std::move(icc);
    // The EXIF block carries the same orientation as the field, so a turned result can be compared
    // in both places.
    img.exif = testkit::make_exif(testkit::ByteOrder::Little, orientation);
    return img;
}

// The copy made on demand gives what the steps give on a copy made first, and leaves the
// source untouched.
TEST(ApplyStepsToCopy, SameAsApplyStepsOnACopy) {
    struct Source {
        const char* name;
        decode::DecodedImage image;
    };
    const Source sources[] = {
        {"plain", picture(90, 60, 1, std::nullopt, false)},
        {"turned by EXIF 6", picture(90, 60, 6, std::nullopt, false)},
        {"mirrored, EXIF 2", picture(90, 60, 2, std::nullopt, true)},
        {"with an sRGB profile", picture(90, 60, 1, testkit::srgb_profile(), false)},
        {"with a wide profile", picture(90, 60, 1, testkit::adobe_rgb_like_profile(), true)},
    };
    struct Change {
        const char* name;
        std::function<void(opts::Opts&)> apply;
    };
    const Change changes[] = {
        {"defaults: box with padding", [](opts::Opts&) {}},
        {"nothing on",
         [](opts::Opts& o) {
             o.orient.on = false;
             o.resize.on = false;
             o.meta.on = false;
         }},
        {"crop first",
         [](opts::Opts& o) {
             o.crop.on = true;
             o.crop.w = 1.0;
             o.crop.h = 1.0;
             o.crop.fx = 0.25;
         }},
        {"padding without scaling, clear fill",
         [](opts::Opts& o) {
             // Both sides exceed the 90 x 60 source, so the frame is larger than the picture and
             // needs a border.
             o.resize.w = 200;
             o.resize.h = 200;
             o.resize.bg = "none";
         }},
        {"adjust before the geometry",
         [](opts::Opts& o) {
             o.order = {"adjust", "resize", "crop", "logo"};
             o.adjust.on = true;
             o.adjust.brightness = 20.0F;
         }},
        {"keep the profile",
         [](opts::Opts& o) {
             o.meta.color = opts::ColorMode::Keep;
             o.resize.mode = opts::ResizeMode::Width;
             o.resize.w = 45;
         }},
    };
    for (const Source& s : sources) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(s.name) + ", " + c.name);
            // Fresh options for each pair, because a change sets fields and does not undo them.
            opts::Opts o = opts::default_opts();
            c.apply(o);
            for (const GeometryOnly g : {GeometryOnly::No, GeometryOnly::Yes}) {
                decode::DecodedImage expected = s.image;
                ASSERT_TRUE(apply_steps(expected, o, nullptr, g, never_cancelled()).has_value());
                // Taken right before the call under test. A write through shared or wrongly reused
                // pixels would make the source differ from this snapshot.
                const decode::DecodedImage before = s.image;
                auto got = apply_steps_to_copy(s.image, o, nullptr, g, never_cancelled());
                ASSERT_TRUE(got.has_value()) << got.error().wire();
                EXPECT_EQ(got->width, expected.width);
                EXPECT_EQ(got->height, expected.height);
                EXPECT_EQ(got->pixels, expected.pixels);
                EXPECT_EQ(got->icc, expected.icc);
                EXPECT_EQ(got->exif, expected.exif);
                EXPECT_EQ(got->orientation, expected.orientation);
                EXPECT_EQ(s.image.pixels, before.pixels);
                EXPECT_EQ(s.image.exif, before.exif);
            }
        }
    }
}

TEST(ApplyStepsToCopy, RefusesWhatApplyStepsRefuses) {
    decode::DecodedImage bad = picture(10, 10, 1, std::nullopt, false);
    // Drops the four bytes of one pixel while width and height still say 10 x 10: 396 bytes where
    // 400 are needed. The mismatch has to come back as an error, not as a read past the end.
    bad.pixels.resize(bad.pixels.size() - 4);
    const opts::Opts o = opts::default_opts();
    auto r = apply_steps_to_copy(bad, o, nullptr, GeometryOnly::No, never_cancelled());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().key, "img.err.broken");
    // The picture is complete this time, so the callback that answers true at once is the sole
    // reason to stop.
    auto stopped = apply_steps_to_copy(picture(10, 10, 1, std::nullopt, false), o, nullptr,
                                       GeometryOnly::No, [] { return true; });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().key, "img.err.cancelled");
}

}  // namespace
}  // namespace mirvo::draw
