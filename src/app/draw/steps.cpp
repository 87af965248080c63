#include "app/draw/steps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <lcms2.h>

#include "app/decode/decode.h"
#include "app/draw/adjust.h"
#include "app/draw/icc.h"
#include "app/draw/orient.h"
#include "app/draw/resize.h"
#include "app/draw/rounding.h"
#include "app/draw/watermark.h"
#include "app/opts/color.h"
#include "app/opts/step_table.h"
#include "base/c_handle.h"
#include "base/image_limits.h"
#include "base/msg_keys.h"

namespace mirvo::draw {
namespace {

/// Whether the resize was made straight from the decoder's rows.
enum class FedResize : bool {
    NotTaken,  ///< Nothing done: the decoded source costs no more, or there is no decoder.
    Done,      ///< The picture holds the resized pixels.
};

/// The pixels the steps work on: the image's own; or, until a step first needs to change them
/// in place, those of a source picture the image was made from (its own buffer stays empty);
/// or, until a step first needs them at all, those still in the source's decoder, of which the
/// picture is the window that the crops so far have left.
class Work {
public:
    Work(decode::DecodedImage& image, const decode::PixelBuffer* borrowed,
         decode::RowDecoderPlatform* rows = nullptr)
        : image_(image),
          borrowed_(borrowed),
          rows_(rows),
          source_w_(image.width),
          source_h_(image.height),
          window_{0, 0, image.width, image.height} {}

    decode::DecodedImage& image() { return image_; }
    /// True while the pixels are still in the decoder: load() first, or crop and resize from it.
    bool in_decoder() const { return rows_ != nullptr; }
    /// The pixels; empty while they are in the decoder.
    std::span<const std::uint8_t> pixels() const {
        return borrowed_ != nullptr ? std::span<const std::uint8_t>(*borrowed_)
                                    : std::span<const std::uint8_t>(image_.pixels);
    }
    /// The image's own pixels, copied from the source first if they are still borrowed.
    decode::PixelBuffer& own() {
        if (borrowed_ != nullptr) {
            image_.pixels = *borrowed_;
            borrowed_ = nullptr;
        }
        return image_.pixels;
    }
    /// A new picture replaces the pixels; the image's own old buffer goes back to the store.
    void replace(decode::PixelBuffer pixels, std::uint32_t w, std::uint32_t h) {
        decode::give_pixels(std::move(image_.pixels));
        image_.pixels = std::move(pixels);
        image_.width = w;
        image_.height = h;
        borrowed_ = nullptr;
        rows_ = nullptr;
    }

    /// Decodes what is still in the decoder: the whole source, then the window cut out of it.
    Result<void> load() {
        if (rows_ == nullptr)
            return ok();
        decode::PixelBuffer full;
        try {
            full = decode::take_pixels(std::size_t{source_w_} * source_h_ * 4);
        } catch (const std::bad_alloc&) {
            return fail(kImgErrMemory);
        }
        Result<void> read = rows_->read_rows(full.data(), source_h_);
        if (!read.has_value()) {
            decode::give_pixels(std::move(full));
            return read;
        }
        rows_ = nullptr;
        image_.pixels = std::move(full);
        image_.width = source_w_;
        image_.height = source_h_;
        crop(Rect{window_.x, window_.y, window_.w, window_.h});
        return ok();
    }

    /// Cuts the picture to `r` (inside it).
    void crop(const Rect& r) {
        if (r.w == image_.width && r.h == image_.height)
            return;
        if (rows_ != nullptr) {
            window_ = SourceWindow{window_.x + r.x, window_.y + r.y, r.w, r.h};
            image_.width = r.w;
            image_.height = r.h;
            return;
        }
        const std::size_t row_bytes = static_cast<std::size_t>(r.w) * 4;
        const std::size_t src_stride = static_cast<std::size_t>(image_.width) * 4;
        // One pass into a buffer of the final size: the same bytes as moving the rows inside
        // the old buffer and shrinking it, without the second copy that shrinking would make.
        decode::PixelBuffer out = decode::take_pixels(row_bytes * r.h);
        const std::uint8_t* base = pixels().data() + static_cast<std::size_t>(r.x) * 4;
        for (std::uint32_t i = 0; i < r.h; ++i) {
            const std::uint8_t* row = base + (static_cast<std::size_t>(r.y) + i) * src_stride;
            std::memcpy(out.data() + i * row_bytes, row, row_bytes);
        }
        replace(std::move(out), r.w, r.h);
    }

