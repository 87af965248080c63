// Commands that make pictures for the page: previews, thumbnails and the source view.
#include "app/commands/picture_cmds.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <future>
#include <limits>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "app/batch/budget.h"
#include "app/batch/image_list.h"
#include "app/batch/worker.h"
#include "app/commands/handlers.h"
#include "app/commands/source_cache.h"
#include "app/commands/tasks.h"
#include "app/decode/buffers.h"
#include "app/decode/decode.h"
#include "app/decode/probe.h"
#include "app/draw/icc.h"
#include "app/draw/orient.h"
#include "app/draw/overlay.h"
#include "app/draw/resize.h"
#include "app/encode/encode.h"
#include "app/encode/encoders.h"
#include "app/opts/format_table.h"
#include "app/opts/opts_json.h"
#include "app/opts/presets.h"
#include "app/opts/step_table.h"
#include "app/opts/validate.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/msg_keys.h"

namespace mirvo::commands {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_generation{0};
std::atomic<std::uint64_t> g_source_reads{0};

void put_u32le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Result<std::vector<std::uint8_t>> read_source(const fs::path& path) {
    g_source_reads.fetch_add(1, std::memory_order_relaxed);
    return read_file(path);
}

// Scales the picture down to fit within `target` when it is larger.
Result<void> resample_to(decode::DecodedImage& image, draw::Size target) {
    if (image.width == target.w && image.height == target.h)
        return ok();
    decode::PixelBuffer pixels =
        decode::take_pixels(static_cast<std::size_t>(target.w) * target.h * 4);
    MI_TRY(draw::resize_rgba_into(image.pixels, image.width, image.height, pixels, target.w,
                                  target.h));
    decode::give_pixels(std::move(image.pixels));
    image.pixels = std::move(pixels);
    image.width = target.w;
    image.height = target.h;
    return ok();
}

// Memory a preview may hold at once: the file, the decoded source with two working copies
// and the edited pictures of the larger planned output.
std::uint64_t preview_memory_need(const opts::Opts& opts, const decode::ProbeInfo& probe) {
    const draw::Size a = draw::plan_output_size(opts, probe.width, probe.height);
    const draw::Size b = draw::plan_output_size(opts, probe.height, probe.width);
    const std::uint64_t area = std::max(batch::mul_sat(a.w, a.h), batch::mul_sat(b.w, b.h));
    std::uint64_t need = probe.length;
    need = batch::add_sat(need, batch::mul_sat(12, batch::mul_sat(probe.width, probe.height)));
    return batch::add_sat(need, batch::mul_sat(16, area));
}

// How the result picture relates to the "before" picture, which has the geometry steps only.
enum class AfterPlan : std::uint8_t {
    Same,           ///< No edit takes effect: the result has the before picture's pixels.
    EditsOnBefore,  ///< Every edit runs after every geometry step: edit a copy of "before".
    Separate,       ///< Edits and geometry interleave: the result is made from the source.
};

AfterPlan plan_after(const opts::Opts& opts, const draw::Overlay* overlay) {
    bool edits = false;
    bool geometry_after_edit = false;
    for (const std::string& step : opts.order) {
        const opts::StepRow* row = opts::find_step(step);
        if (row == nullptr || !row->is_on(opts) || (row->needs_overlay && overlay == nullptr))
            continue;
        if (row->edits)
            edits = true;
        else if (row->geometry && edits)
            geometry_after_edit = true;
    }
    if (!edits)
        return AfterPlan::Same;
    return geometry_after_edit ? AfterPlan::Separate : AfterPlan::EditsOnBefore;
}

// The options that run only the edits on a picture that has been through the geometry steps:
// turning and the geometry steps are done; the colour handling gives the same result again.
opts::Opts edits_only(const opts::Opts& opts) {
    opts::Opts o = opts;
    o.orient.on = false;
    for (const opts::StepRow& row : opts::kSteps) {
        if (row.geometry)
            row.set_on(o, false);
    }
    return o;
}

// The options the "before" picture depends on, as text: the edits and the output options are
// left at their defaults and the order keeps only the geometry steps, so that changing those
// leaves the cached picture in use.
std::string before_steps_key(const opts::Opts& opts) {
    const opts::Opts plain = opts::default_opts();
    opts::Opts key = opts;
    for (const opts::StepRow& row : opts::kSteps) {
        if (row.edits)
            row.copy_section(key, plain);
    }
    key.out = plain.out;
    key.order.clear();
    for (const std::string& step : opts.order) {
        const opts::StepRow* row = opts::find_step(step);
        if (row != nullptr && row->geometry)
            key.order.push_back(step);
    }
    return dump_compact(opts::opts_to_json(key));
}

// The reply's "before" WebP of the picture: fitted within kBeforeSide, at kBeforeQuality. It
// only reads the picture, so the result can be made from the same picture meanwhile.
Result<std::vector<std::uint8_t>> before_webp_of(const decode::DecodedImage& picture,
                                                 const IsCancelled& cancelled) {
    const draw::Size fit = fit_within(picture.width, picture.height, kBeforeSide);
    if (fit.w == picture.width && fit.h == picture.height)
        return encode::encode_webp(picture, kBeforeQuality, encode::WebpMode::Lossy, cancelled);
    decode::DecodedImage small = decode::without_pixels(picture);
    small.width = fit.w;
    small.height = fit.h;
    small.pixels = decode::take_pixels(static_cast<std::size_t>(fit.w) * fit.h * 4);
    MI_TRY(draw::resize_rgba_into(picture.pixels, picture.width, picture.height, small.pixels,
                                  fit.w, fit.h));
    return encode::encode_webp(small, kBeforeQuality, encode::WebpMode::Lossy, cancelled);
}

// The result's encoding under the size limit. A lossy WebP result with the pixels of the last
// one (only the quality or the limit moved) encodes from that one's colour conversion, which
// costs as much as an encoding for a photo; the bytes are those of encode_with_limit.
Result<encode::EncodedOutput> encode_result(decode::DecodedImage after, const opts::Out& out,
                                            encode::Format format, const IsCancelled& cancelled) {
    // A result too large to keep is encoded the plain way, and forgets an older one.
    std::optional<CachedConversion> kept = source_cache().take_conversion();
    if (opts::format_row(format).encoder != opts::Encoder::WebpLossy ||
        !fits_source_cache(after.pixels.size()))
        return encode::encode_with_limit(std::move(after), out, format, cancelled);
    if (!kept || kept->width != after.width || kept->height != after.height ||
        kept->pixels != after.pixels) {
        kept = CachedConversion{after.width, after.height,
                                std::vector<std::uint8_t>(after.pixels.begin(), after.pixels.end()),
                                std::make_shared<encode::WebpQualitySearch>()};
    }
    Result<encode::EncodedOutput> result =
        encode::encode_with_limit(std::move(after), out, format, cancelled, *kept->webp);
    source_cache().put_conversion(std::move(*kept));
    return result;
}

std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

Result<batch::ImageItem> find_item_by_id(std::uint32_t id) {
    std::optional<batch::ImageItem> item = batch::image_list().find(id);
    if (!item)
        return fail(kImgErrNotFound);
    return std::move(*item);
}

draw::Size fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t limit) {
    const std::uint32_t longer = std::max(w, h);
    if (longer <= limit || longer == 0)
        return {w, h};
    const auto scale = [&](std::uint32_t side) {
        return static_cast<std::uint32_t>(
            std::max<std::uint64_t>(std::uint64_t{side} * limit / longer, 1));
    };
    return w >= h ? draw::Size{limit, scale(h)} : draw::Size{scale(w), limit};
}

