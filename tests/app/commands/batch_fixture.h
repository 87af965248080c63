#pragma once

// What the image-list and batch command tests share: a fresh data folder, settings, image list,
// source cache and batch seams per test; a folder of files to add; the stand-in images of
// support/stand_in_pipeline.h, whose behaviour a word chooses.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/batch/image_list.h"
#include "app/commands/batch_cmds.h"
#include "app/commands/batch_job.h"
#include "app/commands/source_cache.h"
#include "app/opts/opts_json.h"
#include "app/opts/presets.h"
#include "base/i18n.h"
#include "base/msg_keys.h"
#include "base/scratch.h"
#include "base/settings.h"
#include "fake_host.h"
#include "support/fixtures.h"
#include "support/stand_in_pipeline.h"

namespace mirvo::commands::test {

namespace fs = std::filesystem;

using testkit::hang_entered;
using testkit::hang_released;
using testkit::wait_for;

/// Seams with the stand-in images and a quick give-up for img_quit.
inline BatchSeams word_seams() {
    BatchSeams s;
    s.run.pipeline = testkit::stand_in_pipeline();
    s.run.processors = 4;
    s.quit_waits = 5;
    s.quit_interval = std::chrono::milliseconds(10);
    s.end_process = [](int) { ADD_FAILURE() << "the process would have ended"; };
    return s;
}

class ListTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        hang_released() = false;
        hang_entered() = 0;
        set_batch_seams_for_testing(word_seams());
    }
    void TearDown() override {
        // No job thread may outlive the test's host.
        stop_batch();
        hang_released() = true;
        EXPECT_TRUE(wait_for([] { return live_job_threads() == 0; }));
        set_batch_seams_for_testing({});
        CommandsTest::TearDown();
    }

    /// Writes a file below the scratch folder (folders made as needed).
    fs::path put(const std::string& rel, std::string_view content = "x") {
        const fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        testkit::spit(p, content);
        return p;
    }

    /// img_add of these paths; the reply's JSON (null when rejected).
    Json add(const std::vector<fs::path>& paths) {
        Json list = Json::array();
        for (const auto& p : paths)
            list.push_back(p.native());
        return json_of(bench_.call("img_add", Json{{"paths", list}}));
    }

    static std::vector<std::uint32_t> ids_of(const Json& reply) {
        std::vector<std::uint32_t> ids;
        for (const auto& item : reply["items"])
            ids.push_back(item["id"].get<std::uint32_t>());
        return ids;
    }

    static std::vector<std::string> list_paths() {
        return batch::image_list().with([](const batch::ImageListState& l) {
            std::vector<std::string> out;
            for (const auto& item : l.items)
                out.push_back(item.path.native());
            return out;
        });
    }

    static Json run_args(opts::Opts o = opts::default_opts(), Json dest = nullptr) {
        if (dest.is_null())
            dest = Json{{"mode", "sub"}, {"sub", "anh-da-xu-ly"}, {"folder", ""}};
        return Json{{"opts", opts::opts_to_json(o)}, {"dest", dest}, {"threads", 1}};
    }

    /// Waits for the run's "img-done" and for its job thread to end; the payload.
    Json wait_done() {
        EXPECT_TRUE(wait_for([&] { return !bench_.host.events_named(kEventDone).empty(); }));
        EXPECT_TRUE(wait_for([] { return live_job_threads() == 0; }));
        auto done = bench_.host.events_named(kEventDone);
        return done.empty() ? Json() : done.back().payload;
    }

    testkit::ScratchDataFolder data_;
    testkit::TempDir dir_;
    Bench bench_;
};

}  // namespace mirvo::commands::test