    /// Resamples the picture to w x h straight from the decoder, when that holds less than the
    /// decoded source would; otherwise nothing is done.
    Result<FedResize> resize_from_decoder(std::uint32_t w, std::uint32_t h) {
        if (rows_ == nullptr || w > window_.w || h > window_.h ||
            fed_resize_bytes(window_.h, w) >= std::uint64_t{source_w_} * source_h_ * 4) {
            return FedResize::NotTaken;
        }
        decode::PixelBuffer scaled = decode::take_pixels(std::size_t{w} * h * 4);
        decode::RowDecoderPlatform* rows = rows_;
        Result<void> r = resize_rgba_fed(
            [rows](std::uint8_t* out, std::uint32_t count) { return rows->read_rows(out, count); },
            source_w_, source_h_, window_, scaled, w, h);
        if (!r.has_value()) {
            decode::give_pixels(std::move(scaled));
            return fail(r.error());
        }
        replace(std::move(scaled), w, h);
        return FedResize::Done;
    }

private:
    decode::DecodedImage& image_;
    const decode::PixelBuffer* borrowed_;
    decode::RowDecoderPlatform* rows_;
    std::uint32_t source_w_;
    std::uint32_t source_h_;
    SourceWindow window_;
};

/// True when the profile parses and its data colour space is RGB.
bool is_rgb_profile(std::span<const std::uint8_t> profile) {
    if (profile.empty())
        return false;
    using Profile = CHandle<void, cmsCloseProfile>;
    Profile p(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    return p && cmsGetColorSpace(p.get()) == cmsSigRgbData;
}

/// Sets the colour profile and metadata as the meta section asks; returns the profile the
/// picture still carries (for colours drawn onto it later), or why the pixels could not be
/// brought to sRGB.
Result<std::optional<std::vector<std::uint8_t>>> settle_profile(Work& work,
                                                                const opts::Meta& meta) {
    decode::DecodedImage& image = work.image();
    std::optional<std::vector<std::uint8_t>> profile = std::move(image.icc);
    image.icc.reset();
    if (meta.on)
        image.exif.reset();
    if (!profile)
        return std::optional<std::vector<std::uint8_t>>();
    const bool keep_allowed = !meta.on || meta.color == opts::ColorMode::Keep;
    if (keep_allowed && is_rgb_profile(*profile)) {
        image.icc = profile;
        return profile;
    }
    MI_TRY(work.load());
    MI_TRY(to_srgb(*profile, work.own()));
    return std::optional<std::vector<std::uint8_t>>();
}

/// Composites the scaled picture over an opaque fill colour inside the frame.
void pad_opaque(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint8_t* frame,
                std::uint32_t fw, std::uint32_t left, std::uint32_t top, const std::uint8_t* fill) {
    constexpr std::uint32_t d = 255;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* s = src + static_cast<std::size_t>(y) * w * 4;
        std::uint8_t* o = frame + ((static_cast<std::size_t>(top) + y) * fw + left) * 4;
        for (std::uint32_t x = 0; x < w; ++x, s += 4, o += 4) {
            const std::uint32_t a = s[3];
            if (a == 0)
                continue;
            if (a == 255) {
                o[0] = s[0];
                o[1] = s[1];
                o[2] = s[2];
                o[3] = 255;
                continue;
            }
            const std::uint32_t t = a * 255;
            const std::uint32_t k = (255 - a) * d;
            const std::uint32_t u = t + k;
            for (int c = 0; c < 3; ++c) {
                o[c] = static_cast<std::uint8_t>((s[c] * t + fill[c] * k + u / 2) / u);
            }
            o[3] = static_cast<std::uint8_t>((u + 127) / 255);
        }
    }
}

Result<void> resize_step(Work& work, const opts::Resize& rs,
                         const std::optional<std::vector<std::uint8_t>>& profile) {
    const decode::DecodedImage& image = work.image();
    const ResizeFit fit = fit_resize(rs, image.width, image.height);
    const Size frame = fit.frame;
    if (frame.w == 0 || frame.h == 0)
        return fail(kImgErrBroken);
    if (frame.w > kMaxImageSide || frame.h > kMaxImageSide ||
        static_cast<std::uint64_t>(frame.w) * frame.h > kMaxImagePixels) {
        return fail(kImgErrTooBig, std::to_string(frame.w), std::to_string(frame.h));
    }
    if (fit.scaled.w != image.width || fit.scaled.h != image.height) {
        MI_ASSIGN_OR_RETURN(const FedResize fed,
                            work.resize_from_decoder(fit.scaled.w, fit.scaled.h));
        if (fed == FedResize::NotTaken)
            MI_TRY(work.load());
    }
    if (fit.scaled.w != image.width || fit.scaled.h != image.height) {
        decode::PixelBuffer scaled =
            decode::take_pixels(std::size_t{fit.scaled.w} * fit.scaled.h * 4);
        MI_TRY(resize_rgba_into(work.pixels(), image.width, image.height, scaled, fit.scaled.w,
                                fit.scaled.h));
        work.replace(std::move(scaled), fit.scaled.w, fit.scaled.h);
    }
    if (rs.mode != opts::ResizeMode::Box || !rs.pad)
        return ok();
    MI_TRY(work.load());

    std::uint8_t fill[4] = {0, 0, 0, 0};
    const std::optional<opts::Rgb> color = opts::parse_hex_color(rs.bg);
    if (color) {
        fill[0] = color->r;
        fill[1] = color->g;
        fill[2] = color->b;
        fill[3] = 255;
        if (profile)
            MI_TRY(from_srgb(*profile, fill));
    } else if (image.width == frame.w && image.height == frame.h) {
        return ok();
    }
    const std::size_t count = static_cast<std::size_t>(frame.w) * frame.h;
    decode::PixelBuffer out = decode::take_pixels(count * 4);
    if (color) {
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(out.data() + i * 4, fill, 4);
    } else {
        std::memset(out.data(), 0, out.size());  // the transparent fill
    }
    const std::uint32_t left = (frame.w - image.width) / 2;
    const std::uint32_t top = (frame.h - image.height) / 2;
    const std::uint8_t* src = work.pixels().data();
    if (color) {
        pad_opaque(src, image.width, image.height, out.data(), frame.w, left, top, fill);
    } else {
        const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
        for (std::uint32_t y = 0; y < image.height; ++y) {
            std::memcpy(out.data() + ((static_cast<std::size_t>(top) + y) * frame.w + left) * 4,
                        src + y * row_bytes, row_bytes);
        }
    }
    work.replace(std::move(out), frame.w, frame.h);
    return ok();
}

}  // namespace

Rect crop_rect(const opts::Crop& crop, std::uint32_t w, std::uint32_t h) {
    const double r = crop.w / crop.h;
    const double wd = w;
    const double hd = h;
    std::uint32_t cw = w;
    std::uint32_t ch = h;
    if (wd > hd * r) {
        cw = std::clamp<std::uint32_t>(round_sat_u32(hd * r), 1, w);
    } else {
        ch = std::clamp<std::uint32_t>(round_sat_u32(wd / r), 1, h);
    }
    const std::uint32_t x = round_sat_u32(static_cast<double>(w - cw) * crop.fx);
    const std::uint32_t y = round_sat_u32(static_cast<double>(h - ch) * crop.fy);
    return Rect{x, y, cw, ch};
}

ResizeFit fit_resize(const opts::Resize& resize, std::uint32_t w, std::uint32_t h) {
    const double wd = w;
    const double hd = h;
    const double tw = resize.w;
    const double th = resize.h;
    double s = 1.0;
    switch (resize.mode) {
        case opts::ResizeMode::Width:
            s = tw / wd;
            break;
        case opts::ResizeMode::Height:
            s = th / hd;
            break;
        case opts::ResizeMode::Long:
            s = tw / std::max(wd, hd);
            break;
        case opts::ResizeMode::Box:
            s = std::min(tw / wd, th / hd);
            break;
    }
    if (s > 1.0 && !resize.enlarge)
        s = 1.0;
    Size scaled{std::max<std::uint32_t>(round_sat_u32(wd * s), 1),
                std::max<std::uint32_t>(round_sat_u32(s * hd), 1)};
    if (resize.mode == opts::ResizeMode::Box) {
        scaled.w = std::min(scaled.w, resize.w);
        scaled.h = std::min(scaled.h, resize.h);
    }
    const bool exact_frame = resize.mode == opts::ResizeMode::Box && resize.pad;
    return ResizeFit{scaled, exact_frame ? Size{resize.w, resize.h} : scaled};
}

namespace {

/// What a step is applied with.
struct StepInput {
    Work& work;
    const opts::Opts& opts;
    const Overlay* overlay;  ///< Not null for a step that needs it.
    const std::optional<std::vector<std::uint8_t>>& profile;
};

/// How one step changes the size and how it is applied.
struct StepEntry {
    /// The size the step makes of a picture; null for a step that keeps it.
    Size (*plan)(const opts::Opts&, Size);
    Result<void> (*apply)(StepInput&);
};

/// One entry per row of opts::kSteps, in its order.
constexpr std::array<StepEntry, opts::kSteps.size()> kStepEntries = {{
    {[](const opts::Opts& o, Size s) {
         const Rect r = crop_rect(o.crop, s.w, s.h);
         return Size{r.w, r.h};
     },
     [](StepInput& in) -> Result<void> {
         const decode::DecodedImage& image = in.work.image();
         in.work.crop(crop_rect(in.opts.crop, image.width, image.height));
         return ok();
     }},
    {[](const opts::Opts& o, Size s) { return fit_resize(o.resize, s.w, s.h).frame; },
     [](StepInput& in) { return resize_step(in.work, in.opts.resize, in.profile); }},
    {nullptr,
     [](StepInput& in) -> Result<void> {
         MI_TRY(in.work.load());
         const decode::DecodedImage& image = in.work.image();
         apply_adjust(in.work.own(), image.width, image.height, in.opts.adjust);
         return ok();
     }},
    {nullptr,
     [](StepInput& in) -> Result<void> {
         MI_TRY(in.work.load());
         const decode::DecodedImage& image = in.work.image();
         const std::span<const std::uint8_t> icc = in.profile
                                                       ? std::span<const std::uint8_t>(*in.profile)
                                                       : std::span<const std::uint8_t>();
         return draw_watermark(in.work.own(), image.width, image.height, icc, *in.overlay,
                               in.opts.logo);
     }},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < kStepEntries.size(); ++i) {
            if ((kStepEntries[i].plan != nullptr) != opts::kSteps[i].geometry)
                return false;
        }
        return true;
    }(),
    "a step plans a size exactly when its row says it changes the size");

}  // namespace

