#pragma once

#include <memory>

#include "app/opts/opts.h"
#include "base/result.h"

namespace mirvo::draw {

/// The prepared watermark: a logo picture or a text with its parsed font. Immutable once made
/// and shared read-only by every worker of a run. Defined in overlay.cpp's companion header.
struct Overlay;

/// Prepares the watermark once per run: nullptr when there is none (logo off), else the
/// overlay, or an error key.
Result<std::shared_ptr<const Overlay>> prepare_overlay(const opts::Logo& logo);

}  // namespace mirvo::draw
