/*
 * Drives commands from name lookup to reply, and the thread pool that carries the slower ones. The
 * dispatcher looks up the name, checks the arguments and runs the body; a pooled command's reply
 * comes back through the host's main-thread queue, so tests pump the fake host before they read
 * it. Hosts with replaced file dialogs make a body throw or hold it at a chosen point. The last
 * tests use the pool without a host and watch it through promises, atomics and polling loops with
 * an upper bound.
 */
#include "app/commands/dispatcher.h"

#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/opts/opts_json.h"
#include "app/opts/presets.h"
#include "base/data_dir.h"
#include "base/i18n.h"
#include "base/scratch.h"
#include "base/settings.h"
#include "fake_host.h"

namespace mirvo::commands {
namespace {

using test::Bench;
using test::json_of;
using test::text_of;

using Commands = test::CommandsTest;

// The `runs` check works both ways: a command that moves to the main thread, or away from it,
// fails until the set below is changed too.
TEST(CommandTable, TwentyFiveNamesElevenOnTheMainThread) {
    const std::set<std::string> main_thread = {
        "core_info",     "ui_ready", "settings_get", "settings_set", "i18n_get", "win_action",
        "open_data_dir", "quit_app", "img_remove",   "img_clear",    "img_stop"};
    std::set<std::string> names;
    for (const auto& c : command_table()) {
        names.insert(std::string(c.name));
        EXPECT_EQ(c.runs == Runs::Main, main_thread.count(std::string(c.name)) == 1) << c.name;
        // Compares addresses, so the loop must bind by reference. It also catches a repeated name,
        // since one of the two entries would not be the one found.
        EXPECT_EQ(find_command(c.name), &c);
    }
    EXPECT_EQ(names.size(), 25u);
    // Lookup is exact: a change of case, added whitespace, a missing or extra tail and the empty
    // name all find nothing.
    for (const char* near : {"Img_run", "img_run ", " img_run", "img_preset", "IMG_STOP", "",
                             "img_run\n", "img_presets_"}) {
        EXPECT_EQ(find_command(near), nullptr) << '"' << near << '"';
    }
}

TEST_F(Commands, UnknownNamesAreLeftToTheBridge) {
    Bench bench;
    for (const char* name : {"Img_run", "img_run ", "img_preset"}) {
        bool answered = false;
        Call call{name, Json::object(), false, "main", [&](Reply) { answered = true; }};
        // For an unknown name invoke returns false and leaves the callback uncalled, so the caller
        // has to answer, with not_found_text. The name goes into that text unchanged: "img_run "
        // gives two spaces before "not found".
        EXPECT_FALSE(bench.dispatcher().invoke(std::move(call)));
        EXPECT_FALSE(answered);
        EXPECT_EQ(Dispatcher::not_found_text(name), std::string("Command ") + name + " not found");
    }
}

TEST_F(Commands, ArgumentErrorsComeBeforeTheBody) {
    Bench bench;
    const Json woo = opts::opts_to_json(opts::default_opts());
    struct Case {
        const char* name;
        Json args;
        std::string want;
    };
    // Arguments are checked in order and the first error is reported: img_preset_save with a
    // numeric name also lacks opts, yet the answer is about the name. An explicit null counts as a
    // wrong type for a required string such as `id`, while an optional one such as `path` names
    // null among the types it accepts.
    const Case cases[] = {
        {"settings_set", Json::object(), "!command settings_set missing required key patch"},
        {"i18n_get", Json{{"lang", 5}},
         "!invalid args `lang` for command `i18n_get`: found an integer 5, wanted a string or "
         "null"},
        {"win_action", Json::object(), "!command win_action missing required key action"},
        {"win_action", Json{{"action", 1}},
         "!invalid args `action` for command `win_action`: found an integer 1, wanted a string"},
        {"img_preset_save", Json{{"name", 1}},
         "!invalid args `name` for command `img_preset_save`: "
         "found an integer 1, wanted a string"},
        {"img_preset_save", Json{{"name", "x"}},
         "!command img_preset_save missing required key opts"},
        {"img_preset_remove", Json{{"id", nullptr}},
         "!invalid args `id` for command `img_preset_remove`: found null, wanted a string"},
        {"img_preset_export", Json{{"id", "woo"}, {"path", 3}},
         "!invalid args `path` for command `img_preset_export`: found an integer 3, wanted a "
         "string or null"},
        {"img_preset_import", Json{{"path", false}},
         "!invalid args `path` for command `img_preset_import`: found a boolean false, wanted a "
         "string or null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(bench.call(c.name, c.args)), c.want) << c.name << " " << c.args;
    // Nothing above reached a body.
    EXPECT_TRUE(bench.host.events().empty());
    // A preset body that ran could have written this file, so its absence backs up the empty event
    // list.
    EXPECT_FALSE(std::filesystem::exists(data_ / "presets.json"));
}

TEST_F(Commands, BodiesThatThrowAnswerBroken) {
    Bench bench;
    // The exception starts inside a pool task. If it escaped the thread's function, the whole
    // process would terminate, so it has to be turned into a reply on the way out.
    struct Exploding : opts::FileDialogPlatform {
        std::optional<std::string> pick_open(const opts::FileFilter&) override {
            throw std::runtime_error("boom");
        }
        std::optional<std::string> pick_save(const opts::FileFilter&, std::string_view) override {
            throw std::runtime_error("boom");
        }
    };
    struct ExplodingHost : test::FakeHost {
        Exploding boom;
        opts::FileDialogPlatform& file_dialogs() override { return boom; }
    };
    ExplodingHost host;
    TaskPool pool(std::chrono::milliseconds(100));
    Dispatcher d(host, AppFacts{}, pool);
    std::optional<Reply> reply;
    // Without a `path` argument the import asks the host's open dialog, which is what throws here.
    ASSERT_TRUE(d.invoke(Call{"img_preset_import", Json::object(), false, "main",
                              [&](Reply r) { reply = std::move(r); }}));
    ASSERT_TRUE(host.pump_until([&] { return reply.has_value(); }));
    EXPECT_EQ(text_of(*reply), "!img.err.broken");
}

TEST_F(Commands, ATaskWithoutAThreadAnswersAnError) {
    test::FakeHost host;
    // The second argument is asked whether to refuse a new thread; always true means that no task
    // can start. invoke still returns true, because the name was known, and the failure arrives
    // through the reply.
    TaskPool refusing(std::chrono::milliseconds(100), [] { return true; });
    Dispatcher d(host, AppFacts{}, refusing);
    std::optional<Reply> reply;
    ASSERT_TRUE(d.invoke(Call{"img_presets", Json::object(), false, "main",
                              [&](Reply r) { reply = std::move(r); }}));
    ASSERT_TRUE(host.pump_until([&] { return reply.has_value(); }));
    EXPECT_EQ(text_of(*reply), "!img.err.io|the system refused a thread for the command");
}

// A call whose task is still queued when the pool ends answers its own reply, and one whose
// task the pool loses answers "img.err.broken": the page is never left waiting.
TEST_F(Commands, QueuedCallsAnswerWhenThePoolEndsOrLosesThem) {
    test::FakeHost host;
    // Held in an optional so that the pool can be ended in mid-test while the host and the
    // dispatcher live on. The idle time of 30 seconds keeps its one thread from retiring between
    // the steps.
    std::optional<TaskPool> pool;
    pool.emplace(std::chrono::seconds(30));
    Dispatcher d(host, AppFacts{}, *pool);
    struct Answered {
        // Counts replies, so that a call answered twice fails as well as one never answered.
        int times = 0;
        std::string text;
    };
    const auto invoke = [&](Answered& a) {
        return d.invoke(Call{"img_presets", Json::object(), false, "main", [&a](Reply r) {
                                 ++a.times;
                                 a.text = text_of(r);
                             }});
    };
    // The condition is never met and the timeout is zero, so this handles what has been posted
    // without waiting for more.
    const auto pump = [&] { host.pump_until([] { return false; }, std::chrono::milliseconds(0)); };

    Answered first;
    ASSERT_TRUE(invoke(first));
    ASSERT_TRUE(host.pump_until([&] { return first.times > 0; }));
    ASSERT_TRUE(first.text.starts_with("[")) << first.text;
    // The reply can arrive before its thread is back to idle, and a call made in that gap would
    // start a second thread instead of queuing.
    for (int i = 0; i < 20000 && pool->idle_threads() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(pool->idle_threads(), 1u);

    // Both calls below wait in the queue for the one idle thread.
    pool->hold_queue_for_testing(true);
    Answered lost;
    ASSERT_TRUE(invoke(lost));
    // The dropped task never runs its body; the reply comes from the loss itself.
    EXPECT_EQ(pool->drop_queued_for_testing(), 1u);
    pump();
    EXPECT_EQ(lost.times, 1);
    EXPECT_EQ(lost.text, "!img.err.broken");

    Answered queued;
    ASSERT_TRUE(invoke(queued));
    // Still one thread: the call was queued for the idle one. Ending the pool then runs the task
    // rather than discarding it, so the text equals the first call's answer.
    EXPECT_EQ(pool->threads(), 1u);
    pool.reset();
    pump();
    EXPECT_EQ(queued.times, 1);
    EXPECT_EQ(queued.text, first.text);
    EXPECT_EQ(first.times, 1);
}

TEST_F(Commands, SlowTasksAnswerInTheirOwnOrder) {
    // The first import waits in its dialog until the second one has answered.
    struct Gate : opts::FileDialogPlatform {
        std::promise<void> open;
        // Must stay below `open`: members are initialised in declaration order, and this one takes
        // its future from that promise.
        std::shared_future<void> opened = open.get_future().share();
        std::optional<std::string> pick_open(const opts::FileFilter&) override {
            opened.wait();
            return std::nullopt;
        }
        std::optional<std::string> pick_save(const opts::FileFilter&, std::string_view) override {
            return std::nullopt;
        }
    };
    struct GateHost : test::FakeHost {
        Gate gate;
        opts::FileDialogPlatform& file_dialogs() override { return gate; }
    };
    GateHost host;
    TaskPool pool(std::chrono::milliseconds(100));
    Dispatcher d(host, AppFacts{}, pool);
    std::vector<std::string> order;
    ASSERT_TRUE(d.invoke(Call{"img_preset_import", Json::object(), false, "main",
                              [&](Reply r) { order.push_back("import " + text_of(r)); }}));
    ASSERT_TRUE(d.invoke(Call{"img_preset_export", Json{{"id", "woo"}}, false, "main",
                              [&](Reply r) { order.push_back("export " + text_of(r)); }}));
    // The import still blocks its thread here, so the one reply has to be the export's. If both
    // shared a thread, this wait would run out.
    ASSERT_TRUE(host.pump_until([&] { return order.size() == 1; }));
    host.gate.open.set_value();
    ASSERT_TRUE(host.pump_until([&] { return order.size() == 2; }));
    // A cancelled open dialog answers null and a cancelled save dialog false.
    EXPECT_EQ(order, (std::vector<std::string>{"export false", "import null"}));
}

TEST(TaskPoolTest, ReusesIdleThreadsAndRetiresLoweredOnes) {
    TaskPool pool(std::chrono::seconds(5));
    std::atomic<int> ran{0};
    // Polls for about two seconds at least before failing, then demands the exact count, so a task
    // that ran twice is noticed too.
    auto wait_for = [&](int n) {
        for (int i = 0; i < 2000 && ran.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(ran.load(), n);
    };
    ASSERT_TRUE(pool.submit([&] { ++ran; }));
    wait_for(1);
    // The idle thread takes the next task instead of a new one being started.
    ASSERT_TRUE(pool.submit([&] { ++ran; }));
    wait_for(2);
    EXPECT_EQ(pool.threads(), 1u);
    // A task that retires its thread leaves the pool without threads once it is done.
    ASSERT_TRUE(pool.submit([&] {
        TaskPool::retire_current_thread();
        ++ran;
    }));
    wait_for(3);
    // The count rises inside the task, while its thread still belongs to the pool, so the thread's
    // end needs a wait of its own.
    for (int i = 0; i < 2000 && pool.threads() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(pool.threads(), 0u);
    // Blocked tasks never hold up a new one: each gets a thread of its own.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pool.submit([&, released] {
            released.wait();
            ++ran;
        }));
    // Three tasks have run so far and four are blocked, so reaching 4 proves that this one got
    // past them; the release then brings the count to 8.
    ASSERT_TRUE(pool.submit([&] { ++ran; }));
    wait_for(4);
    release.set_value();
    wait_for(8);
}

TEST(TaskPoolTest, IdleThreadsEndAndTheDestructorWaitsForTasks) {
    std::atomic<bool> finished{false};
    {
        TaskPool pool(std::chrono::milliseconds(20));
        ASSERT_TRUE(pool.submit([] {}));
        for (int i = 0; i < 2000 && pool.threads() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(pool.threads(), 0u);
        // The task takes 50 ms and the pool goes out of scope right after the submit, so
        // `finished` is true below only if the destructor waited.
        ASSERT_TRUE(pool.submit([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        }));
    }
    EXPECT_TRUE(finished.load());
}

// A thread whose idle time ends while a task is queued for it hands the task to a new thread,
// or runs it itself when none can be started; the destructor waits for it either way.
TEST(TaskPoolTest, ATaskQueuedForAThreadThatGivesUpRunsAndIsWaitedFor) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "no new thread" : "a new thread");
        // Atomic because a pool thread may ask for it while the test changes it.
        std::atomic<bool> refuse{false};
        std::atomic<int> ran{0};
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // Declared after all that the task and the predicate refer to, so on an early return the
        // pool is destroyed first.
        std::optional<TaskPool> pool;
        pool.emplace(std::chrono::milliseconds(30), [&] { return refuse.load(); });
        ASSERT_TRUE(pool->submit([] {}));
        for (int i = 0; i < 20000 && pool->idle_threads() != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(pool->idle_threads(), 1u);

        // The held queue keeps the idle thread from taking the task, so its 30 ms run out with the
        // task still waiting. `refuse` is set only now because the first submit needed a thread.
        pool->hold_queue_for_testing(true);
        refuse = refused;
        ASSERT_TRUE(pool->submit([&, released] {
            ++ran;
            entered.set_value();
            released.wait();
        }));
        ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)),
                  std::future_status::ready);
        // The pool is destroyed on another thread so that this one can see the destructor block,
        // and can then release the task it waits for. Waiting on `destroyed` before the release
        // would never end.
        auto destroyed = std::async(std::launch::async, [&] { pool.reset(); });
        EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
            << "the pool ended while its task ran";
        release.set_value();
        destroyed.get();
        EXPECT_EQ(ran.load(), 1);
    }
}

}  // namespace
}  // namespace mirvo::commands