Size plan_output_size(const opts::Opts& opts, std::uint32_t w, std::uint32_t h) {
    Size size{w, h};
    for (const std::string& step : opts.order) {
        const opts::StepRow* row = opts::find_step(step);
        if (row != nullptr && row->geometry && row->is_on(opts))
            size = kStepEntries[static_cast<std::size_t>(row->id)].plan(opts, size);
    }
    return size;
}

namespace {

Result<void> run_steps(Work& work, const opts::Opts& opts, const Overlay* overlay,
                       GeometryOnly geometry_only, const IsCancelled& is_cancelled) {
    decode::DecodedImage& image = work.image();
    const auto cancelled = [&] { return is_cancelled && is_cancelled(); };
    if (image.width == 0 || image.height == 0 ||
        (!work.in_decoder() &&
         work.pixels().size() != static_cast<std::size_t>(image.width) * image.height * 4)) {
        return fail(kImgErrBroken);
    }
    if (opts.orient.on) {
        // Upright pictures only have their EXIF tag rewritten; the others turn in place.
        if (image.orientation >= 2 && image.orientation <= 8) {
            MI_TRY(work.load());
            (void)work.own();
        }
        make_upright(image);
    }
    if (cancelled())
        return fail(kImgErrCancelled);

    MI_ASSIGN_OR_RETURN(const std::optional<std::vector<std::uint8_t>> profile,
                        settle_profile(work, opts.meta));
    const bool edits = geometry_only == GeometryOnly::No;

    StepInput input{work, opts, overlay, profile};
    for (const std::string& step : opts.order) {
        if (cancelled())
            return fail(kImgErrCancelled);
        const opts::StepRow* row = opts::find_step(step);
        if (row == nullptr || !row->is_on(opts) || (row->edits && !edits) ||
            (row->needs_overlay && overlay == nullptr)) {
            continue;
        }
        MI_TRY(kStepEntries[static_cast<std::size_t>(row->id)].apply(input));
    }
    if (cancelled())
        return fail(kImgErrCancelled);
    return work.load();
}

}  // namespace

