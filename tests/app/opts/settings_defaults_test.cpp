// The settings sit below the options layer and are handed its default work options at start;
// these tests hold what they then carry to the options' record and to the bytes always stored.

#include <string_view>

#include <gtest/gtest.h>

#include "app/opts/opts_json.h"
#include "app/opts/presets.h"
#include "base/json.h"
#include "base/settings.h"

namespace mirvo::opts {
namespace {

// The default work record as settings.json has always held it, compact.
constexpr std::string_view kStoredWork =
    R"({"adjust":{"brightness":0.0,"contrast":0.0,"on":false,"saturation":0.0,"sharpen":20.0},)"
    R"("crop":{"fx":0.5,"fy":0.5,"h":1.0,"on":false,"w":1.0},"logo":{"color":"#ffffff",)"
    R"("font":"segoe","kind":"image","margin":3.0,"on":false,"opacity":80.0,"path":"","pos":8,)"
    R"("size":20.0,"text":"","tile":false},"meta":{"color":"srgb","on":true},)"
    R"("order":["crop","resize","adjust","logo"],"orient":{"on":true},"out":{"bg":"#ffffff",)"
    R"("format":"webp","limitKb":300,"limitOn":false,"name":"{ten}","quality":82,)"
    R"("shrink":false,"slug":true},"resize":{"bg":"#ffffff","enlarge":false,"h":1000,)"
    R"("mode":"box","on":true,"pad":true,"w":1000}})";

TEST(SettingsDefaults, WorkOptionsEqualTheDefaultRecordAsAGenericValue) {
    give_settings_default_work();
    const Json from_opts = opts_to_json(default_opts());
    EXPECT_EQ(settings_default_work(), from_opts);
    // JSON equality takes 1000, 1000u and 1000.0 as one number, but the written forms tell an
    // integer from a float: compare the text as well, so each number keeps its kind.
    EXPECT_EQ(dump_compact(settings_default_work()), dump_compact(from_opts));
    EXPECT_EQ(dump_compact(settings_default_work()), kStoredWork);
    // The stored form orders the members as the compact one does.
    Settings d = default_settings();
    EXPECT_EQ(dump_compact(settings_to_json(d).at("app").at("work")), kStoredWork);
}

TEST(SettingsDefaults, DefaultSettingsCarryTheDefaultRecordAndReadBackAsOptions) {
    give_settings_default_work();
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
