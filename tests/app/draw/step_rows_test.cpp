// Each row of the step table drives the runner and the size plan as it says: a geometry step
// changes the size and is kept for the "before" picture, an edit step changes pixels only and
// is skipped there, a step that needs an overlay does nothing without one, and the row's
// switch is its own section's.

#include <cstdint>

#include <gtest/gtest.h>

#include "app/draw/steps.h"
#include "app/opts/step_table.h"
#include "support/fixtures.h"

namespace mirvo::draw {
namespace {

decode::DecodedImage picture() {
    const testkit::TestImage img = testkit::photo_like(41, 29, 3);
    decode::DecodedImage d;
    d.pixels.assign(img.pixels.begin(), img.pixels.end());
    d.width = img.width;
    d.height = img.height;
    return d;
}

// Only `row`'s step on, with settings under which it changes what it may change.
opts::Opts only(const opts::StepRow& row) {
    opts::Opts o;
    for (const opts::StepRow& r : opts::kSteps)
        o.order.emplace_back(r.name);
    o.crop = opts::Crop{false, 1.0, 1.0, 0.5, 0.5};
    o.resize.mode = opts::ResizeMode::Width;
    o.resize.w = 17;
    o.resize.h = 17;
    o.resize.bg = "none";
    o.adjust.brightness = 37;
    o.logo.text = "x";
    row.set_on(o, true);
    return o;
}

bool same_picture(const decode::DecodedImage& a, const decode::DecodedImage& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

TEST(StepRows, EachRowChangesWhatItSaysAndOnlyWhenOn) {
    const decode::DecodedImage source = picture();
    for (const opts::StepRow& row : opts::kSteps) {
        SCOPED_TRACE(row.name);
        opts::Opts o = only(row);
        ASSERT_TRUE(row.is_on(o));
        const Size planned = plan_output_size(o, source.width, source.height);
        EXPECT_EQ(planned != (Size{source.width, source.height}), row.geometry);

        decode::DecodedImage before = source;
        ASSERT_TRUE(
            apply_steps(before, o, nullptr, GeometryOnly::Yes, never_cancelled()).has_value());
        EXPECT_EQ((Size{before.width, before.height}), planned);
        EXPECT_EQ(!same_picture(before, source), row.geometry);

        decode::DecodedImage after = source;
        ASSERT_TRUE(
            apply_steps(after, o, nullptr, GeometryOnly::No, never_cancelled()).has_value());
        EXPECT_EQ((Size{after.width, after.height}), planned);
        EXPECT_EQ(!same_picture(after, source), row.geometry || (row.edits && !row.needs_overlay));

        // The section it copies is its own: the switch comes with it, and no other.
        opts::Opts copied;
        row.copy_section(copied, o);
        for (const opts::StepRow& other : opts::kSteps)
            EXPECT_EQ(other.is_on(copied), &other == &row) << other.name;

        row.set_on(o, false);
        EXPECT_FALSE(row.is_on(o));
        EXPECT_EQ(plan_output_size(o, source.width, source.height),
                  (Size{source.width, source.height}));
        decode::DecodedImage off = source;
        ASSERT_TRUE(apply_steps(off, o, nullptr, GeometryOnly::No, never_cancelled()).has_value());
        EXPECT_TRUE(same_picture(off, source));
    }
}

TEST(StepRows, NamesFindTheirRowAndNothingElseDoes) {
    for (const opts::StepRow& row : opts::kSteps)
        EXPECT_EQ(opts::find_step(row.name), &row);
    for (const char* name : {"", "Crop", "orient", "resiz", "logo "})
        EXPECT_EQ(opts::find_step(name), nullptr) << name;
}

}  // namespace
}  // namespace mirvo::draw
