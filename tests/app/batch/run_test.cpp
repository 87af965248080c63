#include "app/batch/run.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/batch/naming.h"
#include "app/opts/presets.h"
#include "base/msg_keys.h"
#include "support/fixtures.h"
#include "support/stand_in_pipeline.h"

namespace mirvo::batch {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;
using testkit::TempDir;

// Looks at the last path component only, so a folder name that contains the word does not count.
bool name_has(const fs::path& p, const char* word) {
    return p.filename().string().find(word) != std::string::npos;
}

// Options under which an output keeps the stem of its source: a.jpg becomes a.webp. Tests can then
// spell out expected paths without applying slug rules.
opts::Opts plain_opts() {
    opts::Opts o = opts::default_opts();
    o.out.slug = false;
    o.out.name = "{ten}";
    return o;
}

// Writes the named source files (their content is their name) under `root`.
std::vector<ImageItem> make_items(const fs::path& root, const std::vector<std::string>& names,
                                  std::uint32_t first_id = 0) {
    // Ids count up from `first_id`, so lists made for two roots can be joined without a clash. A
    // name may hold folders, such as "x/one.jpg"; the item still gets `root` as its root.
    std::vector<ImageItem> items;
    std::uint32_t id = first_id;
    for (const auto& name : names) {
        const fs::path path = root / name;
        fs::create_directories(path.parent_path());
        testkit::write_file(path, Bytes(name.begin(), name.end()));
        items.push_back(ImageItem{path, root, id++});
    }
    return items;
}

// Keeps each hand-over as its own group, next to the running summary that came with it: groups[g]
// and sums[g] belong together. Nothing here is locked, because the callback is expected on one
// thread only.
struct Recorder {
    std::vector<std::vector<ItemResult>> groups;
    std::vector<BatchSummary> sums;
    // Taken when the Recorder is built, so `wrong_thread` only means something if the run is
    // started from the thread that built it.
    std::thread::id caller = std::this_thread::get_id();
    bool wrong_thread = false;

    // The returned callback points back at this object, which therefore has to stay in place and
    // outlive the run.
    ProgressFn fn() {
        return [this](std::vector<ItemResult>&& rs, const BatchSummary& sum) {
            if (std::this_thread::get_id() != caller)
                wrong_thread = true;
            groups.push_back(std::move(rs));
            sums.push_back(sum);
        };
    }
    // Flattens the groups in the order they arrived. With several workers that need not be the
    // order of the list, so callers look at the id.
    std::vector<ItemResult> all() const {
        std::vector<ItemResult> out;
        for (const auto& g : groups)
            out.insert(out.end(), g.begin(), g.end());
        return out;
    }
};

// A ready-to-run job with no items. `seams.budget` points at the member `budget`, so a copied
// FakeRun would still use the budget of the object it was copied from; the tests build each one in
// place.
struct FakeRun {
    BatchJob job;
    RunSeams seams;
    MemoryBudget budget{1 << 20};
    Recorder rec;

