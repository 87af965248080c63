#pragma once

#include <cstdint>
#include <span>

#include "app/decode/image.h"

namespace mirvo::draw {

/// Applies the recorded orientation to the pixels, records 1 and rewrites the EXIF
/// Orientation tag to 1. Never fails.
void make_upright(decode::DecodedImage& image);

}  // namespace mirvo::draw
