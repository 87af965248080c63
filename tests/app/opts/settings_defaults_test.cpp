// The settings keep their own copy of the default work options (the base layer sits below the
// options layer); these tests hold the two equal.

#include <gtest/gtest.h>

#include "app/opts/opts_json.h"
#include "app/opts/presets.h"
#include "base/json.h"
#include "base/settings.h"

namespace mirvo::opts {
namespace {

TEST(SettingsDefaults, WorkOptionsEqualTheDefaultRecordAsAGenericValue) {
    const Json from_opts = opts_to_json(default_opts());
    EXPECT_EQ(settings_default_work(), from_opts);
    // JSON equality takes 1000, 1000u and 1000.0 as one number, but the written forms tell an
    // integer from a float: compare the text as well, so each number keeps its kind.
    EXPECT_EQ(dump_compact(settings_default_work()), dump_compact(from_opts));
}

TEST(SettingsDefaults, DefaultSettingsCarryTheDefaultRecordAndReadBackAsOptions) {
    const Json from_opts = opts_to_json(default_opts());
    const Settings d = default_settings();
    ASSERT_TRUE(d.app.contains("work"));
    EXPECT_EQ(dump_compact(d.app.at("work")), dump_compact(from_opts));
    EXPECT_EQ(dump_compact(settings_default_app().at("work")), dump_compact(from_opts));

    // What the settings hand the image page is a record the options reader takes as it is.
    auto read = read_opts(d.app.at("work"));
    ASSERT_TRUE(read.has_value()) << read.error().wire();
    EXPECT_EQ(*read, default_opts());
}

}  // namespace
}  // namespace mirvo::opts