// ---- preview -------------------------------------------------------------------------------

std::uint64_t start_preview_generation(std::uint64_t call_number) {
    const std::uint64_t mine = call_number != 0 ? call_number : next_call_number();
    std::uint64_t now = g_generation.load();
    while (now < mine && !g_generation.compare_exchange_weak(now, mine)) {
    }
    return mine;
}

std::uint64_t preview_generation() {
    return g_generation.load();
}

std::mutex& preview_lock() {
    static std::mutex& mu = *new std::mutex();
    return mu;
}

Result<std::shared_ptr<const decode::DecodedImage>> decode_cached(const batch::ImageItem& item,
                                                                  const decode::ProbeInfo& probe) {
    struct stat st {};
    if (::stat(item.path.c_str(), &st) != 0)
        return fail(map_io_error(errno));
    const std::int64_t t = mtime_ns(st);
    if (std::optional<CachedSource> hit = source_cache().get();
        hit && hit->image && hit->id == item.id && hit->mtime_ns == t &&
        hit->image->width == probe.width && hit->image->height == probe.height) {
        return std::move(hit->image);
    }

    std::shared_ptr<const decode::DecodedImage> image;
    {
        MI_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, read_source(item.path));
        MI_ASSIGN_OR_RETURN(decode::DecodedImage decoded, decode::decode_image(bytes));
        // The memory estimate and the source size of the reply are the probe's.
        if (decoded.width != probe.width || decoded.height != probe.height)
            return fail(kImgErrBroken);
        image = std::make_shared<const decode::DecodedImage>(std::move(decoded));
    }
    if (fits_source_cache(image->pixels.size()))
        source_cache().put(CachedSource{item.id, t, image});
    else
        source_cache().clear();
    return image;
}

