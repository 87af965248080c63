#include "app/batch/worker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/batch/naming.h"
#include "app/decode/decode.h"
#include "app/decode/probe.h"
#include "app/draw/steps.h"
#include "app/opts/format_table.h"
#include "base/c_handle.h"
#include "base/file_io.h"
#include "base/msg_keys.h"
#include "base/text.h"

namespace mirvo::batch {

namespace fs = std::filesystem;

namespace {

constexpr int kLowNice = 10;
// How long a worker waits for the rest of its next image's reservation while it keeps the
// buffers of the last one: one wait slice of the budget.
constexpr auto kKeptWait = std::chrono::milliseconds(100);

bool all_opaque(std::span<const std::uint8_t> rgba) {
    // An AND over every alpha byte; a plain loop the compiler vectorises.
    std::uint8_t acc = 255;
    const std::size_t n = rgba.size() / 4;
    const std::uint8_t* p = rgba.data();
    for (std::size_t i = 0; i < n; ++i)
        acc &= p[i * 4 + 3];
    return acc == 255;
}

/// The source's bytes and its stamp, both taken through one open file.
struct SourceFile {
    std::vector<std::uint8_t> bytes;
    SourceStamp stamp;
};

Result<SourceFile> read_source(const fs::path& path) {
    MI_ASSIGN_OR_RETURN(FileContents file, read_file_and_status(path));
    return SourceFile{std::move(file.bytes), SourceStamp{file.status.st_mtim, file.status.st_mode}};
}

ItemResult failed_result(std::uint32_t id, const Error& e) {
    ItemResult r;
    r.id = id;
    r.err = e;
    return r;
}

}  // namespace

Pipeline real_pipeline() {
    Pipeline p;
    p.probe = [](const fs::path& path) { return decode::probe_image(path); };
    p.encode = [](decode::DecodedImage image, const opts::Out& out, encode::Format format,
                  const IsCancelled& cancelled) {
        return encode::encode_with_limit(std::move(image), out, format, cancelled);
    };
    p.decode_and_apply = [](std::span<const std::uint8_t> bytes, const opts::Opts& o,
                            const draw::Overlay* overlay, const IsCancelled& cancelled,
                            const draw::SourceCheck& check) {
        return draw::decode_and_apply_steps(bytes, o, overlay, draw::GeometryOnly::No, cancelled,
                                            check);
    };
    return p;
}

void lower_thread_priority() {
    const auto tid = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    // Only ever lower: a thread already nicer than this keeps its value.
    if (errno == 0 && now >= kLowNice)
        return;
    (void)::setpriority(PRIO_PROCESS, tid, kLowNice);
}

Result<MemoryReservation> WorkerBuffers::reserve(MemoryBudget& budget, std::uint64_t need,
                                                 const IsCancelled& cancelled) {
    need = std::min(need, budget.limit());
    if (kept_.bytes() >= need)
        return std::move(kept_);
    if (kept_.bytes() > 0) {
        // In a full budget the rest usually comes free within one wait slice, as an image
        // elsewhere ends. A worker still waiting then lets its kept buffers go: what it keeps
        // may be what the others wait for, and all of them waiting while they keep theirs would
        // never end.
        const auto until = std::chrono::steady_clock::now() + kKeptWait;
        Result<MemoryReservation> more = budget.acquire(need - kept_.bytes(), [&] {
            return (cancelled && cancelled()) || std::chrono::steady_clock::now() >= until;
        });
        if (more.has_value()) {
            MemoryReservation r = std::move(kept_);
            r.merge(std::move(more).value());
            return r;
        }
        release();
    }
    return budget.acquire(need, cancelled);
}

void WorkerBuffers::keep(MemoryReservation&& image) {
    MemoryReservation r = std::move(image);
    r.merge(std::move(kept_));
    // The full-size buffer is what the next image would fault in page by page; the small
    // working buffers come cheaply from the allocator, and keeping them too would raise the
    // memory the batch holds while it decodes.
    store_.keep_largest();
    store_.trim_to(r.bytes());
    r.shrink_to(store_.kept_bytes());
    kept_ = std::move(r);
}

void WorkerBuffers::release() {
    store_.release_all();
    kept_.reset();
}

std::uint64_t memory_need(const opts::Opts& opts, const decode::ProbeInfo& probe) {
    const draw::Size a = draw::plan_output_size(opts, probe.width, probe.height);
    const draw::Size b = draw::plan_output_size(opts, probe.height, probe.width);
    const std::uint64_t area = std::max(mul_sat(a.w, a.h), mul_sat(b.w, b.h));
    std::uint64_t need = probe.length;
    need = add_sat(need, mul_sat(8, mul_sat(probe.width, probe.height)));
    need = add_sat(need, mul_sat(16, area));
    return need;
}

encode::Format choose_format(const opts::Opts& opts, DestMode mode, decode::SourceKind kind,
                             const decode::DecodedImage& edited) {
    // Same, having no encoder, is resolved from the source.
    if (mode != DestMode::Overwrite &&
        opts::format_row(opts.out.format).encoder != opts::Encoder::None) {
        return opts.out.format;
    }
    switch (kind) {
        case decode::SourceKind::Jpeg:
            return encode::Format::Jpg;
        case decode::SourceKind::Png:
            return encode::Format::Png;
        case decode::SourceKind::WebP:
            return encode::Format::Webp;
        default:
            break;
    }
    return all_opaque(edited.pixels) ? encode::Format::Jpg : encode::Format::Png;
}

namespace {

Result<void> stop_if(const IsCancelled& cancelled) {
    if (cancelled())
        return fail(kImgErrCancelled);
    return ok();
}

// The decoded size must be the probed one (the file may have changed in between), and the
// overwrite mode takes only still photos.
draw::SourceCheck source_check(const decode::ProbeInfo& probe, bool overwrite,
                               const IsCancelled& cancelled) {
    return [&probe, overwrite, &cancelled](const decode::DecodedImage& image) -> Result<void> {
        if (image.width != probe.width || image.height != probe.height)
            return fail(kImgErrBroken);
        MI_TRY(stop_if(cancelled));
        if (overwrite && (static_cast<std::uint8_t>(image.kind) >=
                              static_cast<std::uint8_t>(decode::SourceKind::Gif) ||
                          image.animated)) {
            return fail(kImgErrOverKind);
        }
        return ok();
    };
}

// Writes the encoded file: over the source, which is kept as a backup, or under its rendered
// name in the output folder. Returns where it went.
Result<fs::path> write_output(const RunContext& ctx, std::size_t index, const SourceFile& src,
                              const encode::EncodedOutput& encoded, encode::Format format,
                              const IsCancelled& cancelled) {
    const BatchJob& job = ctx.job;
    const ImageItem& item = job.items[index];
    const opts::Out& out = job.opts.out;
    if (job.dest.mode == DestMode::Overwrite) {
        // The backup carries the source's own name, byte for byte.
        const NameParts name = source_name_parts(item.path);
        return overwrite_with_backup(item, relative_folder(item.root, item.path), name.stem,
                                     name.ext, src.bytes, src.stamp, encoded.bytes,
                                     job.cancel.get(), ctx.overwrite_hook);
    }
    const fs::path folder = output_folder(job.dest, item.root, item.path, ctx.multi_root);
    const std::string stem =
        render_file_stem(out.name, out.slug ? Slug::Yes : Slug::No, source_stem(item.path),
                         ctx.date, index + 1, job.items.size(), encoded.width, encoded.height);
    // Flushed before the rename, so that after a power cut a final name never holds an empty
    // or partial file.
    MI_ASSIGN_OR_RETURN(TempFile temp, write_temp_file(folder, encoded.bytes, Flush::Yes));
    MI_TRY(stop_if(cancelled));
    return commit_temp_file(std::move(temp), folder, stem, opts::format_row(format).extension);
}

ItemResult done_result(const ImageItem& item, fs::path out, std::uint64_t in_bytes,
                       const encode::EncodedOutput& encoded) {
    ItemResult r;
    r.id = item.id;
    r.ok = true;
    r.out = path_to_utf8(out);
    r.out_path = std::move(out);
    r.in_bytes = in_bytes;
    r.out_bytes = encoded.bytes.size();
    r.w = encoded.width;
    r.h = encoded.height;
    r.quality = encoded.quality;
    return r;
}

}  // namespace

Result<ItemResult> process_item(const RunContext& ctx, std::size_t index, WorkerBuffers& buffers) {
    const BatchJob& job = ctx.job;
    const ImageItem& item = job.items[index];
    const opts::Opts& opts = job.opts;
    const std::atomic<bool>* flag = job.cancel.get();
    const IsCancelled cancelled = [flag] { return flag != nullptr && flag->load(); };

    MI_ASSIGN_OR_RETURN(const decode::ProbeInfo probe, ctx.pipeline.probe(item.path));
    MI_ASSIGN_OR_RETURN(MemoryReservation reservation,
                        buffers.reserve(ctx.budget, memory_need(opts, probe), cancelled));
    // Declared before every buffer of the image, so it runs after they have been given back.
    ScopeExit keep([&] { buffers.keep(std::move(reservation)); });
    MI_ASSIGN_OR_RETURN(SourceFile src, read_source(item.path));
    const bool overwrite = job.dest.mode == DestMode::Overwrite;
    const std::uint64_t in_bytes = src.bytes.size();
    const draw::SourceCheck check = source_check(probe, overwrite, cancelled);
    MI_ASSIGN_OR_RETURN(
        decode::DecodedImage image,
        ctx.pipeline.decode_and_apply(src.bytes, opts, ctx.overlay.get(), cancelled, check));
    // Only the backup of the overwrite mode needs the source bytes after decoding.
    if (!overwrite)
        std::vector<std::uint8_t>().swap(src.bytes);
    const encode::Format format = choose_format(opts, job.dest.mode, image.kind, image);
    MI_ASSIGN_OR_RETURN(encode::EncodedOutput encoded,
                        ctx.pipeline.encode(std::move(image), opts.out, format, cancelled));
    MI_TRY(stop_if(cancelled));
    MI_ASSIGN_OR_RETURN(fs::path out, write_output(ctx, index, src, encoded, format, cancelled));
    // The buffers go, or back to the worker's store, before the caller appends the record, and
    // the reservation shrinks to what the store keeps.
    return done_result(item, std::move(out), in_bytes, encoded);
}

void stop_imaging(RunShared& shared, std::size_t n) {
    if (n != 0 && shared.imaging.fetch_sub(n) == n)
        shared.helpers.stop();
}

void batch_worker(const RunContext& ctx, RunShared& shared) {
    // Leaving is the very last action, on every way out, so the driver never waits forever and
    // never misses a result.
    ScopeExit leave([&shared] {
        if (shared.active.fetch_sub(1) == 1) {
            std::lock_guard lock(shared.mu);
            shared.left.notify_all();
        }
    });
    try {
        lower_thread_priority();
        bool all_claimed = false;
        {
            ScopeExit stopped([&shared] { stop_imaging(shared, 1); });
            // Freed before this worker turns helper: no image of its own will come.
            WorkerBuffers buffers;
            const decode::ScopedBufferStore use_store(buffers.store());
            // Once every image is claimed this worker's current one is its last.
            buffers.store().keep_while([&shared, n = ctx.job.items.size()] {
                return shared.next.load(std::memory_order_relaxed) < n;
            });
            const ScopedBandHelpers use_helpers(shared.helpers);
            const std::atomic<bool>* flag = ctx.job.cancel.get();
            const std::size_t n = ctx.job.items.size();
            for (;;) {
                if (flag != nullptr && flag->load())
                    break;
                const std::size_t index = shared.next.fetch_add(1);
                if (index >= n) {
                    all_claimed = true;
                    break;
                }
                const std::uint32_t id = ctx.job.items[index].id;
                ItemResult record;
                try {
                    Result<ItemResult> r = process_item(ctx, index, buffers);
                    if (r.has_value()) {
                        record = std::move(r).value();
                    } else if (r.error().key == kImgErrCancelled) {
                        break;
                    } else {
                        record = failed_result(id, r.error());
                    }
                } catch (...) {
                    record = failed_result(id, Error{std::string(kImgErrBroken), {}});
                }
                std::lock_guard lock(shared.mu);
                shared.results.push_back(std::move(record));
            }
        }
        if (all_claimed)
            shared.helpers.help();
    } catch (...) {
        shared.broken.store(true);
    }
}

}  // namespace mirvo::batch
