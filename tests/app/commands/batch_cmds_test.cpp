// The batch commands and the job thread through the dispatcher, on stand-in images.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_fixture.h"

namespace mirvo::commands::test {
namespace {

// Adds to the list fixture what the batch tests share: putting files in the list by name, reading
// the log and swapping the seams of the batch code.
class BatchCmds : public ListTest {
protected:
    // Adds files named by `names` (content = name, so the stand-in images see the word).
    void add_named(const std::vector<std::string>& names) {
        std::vector<fs::path> paths;
        for (const auto& n : names) {
            // The content is the name up to its first dot, so "bad.jpg" holds the word "bad". A
            // name without a dot would be used whole.
            const auto dot = n.find('.');
            paths.push_back(put("in/" + n, n.substr(0, dot)));
        }
        // A failed ASSERT leaves this helper but not the test that called it, so the test would go
        // on with a shorter list.
        ASSERT_EQ(add(paths)["items"].size(), names.size());
    }
    std::string log_text() const { return testkit::slurp(data_.log_file()); }
    void use_seams(const std::function<void(BatchSeams&)>& change) {
        // Starts from the word seams at each call, so changes do not add up; an empty change
        // brings the plain word seams back.
        BatchSeams s = word_seams();
        change(s);
        set_batch_seams_for_testing(std::move(s));
    }
};

// Whether the log holds `head`, then a whole number (the milliseconds), then `tail`.
bool has_line(const std::string& log, const std::string& head, const std::string& tail) {
    // Looks at each place where the head occurs, since an earlier line may begin the same way and
    // end differently.
    for (auto at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        auto i = at + head.size();
        const auto digits = i;
        while (i < log.size() && log[i] >= '0' && log[i] <= '9')
            ++i;
        // At least one digit is required. The position can be at most the log's length, which
        // compare() accepts, so a log that ends in the digits is a plain mismatch.
        if (i > digits && log.compare(i, tail.size(), tail) == 0)
            return true;
    }
    return false;
}

// A failed image reports zero for all its measures and an empty output path, even for its input
// size, although the file has content.
Json zero_failed_item(std::uint32_t id, const char* err) {
    return Json{{"id", id},      {"ok", false}, {"err", err}, {"out", ""},   {"inBytes", 0},
                {"outBytes", 0}, {"w", 0},      {"h", 0},     {"quality", 0}};
}

TEST_F(BatchCmds, ARunSendsItsResultsInGroupsThenOneSummary) {
    add_named({"a.jpg", "bad.jpg", "c.jpg"});
    // The reply is the number of images taken on, not of results; those arrive as events.
    ASSERT_EQ(text_of(bench_.call("img_run", run_args())), "3");
    const Json done = wait_done();

    Json items = Json::array();
    // Counts the results over all events so far. The sums are running totals that already include
    // the event's own items, so done plus failed must equal this count each time.
    std::uint64_t seen = 0;
    for (const auto& e : bench_.host.events_named(kEventProgress)) {
        ASSERT_FALSE(e.payload["items"].empty());
        for (const auto& it : e.payload["items"])
            items.push_back(it);
        seen += e.payload["items"].size();
        const Json& sum = e.payload["sum"];
        EXPECT_EQ(sum["done"].get<std::uint64_t>() + sum["failed"].get<std::uint64_t>(), seen);
        EXPECT_EQ(sum["stopped"], false);
        // The total is the size of the run from the first event on, so it does not grow with the
        // results.
        EXPECT_EQ(sum["total"], 3);
    }
    ASSERT_EQ(items.size(), 3u);
    // Ids start at 1 in the order of adding, so the bad image is number 2.
    EXPECT_EQ(items[1], zero_failed_item(2, "img.err.unsupported"));
    const fs::path out_a = dir_ / "in/anh-da-xu-ly/a.webp";
    EXPECT_EQ(items[0]["out"], out_a.native());
    EXPECT_EQ(items[0]["ok"], true);
    EXPECT_EQ(items[0]["w"], 8);
    EXPECT_EQ(items[0]["quality"], 80);

    // The closing event comes after the last progress event, so whoever sees it has already been
    // told every result.
    EXPECT_EQ(bench_.host.events().back().name, kEventDone);
    EXPECT_EQ(done["ok"], true);
    const Json& sum = done["sum"];
    EXPECT_EQ(sum["done"], 2);
    // The failed image is counted here, but its three bytes are not part of the input total below.
    EXPECT_EQ(sum["failed"], 1);
    EXPECT_EQ(sum["inBytes"], 2);  // "a" and "c"
    EXPECT_EQ(sum["outBytes"], 6);
    EXPECT_EQ(sum["stopped"], false);
    EXPECT_TRUE(has_line(log_text(), "[INFO] chay xong: 2/3 anh, 1 loi, 2 -> 6 byte, ",
                         " ms, dung=false\n"))
        << log_text();

    // Only the successes are recorded as outputs.
    auto outputs = batch::image_list().with([](auto& l) { return l.output_paths; });
    // The map goes by image id; the gap at 2 is the image that failed.
    EXPECT_EQ(outputs, (std::map<std::uint32_t, fs::path>{{1, out_a},
                                                          {3, dir_ / "in/anh-da-xu-ly/c.webp"}}));
    EXPECT_TRUE(fs::exists(out_a));
}

// What a page loaded again during a run asks for: the list, and the run as its events told it
// so far, until the end.
TEST_F(BatchCmds, StateGivesTheListAndTheRunAsItsEventsToldIt) {
    EXPECT_EQ(text_of(bench_.call("img_clear")), "null");  // no run of an earlier test
    add_named({"a.jpg", "bad.jpg", "hang.jpg"});  // one worker: the last one holds the run
    const Json idle = json_of(bench_.call("img_state"));
    ASSERT_EQ(idle["items"].size(), 3u) << idle;
    // The size is that of the word "hang", which is the file's content.
    EXPECT_EQ(idle["items"][2], (Json{{"id", 3}, {"name", "hang.jpg"}, {"rel", "hang.jpg"},
                                      {"path", (dir_ / "in/hang.jpg").native()}, {"size", 4}}));
    EXPECT_TRUE(idle["run"].is_null());

    ASSERT_EQ(text_of(bench_.call("img_run", run_args())), "3");
    // Two results told, the third image held in its edit step.
    auto told = [&] {
        // Gathers the results anew from the recorded events at each call, so it grows with the
        // run.
        Json items = Json::array();
        Json sum;
        for (const auto& e : bench_.host.events_named(kEventProgress)) {
            for (const auto& it : e.payload["items"])
                items.push_back(it);
            // Each event overwrites the last one, which leaves the newest running totals.
            sum = e.payload["sum"];
        }
        return std::pair{items, sum};
    };
    // Both conditions are needed. With two results told and the third image held, no further event
    // can arrive between asking for the state and comparing it with told().
    ASSERT_TRUE(wait_for([&] { return told().first.size() == 2 && hang_entered() == 1; }));
    const Json running = json_of(bench_.call("img_state"));
    EXPECT_EQ(running["items"], idle["items"]);
    const Json& run = running["run"];
    EXPECT_EQ(run["running"], true);
    EXPECT_EQ(run["total"], 3);
    EXPECT_EQ(run["overwrite"], false);
    // The state holds the results in the order and form of the events, so a reloaded page can go
    // on from there.
    EXPECT_EQ(run["items"], told().first);
    EXPECT_EQ(run["sum"], told().second);
    EXPECT_TRUE(run["done"].is_null());

    // Lets the third image go; until then the run cannot end.
    hang_released() = true;
    const Json done = wait_done();
    const Json ended = json_of(bench_.call("img_state"))["run"];
    EXPECT_EQ(ended["running"], false);
    EXPECT_EQ(ended["items"].size(), 3u);
    EXPECT_EQ(ended["items"], told().first);
    // The payload of the closing event is kept whole, and its sum also replaces the running one.
    EXPECT_EQ(ended["done"], done);
    EXPECT_EQ(ended["sum"], done["sum"]);

    // A run that could not start leaves no record; clearing the list forgets the last run.
    use_seams([](BatchSeams& s) { s.refuse_job_thread = [] { return true; }; });
    EXPECT_EQ(text_of(bench_.call("img_run", run_args())), "!img.err.broken");
    // The finished run before it is gone too: a start that fails does not leave the older record
    // in place.
    EXPECT_TRUE(json_of(bench_.call("img_state"))["run"].is_null());
    EXPECT_EQ(text_of(bench_.call("img_clear")), "null");
    EXPECT_EQ(json_of(bench_.call("img_state")), (Json{{"items", Json::array()}, {"run", nullptr}}));
}

// Checks that results are bundled: two events at least, so they do not all wait for the end, and
// fewer than 24, so some event carries more than one image.
TEST_F(BatchCmds, ManyQuickResultsShareEvents) {
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i)
        names.push_back("slow" + std::to_string(100 + i) + ".jpg");
    // The files are written here and not through add_named(), which would give them contents like
    // "slow100" in place of the plain word "slow".
    std::vector<fs::path> paths;
    for (const auto& n : names)
        paths.push_back(put("in/" + n, "slow"));
    ASSERT_EQ(add(paths)["items"].size(), names.size());
    ASSERT_EQ(text_of(bench_.call("img_run", run_args())), "24");
    EXPECT_EQ(wait_done()["sum"]["done"], 24);
    const auto groups = bench_.host.events_named(kEventProgress).size();
    EXPECT_GE(groups, 2u);
    EXPECT_LT(groups, 24u);
}

TEST_F(BatchCmds, AnImageThatFailsLaterKeepsItsEarlierOutput) {
    add_named({"a.jpg"});
    ASSERT_EQ(text_of(bench_.call("img_run", run_args())), "1");
    ASSERT_EQ(wait_done()["sum"]["done"], 1);
    // The lone image has id 1; at() would throw if the first run had recorded no output for it.
    const fs::path first = batch::image_list().with([](auto& l) { return l.output_paths.at(1); });
    // The source disappears but its entry stays in the list, so the next run still accepts one
    // image and then fails on it.
    fs::remove(dir_ / "in/a.jpg");
    // Without this the next wait could be met by the closing event of the first run.
    bench_.host.clear_events();
    // Accepted right after "img-done": the slot is already empty.
    ASSERT_EQ(text_of(bench_.call("img_run", run_args())), "1");
    ASSERT_EQ(wait_done()["sum"]["failed"], 1);
    // A failure neither removes nor replaces the recorded path.
    EXPECT_EQ(batch::image_list().with([](auto& l) { return l.output_paths.at(1); }), first);
}

TEST_F(BatchCmds, RefusedOptionsEndTheStartedRunWithoutProgress) {
    add_named({"a.jpg", "b.jpg"});
    opts::Opts o = opts::default_opts();
    o.crop.on = true;
    o.crop.w = 1;
    o.crop.h = 1000;
    // The options are well formed, so the run is accepted with its count of 2. They are refused
    // after the start, which is why the error travels in the closing event and not in the reply.
    ASSERT_EQ(text_of(bench_.call("img_run", run_args(o))), "2");
    // The whole payload is compared: a run refused like this carries no sum.
    EXPECT_EQ(wait_done(), (Json{{"ok", false}, {"err", "img.err.field|crop"}}));
    EXPECT_TRUE(bench_.host.events_named(kEventProgress).empty());
    EXPECT_NE(log_text().find("[LOI] khong chay duoc: img.err.field|crop\n"), std::string::npos);
}

TEST_F(BatchCmds, AStoppedRunSaysSo) {
    // The "block" image holds the run until a stop is asked for, so the stop cannot come too late.
    add_named({"block.jpg", "b.jpg", "c.jpg"});
    ASSERT_EQ(text_of(bench_.call("img_run", run_args())), "3");
    ASSERT_TRUE(is_batch_running());
    EXPECT_EQ(text_of(bench_.call("img_stop")), "null");
    // A second stop while the first is still being carried out is harmless.
    EXPECT_EQ(text_of(bench_.call("img_stop")), "null");
    const Json done = wait_done();
    // Being stopped is not a failure of the run: ok stays true and the sum tells of the stop.
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["sum"]["stopped"], true);
    EXPECT_EQ(done["sum"]["total"], 3);
    // Images that were not finished count neither as done nor as failed, hence 0/3 with 0 errors.
    EXPECT_TRUE(
        has_line(log_text(), "chay xong: 0/3 anh, 0 loi, 0 -> 0 byte, ", " ms, dung=true\n"))
        << log_text();
    // Without a batch, stopping changes nothing and the next run starts with a clear flag.
    EXPECT_EQ(text_of(bench_.call("img_stop")), "null");
    // The entry stays in the list, so the run still takes 3 images, but without its file this one
    // can no longer hold it.
    fs::remove(dir_ / "in/block.jpg");
    bench_.host.clear_events();
    ASSERT_EQ(text_of(bench_.call("img_run", run_args())), "3");
    EXPECT_EQ(wait_done()["sum"]["stopped"], false);
}