    FakeRun() {
        job.opts = plain_opts();
        // Shared, so a test can set the flag from a callback or another thread while the run is
        // reading it.
        job.cancel = std::make_shared<std::atomic<bool>>(false);
        seams.pipeline = testkit::stand_in_pipeline();
        seams.budget = &budget;
    }
    Result<BatchSummary> go() { return run_batch(job, rec.fn(), seams); }
};

TEST(WorkerCount, FollowsThreadsProcessorsAndItems) {
    struct Case {
        std::uint64_t threads;
        std::optional<unsigned> cpus;
        std::size_t items;
        unsigned want;
    };
    // The rows fit one rule. With threads at 0 it is the processors less two, kept within 1 to 12:
    // 8 gives 6, 24 gives 12, 3 gives 1, and an unknown count gives 1. An explicit number ignores
    // the processors but is capped at 32, so 40 gives 32. Either way there are no more workers
    // than items, yet at least one, even for an empty list.
    const Case cases[] = {
        {0, 2, 100, 1},   {0, 4, 100, 2}, {0, 8, 100, 6}, {0, 24, 100, 12},          {0, 16, 3, 3},
        {40, 4, 100, 32}, {100, 1, 5, 5}, {5, 8, 0, 1},   {0, std::nullopt, 100, 1}, {0, 1, 100, 1},
        {1, 64, 100, 1},  {0, 3, 100, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + "/" + std::to_string(c.cpus.value_or(0)) + "/" +
                     std::to_string(c.items));
        EXPECT_EQ(worker_count(c.threads, c.cpus, c.items), c.want);
    }
    ASSERT_TRUE(processor_count().has_value());
    EXPECT_GE(*processor_count(), 1U);
}

TEST(RunBatch, EveryResultArrivesOnceInGroupsOnTheCallingThread) {
    TempDir dir;
    FakeRun run;
    std::vector<std::string> names;
    for (int i = 0; i < 500; ++i)
        names.push_back((i % 7 == 3 ? "bad" : "img") + std::to_string(i) + ".jpg");
    // Names with i % 7 == 3 fail: 3, 10 and so on up to 493, which makes the 71 failures expected
    // below.
    run.job.items = make_items(dir.path(), names);
    run.job.threads = 32;
    auto sum = run.go();
    ASSERT_TRUE(sum.has_value()) << sum.error().wire();

    std::map<std::uint32_t, int> seen;
    std::uint64_t done = 0, failed = 0, in_bytes = 0;
    // The counters carry on from group to group, so each summary is compared with the totals up to
    // and including its own group.
    for (std::size_t g = 0; g < run.rec.groups.size(); ++g) {
        EXPECT_FALSE(run.rec.groups[g].empty());
        for (const auto& r : run.rec.groups[g]) {
            ++seen[r.id];
            (r.ok ? done : failed) += 1;
            in_bytes += r.in_bytes;
            EXPECT_EQ(r.ok, !name_has(run.job.items[r.id].path, "bad"));
        }
        // The running summary counts exactly what was handed over so far, and never says stopped.
        EXPECT_EQ(run.rec.sums[g].done, done);
        EXPECT_EQ(run.rec.sums[g].failed, failed);
        EXPECT_EQ(run.rec.sums[g].in_bytes, in_bytes);
        EXPECT_FALSE(run.rec.sums[g].stopped);
        EXPECT_EQ(run.rec.sums[g].total, 500U);
    }
    EXPECT_FALSE(run.rec.wrong_thread);
    // Grouped: at most one hand-over per 120 ms pass, plus the final one.
    EXPECT_LE(run.rec.groups.size(), sum->ms / 120 + 2);
    EXPECT_EQ(seen.size(), 500U);
    for (const auto& [id, n] : seen)
        EXPECT_EQ(n, 1) << id;
    EXPECT_EQ(sum->total, 500U);
    EXPECT_EQ(sum->done + sum->failed, 500U);
    EXPECT_EQ(sum->failed, 71U);
    EXPECT_EQ(sum->out_bytes, sum->done * 3);
    EXPECT_FALSE(sum->stopped);
    // Each worker must give back the memory it took, for failed images too, or later images would
    // wait forever.
    EXPECT_EQ(run.budget.used(), 0U);
}

TEST(RunBatch, StopEndsWithTheCountsOfWhatWasReported) {
    TempDir dir;
    FakeRun run;
    run.job.items = make_items(dir.path(), {"a.jpg", "b.jpg", "bad.jpg", "c.jpg", "d.jpg",
                                            "block.jpg", "e.jpg", "f.jpg", "g.jpg", "h.jpg"});
    // A single worker takes the images in list order, so the first five reported are a, b, bad, c
    // and d: four done and one failed.
    run.job.threads = 1;
    run.job.dest = Dest{DestMode::Folder, "", (dir / "out").string()};
    std::size_t reported = 0;
    // A second handle to the same flag the run reads, not a copy of its value.
    auto cancel = run.job.cancel;
    bool any_stopped = false;
    auto sum = run_batch(
        run.job,
        [&](std::vector<ItemResult>&& rs, const BatchSummary& s) {
            reported += rs.size();
            any_stopped = any_stopped || s.stopped;
            // Compares with >= because records come in groups: the count may jump past a value,
            // for example from 2 to 5. The exact totals below also need block.jpg, the sixth
            // image, not to finish before the flag is set.
            if (reported >= 5)
                cancel->store(true);
        },
        run.seams);
    ASSERT_TRUE(sum.has_value()) << sum.error().wire();
    EXPECT_EQ(sum->total, 10U);
    EXPECT_EQ(sum->done, 4U);
    EXPECT_EQ(sum->failed, 1U);
    EXPECT_TRUE(sum->stopped);
    // Only the returned summary says the run was stopped; the ones handed to the callback never
    // do, even after the flag is set.
    EXPECT_FALSE(any_stopped);
    EXPECT_EQ(reported, 5U);
    // The cancelled image left nothing, not even a temporary file.
    std::vector<std::string> outs;
    for (const auto& e : fs::directory_iterator(dir / "out"))
        outs.push_back(e.path().filename().string());
    // A directory iterator gives entries in no fixed order, so the names are sorted before
    // comparing.
    std::sort(outs.begin(), outs.end());
    EXPECT_EQ(outs, (std::vector<std::string>{"a.webp", "b.webp", "c.webp", "d.webp"}));
}

TEST(RunBatch, CancelWhileWaitingForMemoryEndsWithoutRecords) {
    TempDir dir;
    FakeRun run;
    run.job.items = make_items(dir.path(), {"a.jpg", "b.jpg"});
    MemoryBudget tight(100);
    run.seams.budget = &tight;
    // Takes the whole budget of 100 and keeps it until the test ends, so no image can get memory
    // during the run.
    auto held = tight.acquire(100, never_cancelled());
    ASSERT_TRUE(held.has_value());
    // run_batch blocks its caller, so it runs on another thread while this one sets the flag.
    auto result = std::async(std::launch::async, [&] { return run.go(); });
    // Gives the workers time to reach the wait for memory before the cancel arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto set_at = std::chrono::steady_clock::now();
    run.job.cancel->store(true);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The memory is never released, so the run can only end this soon if the wait itself notices
    // the flag.
    EXPECT_LT(std::chrono::steady_clock::now() - set_at, std::chrono::seconds(2));
    auto sum = result.get();
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(sum->done + sum->failed, 0U);
    EXPECT_TRUE(sum->stopped);
    EXPECT_TRUE(run.rec.groups.empty());
    // Still just the 100 held by the test: the cancelled waits took nothing from the budget.
    EXPECT_EQ(tight.used(), 100U);
}

TEST(RunBatch, EachImageFailureIsARecordWithItsKey) {
    struct Case {
        const char* name;
        DestMode mode;
        const char* key;
    };
    const Case cases[] = {
        {"bad.jpg", DestMode::Sub, "img.err.unsupported"},
        {"missing.jpg", DestMode::Sub, "img.err.not_found"},
        {"throw.jpg", DestMode::Sub, "img.err.broken"},
        {"size.jpg", DestMode::Sub, "img.err.broken"},
        {"gif.gif", DestMode::Overwrite, "img.err.over_kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeRun run;
        // Ids start at 7, so a record that carried the list position instead of the item's id
        // would be caught. Item 7 is the failing image and item 8 a good one, which must still be
        // done.
        run.job.items = make_items(dir.path(), {c.name, "ok.jpg"}, 7);
        // The file is removed after the item was made, as when an image vanishes between listing
        // and processing.
        if (std::string(c.name) == "missing.jpg")
            fs::remove(run.job.items[0].path);
        run.job.dest.mode = c.mode;
        auto sum = run.go();
        ASSERT_TRUE(sum.has_value()) << sum.error().wire();
        const auto all = run.rec.all();
        ASSERT_EQ(all.size(), 2U);
        for (const auto& r : all) {
            if (r.id != 7)
                continue;
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.err.wire(), c.key);
            EXPECT_TRUE(r.out.empty());
            // A failed record reports no sizes or quality at all; one sum covers the five fields.
            EXPECT_EQ(r.in_bytes + r.out_bytes + r.w + r.h + r.quality, 0U);
        }
        EXPECT_EQ(sum->done, 1U);
        EXPECT_EQ(sum->failed, 1U);
        EXPECT_EQ(run.budget.used(), 0U);
        if (c.mode == DestMode::Overwrite) {
            // The 7 is the length of "gif.gif", the one overwrite case. Another case in that mode
            // with a name of a different length would need this changed.
            EXPECT_EQ(testkit::read_file_bytes(run.job.items[0].path), Bytes(c.name, c.name + 7));
        }
    }
}

TEST(RunBatch, EveryImageFailingStillGivesASummary) {
    TempDir dir;
    FakeRun run;
    run.job.items = make_items(dir.path(), {"bad1.jpg", "bad2.jpg", "bad3.jpg"});
    auto sum = run.go();
    // Failures of single images are counted in the summary; they do not turn the run itself into
    // an error.
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(sum->failed, 3U);
    EXPECT_EQ(sum->done, 0U);
    EXPECT_FALSE(sum->stopped);
}

TEST(RunBatch, EmptyListNeverCallsBack) {
    FakeRun run;
    auto sum = run.go();
    ASSERT_TRUE(sum.has_value());
    EXPECT_TRUE(run.rec.groups.empty());
    // `ms` is copied from the result because the elapsed time cannot be known beforehand; the
    // other fields must be zero or false.
    EXPECT_EQ(*sum, (BatchSummary{0, 0, 0, 0, 0, sum->ms, false}));
}

TEST(RunBatch, WorkersThatCannotStartDoNotHangTheRun) {
    {
        SCOPED_TRACE("three of four workers refused");
        TempDir dir;
        FakeRun run;
        run.job.items = make_items(dir.path(), {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
        run.job.threads = 4;
        // Receives the index of the worker about to start, so this lets worker 0 start and refuses
        // 1, 2 and 3.
        run.seams.refuse_thread = [](unsigned k) { return k >= 1; };
        auto sum = run.go();
        // The worker that started still finishes every image and reports it, but the run
        // itself is broken.
        ASSERT_FALSE(sum.has_value());
        EXPECT_EQ(sum.error().key, kImgErrBroken);
        std::map<std::uint32_t, int> seen;
        for (const auto& r : run.rec.all()) {
            EXPECT_TRUE(r.ok) << r.err;
            ++seen[r.id];
        }
        EXPECT_EQ(seen.size(), 5U);
        EXPECT_EQ(run.budget.used(), 0U);
    }
    {
        SCOPED_TRACE("no worker starts");
        TempDir dir;
        FakeRun run;
        run.job.items = make_items(dir.path(), {"a.jpg"});
        // With no worker at all nobody will ever finish an image, so the run has to notice this
        // itself instead of waiting for results.
        run.seams.refuse_thread = [](unsigned) { return true; };
        auto sum = run.go();
        ASSERT_FALSE(sum.has_value());
        EXPECT_EQ(sum.error().key, kImgErrBroken);
    }
}

TEST(RunBatch, ThrowingCallbackEndsTheRunBrokenAfterTheWorkers) {
    TempDir dir;
    FakeRun run;
    run.job.items = make_items(dir.path(), {"a.jpg", "b.jpg", "c.jpg"});
    auto sum = run_batch(
        run.job,
        [](std::vector<ItemResult>&&, const BatchSummary&) {
            throw std::runtime_error("printer broke");
        },
        run.seams);
    // The exception must not escape run_batch: it is turned into the broken error, and the images
    // already under way do not make the run a success.
    ASSERT_FALSE(sum.has_value());
    EXPECT_EQ(sum.error().key, kImgErrBroken);
}

TEST(RunBatch, RefusalsComeBeforeAnyWork) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string folder;
        bool bad_opts;
        bool missing_logo;
        const char* key;  // nullptr: the run goes ahead
        bool folder_after;
    };
    // Two levels that do not exist yet, so the cases that go ahead also show that parent folders
    // are made.
    const std::string abs_new = (dir / "new" / "deeper").string();
    // `folder_after` reveals the order of the checks. Bad options leave no folder, so they are
    // checked before it is made; a missing logo leaves one, so the logo is loaded after that.
    const Case cases[] = {
        {"relative folder", "mirvo-relative-out-" + std::to_string(::getpid()), false, false,
         "img.err.dest", false},
        {"empty folder", "", false, false, "img.err.dest", false},
        {"NUL inside the folder", abs_new + std::string(1, '\0') + "x", false, false,
         "img.err.dest", false},
        {"folder is a file", (dir / "afile").string(), false, false, "img.err.dest", true},
        {"bad options first", abs_new, true, false, "img.err.field|crop", false},
        {"watermark after the folder", abs_new, false, true, nullptr, true},
        {"missing folder is made", abs_new, false, false, nullptr, true},
    };
    testkit::write_file(dir / "afile", Bytes{1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the folder an earlier case may have made, so that `folder_after` speaks for this
        // case alone.
        fs::remove_all(dir / "new");
        FakeRun run;
        run.job.items = make_items(dir / "src", {"a.jpg"});
        run.job.dest = Dest{DestMode::Folder, "", c.folder};
        if (c.bad_opts) {
            // A crop ratio of 1 to 1000 is one the options check refuses, naming the field "crop".
            run.job.opts.crop.w = 1;
            run.job.opts.crop.h = 1000;
        }
        if (c.missing_logo) {
            run.job.opts.logo.on = true;
            run.job.opts.logo.kind = opts::LogoKind::Image;
            run.job.opts.logo.path = (dir / "no-logo.png").string();
        }
        auto sum = run.go();
        if (c.missing_logo) {
            ASSERT_FALSE(sum.has_value());
            // rfind with position 0 tests for a prefix. Only the family of the key is checked
            // here, not the exact one.
            EXPECT_EQ(sum.error().key.rfind("img.err.", 0), 0U) << sum.error().wire();
        } else if (c.key != nullptr) {
            ASSERT_FALSE(sum.has_value());
            EXPECT_EQ(sum.error().wire(), c.key);
        } else {
            ASSERT_TRUE(sum.has_value()) << sum.error().wire();
            EXPECT_EQ(sum->done, 1U);
        }
        if (!c.folder.empty()) {
            // In the NUL case the system sees the path only up to the NUL, so this checks that the
            // shortened folder was not made either.
            EXPECT_EQ(fs::exists(c.folder), c.folder_after);
        }
        if (!sum.has_value()) {
            EXPECT_TRUE(run.rec.groups.empty());  // a refused run reports no image
        }
    }
}

TEST(RunBatch, PlacesOutputsByRootsAndNumbersByListPosition) {
    TempDir dir;
    FakeRun run;
    // Two roots in one batch: to keep them apart, each root's own folder name, A or B, becomes a
    // level below the destination.
    auto a = make_items(dir / "A", {"x/one.jpg", "two.jpg"}, 0);
    auto b = make_items(dir / "B", {"three.jpg"}, 2);
    run.job.items = a;
    run.job.items.insert(run.job.items.end(), b.begin(), b.end());
    run.job.dest = Dest{DestMode::Folder, "", (dir / "out").string()};
    run.job.opts.out.name = "{so}-{ten}";
    run.job.threads = 3;
    ASSERT_TRUE(run.go().has_value());
    std::map<std::uint32_t, fs::path> outs;
    for (const auto& r : run.rec.all()) {
        ASSERT_TRUE(r.ok) << r.err;
        outs[r.id] = r.out_path;
        EXPECT_EQ(r.out, r.out_path.string());
    }
    // {so} is the place in the whole list, counted from 1 and padded to three digits. It does not
    // start again for the second root, so three.jpg gets 003.
    EXPECT_EQ(outs[0], dir / "out" / "A" / "x" / "001-one.webp");
    EXPECT_EQ(outs[1], dir / "out" / "A" / "002-two.webp");
    EXPECT_EQ(outs[2], dir / "out" / "B" / "003-three.webp");

    // With a single root the extra level goes away: the output is out1/x/one.webp, not
    // out1/A/x/one.webp.
    FakeRun single;
    single.job.items = a;
    single.job.dest = Dest{DestMode::Folder, "", (dir / "out1").string()};
    ASSERT_TRUE(single.go().has_value());
    EXPECT_TRUE(fs::exists(dir / "out1" / "x" / "one.webp"));
    EXPECT_TRUE(fs::exists(dir / "out1" / "two.webp"));

    FakeRun sub;
    sub.job.items = a;
    // The spaces around the subfolder name are trimmed, and the path below the root, here x, is
    // kept inside it.
    sub.job.dest = Dest{DestMode::Sub, " Web ", ""};
    ASSERT_TRUE(sub.go().has_value());
    EXPECT_TRUE(fs::exists(dir / "A" / "Web" / "x" / "one.webp"));
}

TEST(RunBatch, RootsCountAsOneWhenTheirComponentsMatch) {
    struct Case {
        const char* name;
        const char* second_root;  // below the test folder; the first root is "A"
        bool multi_root;
    };
    const Case cases[] = {
        {"same spelling", "A", false},
        {"trailing separator", "A/", false},
        {"current-folder component", "A/.", false},
        {"doubled separator", "A//", false},
        {"a sibling", "C", true},
        // Not folded away: B may be a link that leads elsewhere.
        {"parent component", "B/../A", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // B has to exist, because the system walks through it when it resolves "B/../A".
        fs::create_directories(dir / "B");
        FakeRun run;
        // fs::path keeps the spelling as given, so the odd separators and dots reach the run.
        // Comparing paths with == would not do there: "A" and "A/" differ by an empty last
        // component.
        const fs::path second = dir.path().string() + "/" + c.second_root;
        run.job.items = make_items(dir / "A", {"one.jpg"}, 0);
        auto more = make_items(second, {"two.jpg"}, 1);
        run.job.items.insert(run.job.items.end(), more.begin(), more.end());
        run.job.dest = Dest{DestMode::Folder, "", (dir / "out").string()};
        ASSERT_TRUE(run.go().has_value());
        // The level A appears only if the two roots were taken as different, so the place of
        // one.webp tells how they were counted.
        const fs::path base = c.multi_root ? dir / "out" / "A" : dir / "out";
        EXPECT_TRUE(fs::exists(base / "one.webp"));
    }
}

// The id of a process that has ended: a child that exits at once, waited for.
pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    // Waiting matters: until it is reaped, an exited child still holds its process id and would
    // look like a running process.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// A killed run leaves its temporary files behind; the next run that writes into the same
// folders removes them, but never one of a process that still runs.
TEST(RunBatch, RemovesTheTemporariesOfEndedRunsInTheFoldersItWritesInto) {
    // The first number in the name is the id of the process that made the file; it decides whether
    // the file may be removed.
    const std::string stale = ".mirvoimage-" + std::to_string(ended_pid()) + "-4.tmp";
    // Carries the id of this test process, which is running, so the file must survive in each
    // folder.
    const std::string live = ".mirvoimage-" + std::to_string(::getpid()) + "-999999999.tmp";
    struct Case {
        const char* name;
        Dest dest;
        std::vector<const char*> written;  // below the test folder
    };
    const Case cases[] = {
        {"folder", Dest{DestMode::Folder, "", ""}, {"out", "out/x"}},
        {"sub", Dest{DestMode::Sub, "Web", ""}, {"A/Web", "A/Web/x"}},
        {"overwrite",
         Dest{DestMode::Overwrite, "", ""},
         {"A", "A/x", "A/anh-goc-sao-luu", "A/anh-goc-sao-luu/x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeRun run;
        run.job.items = make_items(dir / "A", {"x/one.jpg", "two.jpg"});
        run.job.dest = c.dest;
        // The folder can only be filled in here, since each case gets its own test folder.
        if (c.dest.mode == DestMode::Folder)
            run.job.dest.folder = (dir / "out").string();
        std::vector<fs::path> folders;
        for (const char* rel : c.written)
            folders.push_back(dir / rel);
        // Clean-up is tied to the folders a run writes into, not to a search of the whole tree.
        folders.push_back(dir / "elsewhere");  // not written by this run: left as it is
        for (const auto& f : folders) {
            fs::create_directories(f);
            testkit::write_file(f / stale, Bytes{1});
            testkit::write_file(f / live, Bytes{2});
        }
        ASSERT_TRUE(run.go().has_value());
        for (const auto& r : run.rec.all())
            EXPECT_TRUE(r.ok) << r.err;
        for (const auto& f : folders) {
            SCOPED_TRACE(f.string());
            // The stale file is gone from each folder the run wrote into. In overwrite mode those
            // are the source folders and the matching backup folders.
            EXPECT_EQ(fs::exists(f / stale), f == dir / "elsewhere");
            EXPECT_TRUE(fs::exists(f / live));
        }
    }
}

TEST(RunBatch, DestinationEqualToTheSourceFolderNeverReplacesASource) {
    TempDir dir;
    FakeRun run;
    run.job.items = make_items(dir.path(), {"a.jpg", "b.jpg"});
    // Already takes the first free name b.jpg would get, and must not be replaced either.
    testkit::write_file(dir / "b-2.jpg", Bytes{'k', 'e', 'e', 'p'});
    run.job.dest = Dest{DestMode::Folder, "", dir.path().string()};
    // Keeping the format keeps the .jpg extension, so the wanted names are exactly those of the
    // sources. With WebP nothing would clash.
    run.job.opts.out.format = opts::OutFormat::Same;
    run.job.threads = 2;
    ASSERT_TRUE(run.go().has_value());
    EXPECT_EQ(testkit::read_file_bytes(dir / "a.jpg"), Bytes({'a', '.', 'j', 'p', 'g'}));
    EXPECT_EQ(testkit::read_file_bytes(dir / "b.jpg"), Bytes({'b', '.', 'j', 'p', 'g'}));
    EXPECT_EQ(testkit::read_file_bytes(dir / "b-2.jpg"), Bytes({'k', 'e', 'e', 'p'}));
    EXPECT_EQ(testkit::read_file_bytes(dir / "a-2.jpg"), Bytes({'E', 'N', 'C'}));
    // b.jpg is the source and b-2.jpg is taken, so the count goes on to b-3.jpg; for a.jpg the
    // first try, a-2.jpg, is free.
    EXPECT_EQ(testkit::read_file_bytes(dir / "b-3.jpg"), Bytes({'E', 'N', 'C'}));
}

}  // namespace
}  // namespace mirvo::batch

namespace mirvo::batch {
namespace {

TEST(RunBatch, WorkersRunAtLowPriority) {
    TempDir dir;
    FakeRun run;
    run.job.items = make_items(dir.path(), {"a.jpg", "b.jpg"});
    run.job.threads = 2;
    // Starts above 19, the highest nice value Linux has, so the first reading replaces it.
    std::atomic<int> lowest{100};
    // Copied before the seam is replaced; the wrapper needs the former function to pass the call
    // on to, or it would call itself.
    auto probe = run.seams.pipeline.probe;
    run.seams.pipeline.probe = [&, probe](const fs::path& p) {
        errno = 0;
        // On Linux a nice value belongs to a thread, so asking with the thread id reads that of
        // the worker running this probe.
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        int seen = lowest.load();
        // Keeps the minimum over all workers without a lock. When the exchange fails, `seen` is
        // refreshed with the current value, and the loop ends once this reading is no longer
        // lower.
        while (nice < seen && !lowest.compare_exchange_weak(seen, nice)) {
        }
        return probe(p);
    };
    const int caller = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    ASSERT_TRUE(run.go().has_value());
    // A higher nice value means a lower priority, so if the lowest reading is at least 10, the
    // others are too.
    EXPECT_GE(lowest.load(), 10);
    // The calling thread keeps its own priority.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), caller);
}

}  // namespace
}  // namespace mirvo::batch