namespace {

Result<void> go_on(const IsCancelled& cancelled) {
    if (cancelled())
        return fail(kImgErrCancelled);
    return ok();
}

// The source's size as the page shows it: upright when the options turn it.
draw::Size shown_source_size(const opts::Opts& opts, const decode::ProbeInfo& probe,
                             std::uint8_t orientation) {
    const bool turned = opts.orient.on && decode::orientation_swaps_sides(orientation);
    return turned ? draw::Size{probe.height, probe.width} : draw::Size{probe.width, probe.height};
}

// The "before" picture, and its WebP when the cache has it too.
struct BeforePicture {
    std::shared_ptr<const decode::DecodedImage> picture;
    std::shared_ptr<const std::vector<std::uint8_t>> webp;  ///< Null: still to be made.
};

// The picture after the geometry steps only: the one kept for this very source and these
// steps, else made anew.
Result<BeforePicture> before_picture(const std::shared_ptr<const decode::DecodedImage>& source,
                                     const opts::Opts& opts, const std::string& steps,
                                     const IsCancelled& cancelled) {
    if (std::optional<CachedBefore> hit = source_cache().before();
        hit && hit->picture && hit->webp && hit->steps == steps &&
        !hit->source.owner_before(source) && !source.owner_before(hit->source)) {
        return BeforePicture{std::move(hit->picture), std::move(hit->webp)};
    }
    MI_TRY(go_on(cancelled));
    MI_ASSIGN_OR_RETURN(
        decode::DecodedImage geometry,
        draw::apply_steps_to_copy(*source, opts, nullptr, draw::GeometryOnly::Yes, cancelled));
    return BeforePicture{std::make_shared<const decode::DecodedImage>(std::move(geometry)),
                         nullptr};
}

// The edited picture to encode, made as the plan says. The source is let go as soon as it is
// no longer read.
Result<decode::DecodedImage> after_picture(AfterPlan plan,
                                           std::shared_ptr<const decode::DecodedImage>& source,
                                           const decode::DecodedImage& before,
                                           const opts::Opts& opts, const draw::Overlay* overlay,
                                           const IsCancelled& cancelled) {
    if (plan == AfterPlan::Separate) {
        MI_TRY(go_on(cancelled));
        MI_ASSIGN_OR_RETURN(
            decode::DecodedImage after,
            draw::apply_steps_to_copy(*source, opts, overlay, draw::GeometryOnly::No, cancelled));
        source.reset();
        return after;
    }
    source.reset();
    decode::DecodedImage after = before;
    if (plan == AfterPlan::EditsOnBefore) {
        MI_TRY(
            draw::apply_steps(after, edits_only(opts), overlay, draw::GeometryOnly::No, cancelled));
    }
    return after;
}

// The reply: the length of the JSON text, the text, the result file, the before WebP.
std::vector<std::uint8_t> preview_reply(const encode::EncodedOutput& result, encode::Format format,
                                        const decode::ProbeInfo& probe, draw::Size source,
                                        const std::vector<std::uint8_t>& before_webp) {
    Json info = Json::object();
    info["after"] = result.bytes.size();
    info["ext"] = std::string(opts::format_row(format).extension);
    info["h"] = result.height;
    info["outBytes"] = result.bytes.size();
    info["quality"] = result.quality;
    info["srcBytes"] = probe.length;
    info["srcH"] = source.h;
    info["srcW"] = source.w;
    info["w"] = result.width;
    const std::string text = dump_compact(info);

    std::vector<std::uint8_t> reply;
    reply.reserve(4 + text.size() + result.bytes.size() + before_webp.size());
    put_u32le(reply, static_cast<std::uint32_t>(text.size()));
    reply.insert(reply.end(), text.begin(), text.end());
    append(reply, result.bytes);
    append(reply, before_webp);
    return reply;
}

}  // namespace

