/*
 * Builds the default work options and the built-in presets from fixed values. Each built-in starts
 * from default_opts() and overrides only what sets it apart, so a changed default also reaches the
 * presets that do not override it. Every call makes new objects, which callers may alter or move
 * from.
 */
#include "app/opts/presets.h"

#include "app/opts/opts_json.h"
#include "app/opts/step_table.h"
#include "base/settings.h"

namespace mirvo::opts {

Opts default_opts() {
    Opts o;
    // Taken from the step table, so a new row there joins the default order, which validate_opts
    // requires to name each step once.
    for (const StepRow& step : kSteps)
        o.order.emplace_back(step.name);
    o.orient = Orient{.on = true};
    // Switched off, but the values must still be in range, because validation ignores the `on`
    // switches; a side of 0 would be refused.
    o.crop = Crop{.on = false, .w = 1.0, .h = 1.0, .fx = 0.5, .fy = 0.5};
    o.resize = Resize{.on = true,
                      .mode = ResizeMode::Box,
                      .w = 1000,
                      .h = 1000,
                      .pad = true,
                      .bg = "#ffffff",
                      .enlarge = false};
    o.adjust = Adjust{
        .on = false, .brightness = 0.0F, .contrast = 0.0F, .saturation = 0.0F, .sharpen = 20.0F};
    o.logo = Logo{.on = false,
                  .kind = LogoKind::Image,
                  .path = "",
                  .text = "",
                  .font = "segoe",
                  .color = "#ffffff",
                  .pos = 8,
                  .size = 20.0F,
                  .opacity = 80.0F,
                  .margin = 3.0F,
                  .tile = false};
    o.meta = Meta{.on = true, .color = ColorMode::Srgb};
    o.out = Out{.format = OutFormat::Webp,
                .quality = 82,
                .limitOn = false,
                .limitKb = 300,
                .shrink = false,
                .bg = "#ffffff",
                .name = "{ten}",
                .slug = true};
    return o;
}

void give_settings_default_work() {
    set_settings_default_work(opts_to_json(default_opts()));
}

std::vector<BuiltinPreset> builtin_presets() {
    std::vector<BuiltinPreset> list;
    list.reserve(4);

    // The defaults unchanged: a padded 1000x1000 box on white, WebP at quality 82.
    list.push_back({"woo", "Ảnh sản phẩm WooCommerce 1000x1000 WebP",
                    "WooCommerce product 1000x1000 WebP", default_opts()});

    Opts banner = default_opts();
    banner.resize.mode = ResizeMode::Width;
    banner.resize.w = 1920;
    // resize_ok checks both sides in every mode, so the height needs a valid value here too.
    banner.resize.h = 1080;
    banner.resize.pad = false;
    list.push_back({"banner", "Banner web 1920", "Web banner 1920", std::move(banner)});

    Opts zalo = default_opts();
    zalo.resize.mode = ResizeMode::Long;
    zalo.resize.w = 2048;
    zalo.resize.h = 2048;
    zalo.resize.pad = false;
    zalo.out.format = OutFormat::Jpg;
    zalo.out.quality = 85;
    zalo.out.limitOn = true;
    zalo.out.limitKb = 500;
    zalo.out.shrink = true;
    zalo.out.slug = false;
    list.push_back({"zalo", "Nén gửi Zalo", "Compress for Zalo", std::move(zalo)});

    Opts facebook = default_opts();
    facebook.crop.on = true;
    // 4:5 is 0.8, the same ratio as 1080x1350 below, so the cropped picture fits the box inherited
    // from the defaults without padding.
    facebook.crop.w = 4.0;
    facebook.crop.h = 5.0;
    facebook.resize.w = 1080;
    facebook.resize.h = 1350;
    facebook.resize.pad = false;
    facebook.out.format = OutFormat::Jpg;
    facebook.out.quality = 90;
    facebook.out.slug = false;
    list.push_back(
        {"facebook", "Ảnh Facebook 1080x1350", "Facebook photo 1080x1350", std::move(facebook)});

    return list;
}

}  // namespace mirvo::opts