Result<void> apply_steps(decode::DecodedImage& image, const opts::Opts& opts,
                         const Overlay* overlay, GeometryOnly geometry_only,
                         const IsCancelled& is_cancelled) {
    Work work(image, nullptr);
    return run_steps(work, opts, overlay, geometry_only, is_cancelled);
}

Result<decode::DecodedImage> apply_steps_to_copy(const decode::DecodedImage& source,
                                                 const opts::Opts& opts, const Overlay* overlay,
                                                 GeometryOnly geometry_only,
                                                 const IsCancelled& is_cancelled) {
    decode::DecodedImage image = decode::without_pixels(source);
    Work work(image, &source.pixels);
    MI_TRY(run_steps(work, opts, overlay, geometry_only, is_cancelled));
    (void)work.own();
    return image;
}

Result<decode::DecodedImage> decode_and_apply_steps(std::span<const std::uint8_t> file,
                                                    const opts::Opts& opts,
                                                    const Overlay* overlay,
                                                    GeometryOnly geometry_only,
                                                    const IsCancelled& is_cancelled,
                                                    const SourceCheck& check) {
    MI_ASSIGN_OR_RETURN(std::unique_ptr<decode::RowDecoderPlatform> rows, decode::open_rows(file));
    if (!rows) {
        MI_ASSIGN_OR_RETURN(decode::DecodedImage image, decode::decode_image(file));
        if (check)
            MI_TRY(check(image));
        MI_TRY(apply_steps(image, opts, overlay, geometry_only, is_cancelled));
        return image;
    }
    decode::DecodedImage image = std::move(rows->image());
    if (check)
        MI_TRY(check(image));
    Work work(image, nullptr, rows.get());
    MI_TRY(run_steps(work, opts, overlay, geometry_only, is_cancelled));
    return image;
}

}  // namespace mirvo::draw