Result<std::vector<std::uint8_t>> preview_worker(const opts::Opts& opts,
                                                 const batch::ImageItem& item,
                                                 std::uint64_t generation) {
    const std::lock_guard lock(preview_lock());
    const IsCancelled cancelled = [generation] { return g_generation.load() != generation; };

    MI_TRY(go_on(cancelled));
    MI_TRY(opts::validate_opts(opts));
    MI_ASSIGN_OR_RETURN(const decode::ProbeInfo probe, decode::probe_image(item.path));
    MI_ASSIGN_OR_RETURN(const batch::MemoryReservation reservation,
                        batch::acquire_memory_budget(preview_memory_need(opts, probe), cancelled));
    MI_ASSIGN_OR_RETURN(std::shared_ptr<const decode::DecodedImage> source,
                        decode_cached(item, probe));
    MI_TRY(go_on(cancelled));
    MI_ASSIGN_OR_RETURN(const std::shared_ptr<const draw::Overlay> overlay,
                        draw::prepare_overlay(opts.logo));
    const draw::Size source_size = shown_source_size(opts, probe, source->orientation);
    const decode::SourceKind kind = source->kind;

    // The result goes through the whole pipeline, the "before" picture through its geometry
    // steps only. When the edits all come after the geometry, the result is the before picture
    // with the edits on top, and the full-size source is read by the geometry steps once
    // instead of twice. The before picture and its WebP stay the same while only the edits or
    // the output change, so they are kept for the next request; when they are made anew, the
    // WebP is encoded on another core while this thread makes and encodes the result.
    const AfterPlan plan = plan_after(opts, overlay.get());
    const std::string steps = before_steps_key(opts);
    const std::weak_ptr<const decode::DecodedImage> source_ref = source;
    MI_ASSIGN_OR_RETURN(BeforePicture before, before_picture(source, opts, steps, cancelled));
    // Waits in its destructor, so the picture it reads outlives it on every way out.
    std::future<Result<std::vector<std::uint8_t>>> webp_job;
    if (!before.webp) {
        webp_job = std::async(std::launch::async, [picture = before.picture, cancelled] {
            return before_webp_of(*picture, cancelled);
        });
    }

    MI_ASSIGN_OR_RETURN(decode::DecodedImage after, after_picture(plan, source, *before.picture,
                                                                  opts, overlay.get(), cancelled));
    const encode::Format format = batch::choose_format(opts, batch::DestMode::Sub, kind, after);
    Result<encode::EncodedOutput> result =
        encode_result(std::move(after), opts.out, format, cancelled);
    if (webp_job.valid()) {
        // Kept even when the result failed: the next request, with other output options,
        // needs the same picture.
        MI_ASSIGN_OR_RETURN(std::vector<std::uint8_t> webp, webp_job.get());
        before.webp = std::make_shared<const std::vector<std::uint8_t>>(std::move(webp));
        if (fits_source_cache(before.picture->pixels.size()))
            source_cache().put_before(CachedBefore{source_ref, steps, before.picture, before.webp});
    }
    if (!result.has_value())
        return fail(std::move(result.error()));
    return preview_reply(*result, format, probe, source_size, *before.webp);
}

// ---- thumbnails and the source view --------------------------------------------------------

