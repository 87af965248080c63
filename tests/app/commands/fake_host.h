#pragma once

// A stand-in for the desktop shell: records what the commands ask of it, runs posted main-thread
// work when a test pumps it, and answers dialogs with prepared paths.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/batch/image_list.h"
#include "app/commands/dispatcher.h"
#include "app/commands/source_cache.h"
#include "base/i18n.h"
#include "base/json.h"
#include "base/scratch.h"
#include "base/settings.h"

namespace mirvo::commands::test {

/// One event as the pages would get it.
struct Event {
    std::string name;
    Json payload;
};

class FakeFileDialogPlatform : public opts::FileDialogPlatform {
public:
    std::optional<std::string> open_answer;
    std::optional<std::string> save_answer;
    int opened = 0;
    std::optional<std::string> pick_open(const opts::FileFilter& /*filter*/) override {
        ++opened;
        return open_answer;
    }
    std::optional<std::string> pick_save(const opts::FileFilter& /*filter*/,
                                         std::string_view /*proposed*/) override {
        ++opened;
        return save_answer;
    }
};

class FakeHost : public Host {
public:
    // --- Host ---
    bool post_to_main(std::function<void()> fn) override {
        std::lock_guard lock(mu_);
        main_queue_.push_back(std::move(fn));
        cv_.notify_all();
        return true;
    }
    void emit(std::string_view event, std::string_view payload_json) override {
        std::lock_guard lock(mu_);
        events_.push_back({std::string(event), Json::parse(payload_json)});
        cv_.notify_all();
    }
    void rebuild_tray_menu() override { note("tray"); }
    void sync_autostart() override { note("autostart"); }
    void request_exit(int code) override { note("exit " + std::to_string(code)); }
    void window_action(std::string_view window, std::string_view action) override {
        note("window " + std::string(window) + " " + std::string(action));
    }
    void reveal_when_ready() override { note("reveal"); }
    std::vector<std::filesystem::path> pick(const PickDialog& dialog) override {
        std::lock_guard lock(mu_);
        picks_.push_back(dialog);
        cv_.notify_all();
        return pick_answer_;
    }
    opts::FileDialogPlatform& file_dialogs() override { return dialogs; }
    Result<void> reveal_file(const std::filesystem::path& file) override {
        note("reveal_file " + file.string());
        if (reveal_error_)
            return fail(*reveal_error_);
        return ok();
    }
    void open_folder(const std::filesystem::path& folder) override {
        note("open_folder " + folder.string());
    }

    // --- for tests ---
    FakeFileDialogPlatform dialogs;

    void set_pick_answer(std::vector<std::filesystem::path> paths) {
        std::lock_guard lock(mu_);
        pick_answer_ = std::move(paths);
    }
    void set_reveal_error(std::optional<Error> e) {
        std::lock_guard lock(mu_);
        reveal_error_ = std::move(e);
    }

    /// Runs posted main-thread work until `done` holds; false after `timeout`.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(mu_);
        for (;;) {
            while (!main_queue_.empty()) {
                auto fn = std::move(main_queue_.front());
                main_queue_.pop_front();
                lock.unlock();
                fn();
                lock.lock();
            }
            lock.unlock();
            const bool finished = done();
            lock.lock();
            if (finished)
                return true;
            if (cv_.wait_until(lock, until, [this] { return !main_queue_.empty(); }))
                continue;
            lock.unlock();
            const bool last = done();
            lock.lock();
            return last;
        }
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<Event> events_named(std::string_view name) const {
        std::lock_guard lock(mu_);
        std::vector<Event> out;
        for (const auto& e : events_) {
            if (e.name == name)
                out.push_back(e);
        }
        return out;
    }
    void clear_events() {
        std::lock_guard lock(mu_);
        events_.clear();
    }
    /// What the commands asked of the shell besides events, in order.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    std::vector<PickDialog> picks() const {
        std::lock_guard lock(mu_);
        return picks_;
    }

private:
    void note(std::string what) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::move(what));
        cv_.notify_all();
    }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> main_queue_;
    std::vector<Event> events_;
    std::vector<std::string> calls_;
    std::vector<PickDialog> picks_;
    std::vector<std::filesystem::path> pick_answer_;
    std::optional<Error> reveal_error_;
};

/// A dispatcher over a fake host, with a way to make a call and wait for its one reply.
class Bench {
public:
    explicit Bench(std::vector<std::string> process_args = {"mirvo-image"})
        : dispatcher_(host, AppFacts{.args = std::move(process_args)}, pool_) {}

    FakeHost host;

    /// Invokes a command from the main window's page and pumps until it has answered. An
    /// unknown name answers as the bridge would; a call answered twice fails the test.
    Reply call(std::string name, Json args = Json::object(), std::string window = "main") {
        auto state = std::make_shared<std::pair<int, Reply>>(0, Reply{});
        Call c{name, std::move(args), false, std::move(window), [state](Reply r) {
                   ++state->first;
                   state->second = std::move(r);
               }};
        if (!dispatcher_.invoke(std::move(c)))
            return Reply::reject(Dispatcher::not_found_text(name));
        const bool answered = host.pump_until([&] { return state->first > 0; });
        EXPECT_TRUE(answered) << name << " never answered";
        // Anything posted after the answer would be a second answer.
        host.pump_until([] { return false; }, std::chrono::milliseconds(0));
        EXPECT_EQ(state->first, 1) << name << " answered " << state->first << " times";
        return state->second;
    }

    /// Starts a call without waiting; the reply lands in the returned cell once pumped.
    std::shared_ptr<std::optional<Reply>> start(std::string name, Json args = Json::object()) {
        auto cell = std::make_shared<std::optional<Reply>>();
        Call c{name, std::move(args), false, "main", [cell](Reply r) { *cell = std::move(r); }};
        if (!dispatcher_.invoke(std::move(c)))
            *cell = Reply::reject(Dispatcher::not_found_text(name));
        return cell;
    }

    Dispatcher& dispatcher() { return dispatcher_; }

private:
    // Declared last so that it is destroyed first: it waits for the tasks that use the others.
    Dispatcher dispatcher_;
    TaskPool pool_{std::chrono::milliseconds(200)};
};

/// The reply as one text: the JSON text when resolved, "bytes:N" for raw bytes, "!" and the
/// error text when rejected.
inline std::string text_of(const Reply& r) {
    if (!r.ok)
        return "!" + r.error;
    if (r.answer.kind == Answer::Kind::Bytes)
        return "bytes:" + std::to_string(r.answer.bytes.size());
    return r.answer.json;
}

/// The resolved JSON value of a reply (null when rejected or bytes).
inline Json json_of(const Reply& r) {
    if (!r.ok || r.answer.kind != Answer::Kind::Json)
        return nullptr;
    return Json::parse(r.answer.json);
}

/// A fresh world per test: a data folder of its own (the cell and APP_DATA_DIR), the default
/// settings in Vietnamese, an empty image list and source cache.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        reset();
        ::unsetenv("APP_DATA_DIR");
    }

    testkit::ScratchDataFolder data_;

private:
    void reset() {
        ::setenv("APP_DATA_DIR", data_.path().c_str(), 1);
        reset_settings_store_for_testing();
        set_lang("vi");
        batch::image_list().reset_for_testing();
        source_cache().clear();
    }
};

}  // namespace mirvo::commands::test