TEST_F(BatchCmds, AnEmptyListIsToldBeforeABusySlot) {
    add_named({"block.jpg"});
    ASSERT_EQ(text_of(bench_.call("img_run", run_args())), "1");
    // Empties the list while the batch is running and keeps the entries to put them back.
    const auto items = batch::image_list().with([](auto& l) { return std::exchange(l.items, {}); });
    EXPECT_EQ(text_of(bench_.call("img_run", run_args())), "!img.err.empty");
    batch::image_list().with([&](auto& l) { l.items = items; });
    // The list has entries again, so now the busy slot is what stands in the way.
    EXPECT_EQ(text_of(bench_.call("img_run", run_args())), "!img.err.busy");
    // The running batch was not touched: it still waits for its stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pause before this gives a batch that was stopped by mistake time to end and be noticed.
    EXPECT_TRUE(is_batch_running());
    EXPECT_TRUE(bench_.host.events_named(kEventDone).empty());
    // The blocked image needs this stop; without it the run would still be going when the test
    // ends.
    stop_batch();
    EXPECT_EQ(wait_done()["sum"]["stopped"], true);
}

// Takes the run through a finish, refused options, a worker that gets no thread, a stop and a job
// thread that never starts. After each the slot must be free, or the next row would be told that
// it is busy.
TEST_F(BatchCmds, TheSlotIsEmptiedOnEveryWayOut) {
    add_named({"a.jpg"});
    opts::Opts refused = opts::default_opts();
    refused.crop = {true, 1, 1000, 0.5, 0.5};
    struct Case {
        const char* what;
        std::function<void(BatchSeams&)> seams;
        opts::Opts opts;
        bool stop;
        std::string reply;
        Json done;  // null: no "img-done"
    };
    const Json ok_done = {{"done", 1}, {"failed", 0}, {"total", 1}, {"stopped", false}};
    // The two broken rows differ in where the error shows. Without a worker thread the run has
    // already replied "1", so the error comes in the closing event; without a job thread there is
    // no run to send one, so it comes in the reply.
    const Case cases[] = {
        {"finished", [](BatchSeams&) {}, opts::default_opts(), false, "1", Json{{"ok", true}}},
        {"refused", [](BatchSeams&) {}, refused, false, "1",
         Json{{"ok", false}, {"err", "img.err.field|crop"}}},
        {"broken: a worker without a thread",
         [](BatchSeams& s) { s.run.refuse_thread = [](unsigned) { return true; }; },
         opts::default_opts(), false, "1", Json{{"ok", false}, {"err", "img.err.broken"}}},
        {"stopped", [](BatchSeams&) {}, opts::default_opts(), true, "1", Json{{"ok", true}}},
        {"no job thread", [](BatchSeams& s) { s.refuse_job_thread = [] { return true; }; },
         opts::default_opts(), false, "!img.err.broken", nullptr},
    };
    for (const auto& c : cases) {
        use_seams(c.seams);
        bench_.host.clear_events();
        ASSERT_EQ(text_of(bench_.call("img_run", run_args(c.opts))), c.reply) << c.what;
        if (c.stop)
            stop_batch();
        if (c.done.is_null()) {
            // No closing event will come for this row, so the count of job threads is what can be
            // waited for.
            EXPECT_TRUE(wait_for([] { return live_job_threads() == 0; }));
            EXPECT_TRUE(bench_.host.events().empty()) << c.what;
        } else {
            const Json done = wait_done();
            // Compares just the members that the row names. In the stopped row the image may be
            // finished before the stop arrives, so its sum is not fixed.
            for (const auto& [k, v] : c.done.items())
                EXPECT_EQ(done[k], v) << c.what << " " << done;
        }
        // Checked straight after the closing event, so the slot has to be freed before that event
        // can be seen.
        EXPECT_FALSE(is_batch_running()) << c.what;
    }
    EXPECT_NE(log_text().find("[LOI] khong chay duoc: img.err.broken\n"), std::string::npos);
    // After all of them a run starts as usual.
    use_seams([](BatchSeams&) {});
    bench_.host.clear_events();
    ASSERT_EQ(text_of(bench_.call("img_run", run_args())), "1");
    EXPECT_EQ(wait_done()["ok"], true);
}

