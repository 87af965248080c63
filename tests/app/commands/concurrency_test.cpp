// Many pages' worth of calls at once: settings updates, adds and removals while a batch runs
// and after it. Run under ThreadSanitizer by the tsan preset.
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "batch_fixture.h"

namespace mirvo::commands::test {
namespace {

// Answers each task on the thread that finished it, so that any thread may make calls.
class DirectHost : public FakeHost {
public:
    // Nothing pumps this host, so a reply left in a queue would keep `call` blocked for good;
    // running fn here delivers it before the post returns.
    bool post_to_main(std::function<void()> fn) override {
        fn();
        return true;
    }
};

// Calls go through this class's own dispatcher and host instead of bench_, so events land in
// direct_ and the inherited wait_done(), which reads bench_.host, does not see them.
class Concurrency : public ListTest {
protected:
    Reply call(std::string name, Json args) {
        // A promise cannot be copied; the shared pointer lets the callback be copied and keeps the
        // promise alive until the reply is set, on whichever thread that happens.
        auto answer = std::make_shared<std::promise<Reply>>();
        std::future<Reply> got = answer->get_future();
        Call c{std::move(name), std::move(args), false, "main",
               [answer](Reply r) { answer->set_value(std::move(r)); }};
        EXPECT_TRUE(dispatcher_.invoke(std::move(c)));
        return got.get();
    }
    Json add_paths(const std::vector<fs::path>& paths) {
        Json list = Json::array();
        for (const auto& p : paths)
            list.push_back(p.native());
        return json_of(call("img_add", Json{{"paths", list}}));
    }
    // Runs `body(thread index)` on eight threads at once.
    static void on_eight_threads(const std::function<void(int)>& body) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back(body, i);
        for (auto& t : threads)
            t.join();
    }

    // Declaration order matters: the dispatcher refers to the host and the pool, so it is
    // destroyed first, and the pool then waits for its tasks while the host still exists.
    DirectHost direct_;
    TaskPool pool_{std::chrono::milliseconds(200)};
    Dispatcher dispatcher_{direct_, AppFacts{}, pool_};
};

TEST_F(Concurrency, EightThreadsLoseNoUpdateWhileABatchRunsAndAfter) {
    constexpr int kRounds = 12;
    const fs::path blocker = put("run/block.jpg", "block");
    ASSERT_EQ(add_paths({blocker})["items"].size(), 1u);
    ASSERT_EQ(text_of(call("img_run", run_args())), "1");
    ASSERT_TRUE(is_batch_running());

    // While the batch runs: every settings patch lands, every list change is refused.
    for (int i = 0; i < 5; ++i)
        put("late/" + std::to_string(i) + ".jpg");
    // Each thread patches a key of its own, so a key missing or stale at the end would mean that
    // one update overwrote another.
    on_eight_threads([&](int t) {
        for (int n = 0; n < kRounds; ++n) {
            const std::string key = "k" + std::to_string(t);
            const Reply set = call("settings_set", Json{{"patch", {{"app", {{key, n}}}}}});
            EXPECT_TRUE(set.ok) << set.error;
            EXPECT_EQ(text_of(call("img_add", Json{{"paths", Json{(dir_ / "late").native()}}})),
                      "!img.err.busy");
            EXPECT_EQ(text_of(call("img_remove", Json{{"ids", Json{1}}})), "!img.err.busy");
        }
    });
    EXPECT_EQ(list_paths(), std::vector<std::string>{blocker.native()});
    EXPECT_EQ(direct_.events_named(kEventSettingsChanged).size(), 8u * kRounds);

    stop_batch();
    // The event alone does not show that the job thread has ended, so both are waited for before
    // the list changes again.
    ASSERT_TRUE(wait_for([&] { return !direct_.events_named(kEventDone).empty(); }));
    ASSERT_TRUE(wait_for([] { return live_job_threads() == 0; }));

    // After it: overlapping adds hand each file out once; removals and re-adds stay exact.
    for (int i = 0; i < 20; ++i)
        put("shared/" + std::to_string(i) + ".jpg");
    for (int t = 0; t < 8; ++t) {
        for (int i = 0; i < 5; ++i)
            put("own" + std::to_string(t) + "/" + std::to_string(i) + ".png");
    }
    std::mutex mu;
    std::vector<std::uint32_t> shared_ids;
    on_eight_threads([&](int t) {
        const fs::path own = dir_ / ("own" + std::to_string(t));
        // All eight threads add the same 20 files; a reply lists what that call itself added, so
        // the ids gathered from the replies total 20 however the files are split.
        const Json shared = add_paths({dir_ / "shared"});
        {
            std::lock_guard lock(mu);
            for (auto id : ids_of(shared))
                shared_ids.push_back(id);
        }
        for (int n = 0; n < 3; ++n) {
            const Json mine = add_paths({own});
            EXPECT_EQ(mine["items"].size(), 5u) << t;
            EXPECT_TRUE(call("img_remove", Json{{"ids", ids_of(mine)}}).ok);
            const std::string key = "k" + std::to_string(t);
            const Reply set =
                call("settings_set", Json{{"patch", {{"app", {{key, kRounds + n}}}}}});
            EXPECT_TRUE(set.ok) << set.error;
        }
        EXPECT_EQ(add_paths({own})["items"].size(), 5u);
    });
    EXPECT_EQ(shared_ids.size(), 20u);

    batch::image_list().with([](const batch::ImageListState& l) {
        EXPECT_EQ(l.items.size(), 1u + 20u + 8u * 5u);
        std::set<std::uint32_t> ids;
        std::set<fs::path> paths;
        for (const auto& item : l.items) {
            ids.insert(item.id);
            paths.insert(item.path);
        }
        EXPECT_EQ(ids.size(), l.items.size());
        // A key left behind by a removal, or missing after an add, would break this equality.
        EXPECT_EQ(paths, l.keys);
        // 181 ids: 1 for the blocker, 20 shared, and 8 threads adding 5 files 4 times each (160).
        // A file added again after removal takes a new id, while refused adds and duplicates use
        // none up.
        EXPECT_EQ(l.next_id, 1u + 20u + 8u * 5u * 4u);
    });

    const Json app = settings_snapshot().app;
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(app.value("k" + std::to_string(t), -1), kRounds + 2) << t;
    // The file is checked apart from the snapshot: an older copy saved last would lose updates on
    // disk even though memory holds 14 (12 + 2) for each key.
    auto stored = parse_json(testkit::slurp(data_.path() / "settings.json"), "x");
    ASSERT_TRUE(stored.has_value());
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ((*stored)["app"].value("k" + std::to_string(t), -1), kRounds + 2) << t;
}

}  // namespace
}  // namespace mirvo::commands::test
