#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirvo::opts {

/// What a resize size means.
enum class ResizeMode : std::uint8_t { Width = 0, Height = 1, Long = 2, Box = 3 };
/// Watermark made from an image file or from a text.
enum class LogoKind : std::uint8_t { Image = 0, Text = 1 };
/// With metadata removal on: convert to sRGB, or keep an RGB source profile.
enum class ColorMode : std::uint8_t { Srgb = 0, Keep = 1 };
/// Output file format; Same is the source's own format. Its row in format_table.h says the rest.
enum class OutFormat : std::uint8_t { Webp = 0, WebpLossless = 1, Jpg = 2, Png = 3, Same = 4 };

/// Turning the picture upright from the camera's stored orientation.
struct Orient {
    bool on = false;
    bool operator==(const Orient&) const = default;
};

/// Crop to the aspect ratio w:h around the focus point (fx, fy) in 0..1.
struct Crop {
    bool on = false;
    double w = 1.0;
    double h = 1.0;
    double fx = 0.5;
    double fy = 0.5;
    bool operator==(const Crop&) const = default;
};

/// Scale by width, height, long side or into a frame.
struct Resize {
    bool on = false;
    ResizeMode mode = ResizeMode::Long;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool pad = false;
    std::string bg;  ///< "#rrggbb" or "none".
    bool enlarge = false;
    bool operator==(const Resize&) const = default;
};

/// Brightness, contrast, saturation and sharpening amounts.
struct Adjust {
    bool on = false;
    float brightness = 0;
    float contrast = 0;
    float saturation = 0;
    float sharpen = 0;
    bool operator==(const Adjust&) const = default;
};

/// Logo image or text watermark.
struct Logo {
    bool on = false;
    LogoKind kind = LogoKind::Image;
    std::string path;
    std::string text;
    std::string font;
    std::string color;
    std::uint8_t pos = 0;  ///< 0..8 on a 3 x 3 grid, row by row from the top left.
    float size = 0;        ///< Percent of the image width.
    float opacity = 0;     ///< Percent.
    float margin = 0;      ///< Percent of the shorter image side.
    bool tile = false;
    bool operator==(const Logo&) const = default;
};

/// Metadata removal and colour profile handling.
struct Meta {
    bool on = false;
    ColorMode color = ColorMode::Srgb;
    bool operator==(const Meta&) const = default;
};

/// Output format, quality, size limit and naming.
struct Out {
    OutFormat format = OutFormat::Webp;
    std::uint8_t quality = 0;
    bool limitOn = false;       // NOLINT(readability-identifier-naming): the JSON member name.
    std::uint32_t limitKb = 0;  // NOLINT(readability-identifier-naming): the JSON member name.
    bool shrink = false;
    std::string bg;
    std::string name;
    bool slug = false;
    bool operator==(const Out&) const = default;
};

/// The work options record that every batch, preview and preset carries.
struct Opts {
    std::vector<std::string> order;
    Orient orient;
    Crop crop;
    Resize resize;
    Adjust adjust;
    Logo logo;
    Meta meta;
    Out out;
    bool operator==(const Opts&) const = default;
};

}  // namespace mirvo::opts