TEST_F(BatchCmds, AnOverwriteRunEmptiesThePreviewCache) {
    add_named({"a.jpg"});
    // An entry is put in by hand, which saves asking for a preview first; whether it is still
    // there is all that counts.
    source_cache().put(CachedSource{1, 0, nullptr});
    ASSERT_EQ(text_of(bench_.call("img_run", run_args())), "1");
    wait_done();
    EXPECT_TRUE(source_cache().get()) << "a run into a subfolder keeps the cached source";

    bench_.host.clear_events();
    const Json overwrite = {{"mode", {{"overwrite", nullptr}}}, {"sub", ""}, {"folder", ""}};
    ASSERT_EQ(text_of(bench_.call("img_run", run_args(opts::default_opts(), overwrite))), "1");
    wait_done();
    // An overwriting run replaces the very files that the cached source may have been read from,
    // so the entry must not survive it.
    EXPECT_FALSE(source_cache().get());
}

TEST_F(BatchCmds, RunArgumentsAreReadBeforeAnythingStarts) {
    add_named({"a.jpg"});
    const Json woo = opts::opts_to_json(opts::default_opts());
    const Json sub = {{"mode", "sub"}, {"sub", "x"}, {"folder", ""}};
    struct Case {
        Json args;
        std::string want;
    };
    // Every row has one thing wrong with it. A thread count of 0 is accepted, while -1 and even
    // 1.0 are refused.
    const Case cases[] = {
        {Json{{"dest", sub}, {"threads", 0}}, "!command img_run missing required key opts"},
        {Json{{"opts", woo}, {"dest", {{"mode", "sub"}, {"sub", "x"}}}, {"threads", 0}},
         "!invalid args `dest` for command `img_run`: missing field `folder`"},
        {Json{{"opts", woo},
              {"dest", {{"mode", "up"}, {"sub", "x"}, {"folder", ""}}},
              {"threads", 0}},
         "!invalid args `dest` for command `img_run`: unknown mode \"up\", wanted sub, folder or "
         "overwrite"},
        {Json{{"opts", woo}, {"dest", sub}, {"threads", -1}},
         "!invalid args `threads` for command `img_run`: found an integer -1, wanted a whole "
         "number of 0 or more"},
        {Json{{"opts", woo}, {"dest", sub}, {"threads", 1.0}},
         "!invalid args `threads` for command `img_run`: found a number with a fraction 1.0, "
         "wanted a whole number of 0 or more"},
        {Json{{"opts", woo}, {"dest", sub}}, "!command img_run missing required key threads"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(bench_.call("img_run", c.args)), c.want) << c.args;
    EXPECT_FALSE(is_batch_running());
    // Not even a closing event: a bad argument is answered in the reply, unlike options that are
    // refused once the run has started.
    EXPECT_TRUE(bench_.host.events().empty());
    // The page's own shape, with an array destination and extra keys, runs.
    ASSERT_EQ(
        text_of(bench_.call(
            "img_run",
            Json{{"opts", woo}, {"dest", Json{"sub", "x", ""}}, {"threads", 0}, {"extra", true}})),
        "1");
    EXPECT_EQ(wait_done()["ok"], true);
    // The second element of the array is the subfolder, so the output lies in "x" beside the
    // source.
    EXPECT_TRUE(fs::exists(dir_ / "in/x/a.webp"));
}

TEST_F(BatchCmds, QuitStopsWaitsAndEnds) {
    // Shared because the callback that writes to it is stored in the seams and may outlive this
    // test's body.
    auto ended = std::make_shared<std::vector<int>>();
    auto exits = [&] {
        std::size_t n = 0;
        for (const auto& c : bench_.host.calls())
            n += c == "exit 0";
        return n;
    };
    // `waits` bounds how long img_quit waits: long where the batch stops (a loaded machine may
    // take a while to wind it down), short where it never does.
    auto seams_waiting = [&](unsigned waits) {
        // The captures are copies, since end_process is kept and called long after this function
        // has returned.
        use_seams([ended, waits](BatchSeams& s) {
            s.quit_waits = waits;
            s.end_process = [ended](int code) { ended->push_back(code); };
        });
    };
    seams_waiting(2000);

    // No batch: the exit is asked for at once.
    EXPECT_EQ(text_of(bench_.call("img_quit")), "null");
    EXPECT_EQ(exits(), 1u);

    // A batch that stops when asked: it is waited for, then the exit is asked for.
    add_named({"block.jpg"});
    ASSERT_EQ(text_of(bench_.call("img_run", run_args())), "1");
    EXPECT_EQ(text_of(bench_.call("img_quit")), "null");
    // Already true when img_quit returns, which shows that it waited for the batch and did not
    // just ask it to stop.
    EXPECT_FALSE(is_batch_running());
    EXPECT_EQ(exits(), 2u);
    // The direct way out was not used, because the batch ended within its waits.
    EXPECT_TRUE(ended->empty());
    wait_done();

    // A batch that does not stop: after the last wait the process ends at once, without
    // going through the shell's exit.
    seams_waiting(5);
    // Takes "block.jpg" off the list, so that "hang.jpg" is the sole image and gets id 1 again.
    batch::image_list().reset_for_testing();
    add_named({"hang.jpg"});
    bench_.host.clear_events();
    ASSERT_EQ(text_of(bench_.call("img_run", run_args())), "1");
    // The image must be inside its held step before quitting. A stop that came earlier could end
    // the batch normally, and the last resort would not be reached.
    ASSERT_TRUE(wait_for([] { return hang_entered() > 0; }));
    EXPECT_EQ(text_of(bench_.call("img_quit")), "null");
    EXPECT_EQ(*ended, std::vector<int>{0});
    // Still the two exits from before: the host was not asked this time.
    EXPECT_EQ(exits(), 2u);
    EXPECT_TRUE(is_batch_running());
    // Releases the held image so that the job can wind down before the test ends. The stop that
    // img_quit asked for is still in force, so the run reports itself as stopped.
    hang_released() = true;
    EXPECT_EQ(wait_done()["sum"]["stopped"], true);
}

}  // namespace
}  // namespace mirvo::commands::test
