#pragma once

// ICC profiles for tests, made with lcms2 at run time so no test depends on a profile file from
// outside. Every function returns the profile's bytes as they would be embedded in an image.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mirvo::testkit {

/// Bytes of an ICC profile.
using IccBytes = std::vector<std::uint8_t>;

/// Chromaticity of one primary or of the white point.
struct Chromaticity {
    double x = 0.0;
    double y = 0.0;
};

/// How a matrix-shaper RGB profile is built.
struct RgbProfileRecipe {
    std::string description = "Wide Test RGB";  ///< Text of the 'desc' tag.
    Chromaticity white{0.3127, 0.3290};          ///< D65.
    Chromaticity red{0.6400, 0.3300};            ///< Adobe RGB (1998) primaries by default.
    Chromaticity green{0.2100, 0.7100};
    Chromaticity blue{0.1500, 0.0600};
    double gamma = 563.0 / 256.0;  ///< One gamma tone curve for all three channels.
    double version = 2.1;          ///< ICC version; 4.x writes the description as UTF-16 text.
    /// Where not 0, the exponent of the green and blue curves instead of `gamma`.
    double green_gamma = 0.0;
    double blue_gamma = 0.0;
    /// Curves shaped like sRGB's: a straight part near black, then the power (ICC parametric
    /// type 4, as Display P3 profiles carry them); otherwise a pure power law.
    bool linear_toe = false;
    /// Where not 0, every curve is stored as a sampled table of this many points ('curv').
    std::uint32_t table_points = 0;
};

/// A matrix-shaper RGB profile (rXYZ/gXYZ/bXYZ colorants, rTRC/gTRC/bTRC curves).
IccBytes rgb_profile(const RgbProfileRecipe& recipe);

/// lcms2's built-in sRGB profile; its description "sRGB built-in" names sRGB.
IccBytes srgb_profile();

/// A matrix-shaper profile with Adobe RGB (1998) primaries, D65 white and gamma 563/256, described
/// as "Wide Test RGB" (so it is not taken for sRGB).
IccBytes adobe_rgb_like_profile();

/// A gray profile with a gamma curve (default 2.2), described as "Test Gray".
IccBytes gray_profile(double gamma = 2.2);

/// An RGB input profile whose device-to-PCS transform is a colour lookup table (AToB0, to Lab)
/// rather than a matrix and curves; its colours follow adobe_rgb_like_profile closely.
IccBytes lut_rgb_profile();

/// A CMYK output profile (AToB0 and BToA0 lookup tables, a naive ink model).
IccBytes cmyk_profile();

/// Bytes of profile length with a damaged header (no "acsp" signature): no colour engine parses them.
IccBytes broken_profile();

/// The Adobe-RGB-like profile cut after its tag table: the header and tag table parse, the tag
/// data is missing, so no transform can be built from it.
IccBytes truncated_profile();

/// Converts RGBA pixels in place from `from` to `to` with a plain lcms2 8-bit transform
/// (perceptual intent, default flags), alpha untouched; the reference the program's own colour
/// code is checked against. An empty span stands for lcms2's built-in sRGB. Returns false when
/// either profile or the transform cannot be made.
bool lcms_transform_rgba(std::span<const std::uint8_t> from, std::span<const std::uint8_t> to,
                         std::span<std::uint8_t> rgba);

}  // namespace mirvo::testkit
