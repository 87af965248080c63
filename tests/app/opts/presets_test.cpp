/*
 * Pins the built-in preset list: ids, both names, order and option records. Expected records start
 * from default_opts() and change just the fields that differ, so a preset that drifts elsewhere
 * fails too. The last tests check that edits to one returned list do not reach the next call, and
 * that the settings layer holds the same default record.
 */
#include "app/opts/presets.h"

#include <gtest/gtest.h>

#include "app/opts/opts_json.h"
#include "base/settings.h"

namespace mirvo::opts {
namespace {

TEST(BuiltinPresets, IdsNamesAndOrder) {
    auto list = builtin_presets();
    // An assertion that ends the test, because the indexing below would read past the end of a
    // shorter list.
    ASSERT_EQ(list.size(), 4U);
    EXPECT_EQ(list[0].id, "woo");
    EXPECT_EQ(list[0].name, "Ảnh sản phẩm WooCommerce 1000x1000 WebP");
    EXPECT_EQ(list[0].name_en, "WooCommerce product 1000x1000 WebP");
    EXPECT_EQ(list[1].id, "banner");
    EXPECT_EQ(list[1].name, "Banner web 1920");
    EXPECT_EQ(list[1].name_en, "Web banner 1920");
    EXPECT_EQ(list[2].id, "zalo");
    EXPECT_EQ(list[2].name, "Nén gửi Zalo");
    EXPECT_EQ(list[2].name_en, "Compress for Zalo");
    EXPECT_EQ(list[3].id, "facebook");
    EXPECT_EQ(list[3].name, "Ảnh Facebook 1080x1350");
    EXPECT_EQ(list[3].name_en, "Facebook photo 1080x1350");
}

TEST(BuiltinPresets, DifferFromTheDefaultsOnlyWhereTabled) {
    const Opts d = default_opts();
    auto list = builtin_presets();
    EXPECT_EQ(list[0].opts, d);

    // h is set although the mode is Width, since the stored height is part of the record being
    // compared.
    Opts banner = d;
    banner.resize.mode = ResizeMode::Width;
    banner.resize.w = 1920;
    banner.resize.h = 1080;
    banner.resize.pad = false;
    EXPECT_EQ(list[1].opts, banner);

    Opts zalo = d;
    // The braces fill the record by position, so adding or moving a member changes what these
    // values mean.
    zalo.resize = Resize{true, ResizeMode::Long, 2048, 2048, false, "#ffffff", false};
    zalo.out = Out{OutFormat::Jpg, 85, true, 500, true, "#ffffff", "{ten}", false};
    EXPECT_EQ(list[2].opts, zalo);

    Opts facebook = d;
    facebook.crop = Crop{true, 4.0, 5.0, 0.5, 0.5};
    facebook.resize = Resize{true, ResizeMode::Box, 1080, 1350, false, "#ffffff", false};
    facebook.out = Out{OutFormat::Jpg, 90, false, 300, false, "#ffffff", "{ten}", false};
    EXPECT_EQ(list[3].opts, facebook);
}

TEST(BuiltinPresets, EachCallIsFresh) {
    auto first = builtin_presets();
    first[0].opts.out.quality = 1;
    first[1].name = "changed";
    Opts d = default_opts();
    d.order.clear();
    EXPECT_EQ(builtin_presets()[0].opts, default_opts());
    EXPECT_EQ(builtin_presets()[1].name, "Banner web 1920");
    EXPECT_EQ(default_opts().order.size(), 4U);
}

TEST(BuiltinPresets, SettingsCarryTheSameDefaultWorkOptions) {
    // The settings sit below this layer and are handed the default record at start.
    give_settings_default_work();
    EXPECT_EQ(settings_default_work(), opts_to_json(default_opts()));
}

}  // namespace
}  // namespace mirvo::opts