Result<FitImage> decode_fit(const fs::path& path, std::uint32_t limit, Priority priority) {
    MI_ASSIGN_OR_RETURN(const decode::ProbeInfo probe, decode::probe_image(path));
    const std::uint64_t need =
        batch::add_sat(probe.length, batch::mul_sat(8, batch::mul_sat(probe.width, probe.height)));
    MI_ASSIGN_OR_RETURN(const batch::MemoryReservation reservation,
                        batch::acquire_memory_budget(need, never_cancelled()));
    if (priority == Priority::Low) {
        // The priority cannot be raised again, so this thread ends after its task.
        batch::lower_thread_priority();
        TaskPool::retire_current_thread();
    }

    FitImage fit;
    {
        MI_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, read_source(path));
        // A JPEG may come out reduced; the sizes that count are the probe's.
        const std::uint32_t min_long_side = limit > UINT32_MAX / 2 ? UINT32_MAX : 2 * limit;
        MI_ASSIGN_OR_RETURN(fit.image, decode::decode_image_reduced(bytes, min_long_side));
    }
    const bool turned = decode::orientation_swaps_sides(fit.image.orientation);
    fit.src_w = turned ? probe.height : probe.width;
    fit.src_h = turned ? probe.width : probe.height;
    draw::make_upright(fit.image);
    MI_TRY(resample_to(fit.image, fit_within(fit.src_w, fit.src_h, limit)));
    if (fit.image.icc) {
        MI_TRY(draw::to_srgb(*fit.image.icc, fit.image.pixels));
        fit.image.icc.reset();
    }
    fit.image.exif.reset();
    return fit;
}

Result<std::vector<std::uint8_t>> thumb_worker(const batch::ImageItem& item, Priority priority) {
    MI_ASSIGN_OR_RETURN(const FitImage fit, decode_fit(item.path, kThumbSide, priority));
    MI_ASSIGN_OR_RETURN(
        const std::vector<std::uint8_t> webp,
        encode::encode_webp(fit.image, kThumbQuality, encode::WebpMode::Lossy, never_cancelled()));
    std::vector<std::uint8_t> reply;
    reply.reserve(8 + webp.size());
    put_u32le(reply, fit.src_w);
    put_u32le(reply, fit.src_h);
    append(reply, webp);
    return reply;
}

Result<std::vector<std::uint8_t>> original_worker(const batch::ImageItem& item) {
    MI_ASSIGN_OR_RETURN(const FitImage fit, decode_fit(item.path, kOriginalSide, Priority::Normal));
    return encode::encode_webp(fit.image, kOriginalQuality, encode::WebpMode::Lossy,
                               never_cancelled());
}

std::uint64_t source_reads() {
    return g_source_reads.load(std::memory_order_relaxed);
}

// ---- the commands --------------------------------------------------------------------------

Result<Answer> img_preview(Context& ctx, const Args& args) {
    MI_ASSIGN_OR_RETURN(const std::uint32_t id, args.id("id"));
    MI_ASSIGN_OR_RETURN(const opts::Opts opts, args.opts("opts"));
    // Before anything else, so that every request, even one for an unknown id, stops the
    // preview in progress.
    const std::uint64_t generation = start_preview_generation(ctx.call_number);
    MI_ASSIGN_OR_RETURN(const batch::ImageItem item, find_item_by_id(id));
    // A preview that ends abnormally answers as a failed task, with the failure's text.
    try {
        MI_ASSIGN_OR_RETURN(std::vector<std::uint8_t> reply,
                            preview_worker(opts, item, generation));
        return Answer::raw(std::move(reply));
    } catch (const std::exception& e) {
        return fail(kImgErrIo, std::string(e.what()));
    } catch (...) {
        return fail(kImgErrIo, std::string("the preview task ended abnormally"));
    }
}

Result<Answer> img_thumb(Context& /*ctx*/, const Args& args) {
    MI_ASSIGN_OR_RETURN(const std::uint32_t id, args.id("id"));
    MI_ASSIGN_OR_RETURN(const batch::ImageItem item, find_item_by_id(id));
    MI_ASSIGN_OR_RETURN(std::vector<std::uint8_t> reply, thumb_worker(item, Priority::Low));
    return Answer::raw(std::move(reply));
}

Result<Answer> img_original(Context& /*ctx*/, const Args& args) {
    MI_ASSIGN_OR_RETURN(const std::uint32_t id, args.id("id"));
    MI_ASSIGN_OR_RETURN(const batch::ImageItem item, find_item_by_id(id));
    MI_ASSIGN_OR_RETURN(std::vector<std::uint8_t> reply, original_worker(item));
    return Answer::raw(std::move(reply));
}

}  // namespace mirvo::commands
