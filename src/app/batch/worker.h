#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "app/batch/budget.h"
#include "app/batch/job.h"
#include "app/batch/overwrite.h"
#include "app/decode/buffers.h"
#include "app/decode/image.h"
#include "app/draw/overlay.h"
#include "app/draw/steps.h"
#include "app/encode/encode.h"
#include "app/opts/opts.h"
#include "base/bands.h"
#include "base/cancel.h"
#include "base/result.h"

namespace mirvo::batch {

/// The image operations a worker calls, as replaceable functions so tests can put slow or
/// failing images in a run. real_pipeline() gives the program's own.
struct Pipeline {
    std::function<Result<decode::ProbeInfo>(const std::filesystem::path&)> probe;
    std::function<Result<encode::EncodedOutput>(decode::DecodedImage, const opts::Out&,
                                                encode::Format, const IsCancelled&)>
        encode;
    /// Decodes the source and runs the edit steps on it. Its size and metadata go through the
    /// check before its pixels are decoded, so a source may be edited while it decodes.
    std::function<Result<decode::DecodedImage>(std::span<const std::uint8_t>, const opts::Opts&,
                                               const draw::Overlay*, const IsCancelled&,
                                               const draw::SourceCheck&)>
        decode_and_apply;
};

/// The probe, the decoder with the full edit chain (decode_and_apply) and the size-limited
/// encoder.
Pipeline real_pipeline();

/// What every worker of a run shares read-only.
struct RunContext {
    const BatchJob& job;
    std::string date;  ///< Local date of the run's start, "%Y%m%d".
    std::shared_ptr<const draw::Overlay> overlay;
    bool multi_root = false;
    const Pipeline& pipeline;
    MemoryBudget& budget;
    OverwriteHook overwrite_hook;  ///< Test seam handed to overwrite_with_backup.
};

/// The counters and the results list a run's workers and its driver share.
struct RunShared {
    std::atomic<std::size_t> next{0};    ///< Next item index to claim.
    std::atomic<std::size_t> active{0};  ///< Workers that have not left yet.
    std::atomic<bool> broken{false};     ///< A worker failed outside its per-image guard.
    std::mutex mu;                       ///< Guards results.
    std::condition_variable left;        ///< Signalled when the last worker has left.
    std::vector<ItemResult> results;     ///< Finished, not yet taken by the driver.
    /// Workers that may still claim an image; the last to stop stops the helpers.
    std::atomic<std::size_t> imaging{0};
    /// Threads with no image of their own (helper threads, and workers once no image is left
    /// to claim) run bands of the passes of the images in flight.
    BandHelpers helpers;
};

/// Takes `n` workers off `imaging`; when none is left, stops the helpers.
void stop_imaging(RunShared& shared, std::size_t n);

/// The buffers one worker reuses within an image (decode buffer, turned and cropped copies,
/// resampler scratch, encoder input) and keeps from one image for the next (the largest, most
/// often the decode buffer), so that the next image of the same size faults in no new pages.
/// Between images the kept buffers hold their size of the budget; a worker whose next image does
/// not fit at once lets them go before it waits.
class WorkerBuffers {
public:
    WorkerBuffers() = default;
    WorkerBuffers(const WorkerBuffers&) = delete;
    WorkerBuffers& operator=(const WorkerBuffers&) = delete;

    /// The store that take_pixels and give_pixels use on the worker's thread.
    decode::BufferStore& store() { return store_; }

    /// The reservation for an image of `need` bytes (lowered to the limit): the kept bytes,
    /// with what is missing added when it fits within one wait slice of the budget (100 ms).
    /// When it does not, the kept buffers are freed and their bytes given back, and the worker
    /// waits like any other user.
    Result<MemoryReservation> reserve(MemoryBudget& budget, std::uint64_t need,
                                      const IsCancelled& cancelled);
    /// After an image: the largest buffer given back to the store stays, as far as `image` (the
    /// image's reservation) covers it, and holds that many of its bytes; the rest is given back.
    void keep(MemoryReservation&& image);
    /// Frees every kept buffer and gives their bytes back.
    void release();

    /// Bytes of the budget held for the kept buffers.
    std::uint64_t kept_bytes() const { return kept_.bytes(); }

private:
    decode::BufferStore store_;
    MemoryReservation kept_;
};

/// Lowers the calling thread's scheduling priority (nice 10); failures are ignored.
void lower_thread_priority();

/// The estimate reserved for one image: file length + 8 * w * h + 16 * the larger planned
/// output area of both axis orders.
std::uint64_t memory_need(const opts::Opts& opts, const decode::ProbeInfo& probe);

/// The format an image is written in: the source's own in mode Overwrite or with "same"
/// (JPEG -> jpg, PNG -> png, WebP -> webp, other kinds jpg when opaque, else png), otherwise
/// out.format.
encode::Format choose_format(const opts::Opts& opts, DestMode mode, decode::SourceKind kind,
                             const decode::DecodedImage& edited);

/// Processes one claimed item to its result. Fails with the image's key; "img.err.cancelled"
/// means the image is dropped without a record. Its reservation comes from and goes back to
/// `buffers`.
Result<ItemResult> process_item(const RunContext& ctx, std::size_t index, WorkerBuffers& buffers);

/// The body of one worker thread: claims items in list order until none is left or the run is
/// cancelled, appends one result per image that was not cancelled, and lowers `active` as its
/// very last action. An internal failure of an image (an exception) makes it "img.err.broken".
/// Its images' passes use the run's helpers; once no image is left to claim, it helps the
/// other workers' images until the last of them ends.
void batch_worker(const RunContext& ctx, RunShared& shared);

}  // namespace mirvo::batch
