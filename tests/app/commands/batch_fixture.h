#pragma once

// What the image-list and batch command tests share: a fresh data folder, settings, image list,
// source cache and batch seams per test; a folder of files to add; stand-in images whose
// behaviour a word in the file name chooses.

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

namespace mirvo::commands::test {

namespace fs = std::filesystem;

/// Polls `done` every 2 ms; false after `timeout`.
inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/// Released by a test to let "hang" images finish; they ignore the cancel flag until then.
inline std::atomic<bool>& hang_released() {
    static std::atomic<bool> released{false};
    return released;
}

/// How many "hang" images have reached the edit step.
inline std::atomic<int>& hang_entered() {
    static std::atomic<int> entered{0};
    return entered;
}

/// Stand-in images chosen by a word in the file name: "bad" fails the probe, "block" waits in
/// the edit step until the run is cancelled, "hang" waits there until hang_released(), "slow"
/// takes 15 ms. Everything else is an 8 x 6 picture encoding to three bytes.
inline batch::Pipeline word_pipeline() {
    auto has = [](const fs::path& p, const char* w) {
        return p.filename().string().find(w) != std::string::npos;
    };
    batch::Pipeline p;
    p.probe = [has](const fs::path& path) -> Result<decode::ProbeInfo> {
        if (has(path, "bad"))
            return fail(kImgErrUnsupported);
        std::error_code ec;
        const auto len = fs::file_size(path, ec);
        if (ec)
            return fail(kImgErrNotFound);
        return decode::ProbeInfo{8, 6, len};
    };
    p.decode = [](std::span<const std::uint8_t> bytes) -> Result<decode::DecodedImage> {
        decode::DecodedImage img;
        img.width = 8;
        img.height = 6;
        img.pixels.assign(std::size_t{8} * 6 * 4, 255);
        img.kind = decode::SourceKind::Jpeg;
        // The file's text travels in the EXIF bytes so the edit step knows the word.
        img.exif = testkit::Bytes(bytes.begin(), bytes.end());
        return img;
    };
    p.apply = [](decode::DecodedImage& img, const opts::Opts&, const draw::Overlay*,
                 const IsCancelled& cancelled) -> Result<void> {
        const std::string text(img.exif->begin(), img.exif->end());
        img.exif.reset();
        if (text == "block") {
            while (!(cancelled && cancelled()))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return fail(kImgErrCancelled);
        }
        if (text == "hang") {
            ++hang_entered();
            while (!hang_released().load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (text == "slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        return ok();
    };
    p.encode = [](decode::DecodedImage img, const opts::Out&, encode::Format,
                  const IsCancelled&) -> Result<encode::EncodedOutput> {
        return encode::EncodedOutput{testkit::Bytes{'E', 'N', 'C'}, img.width, img.height, 80};
    };
    return p;
}

/// Seams with the stand-in images and a quick give-up for img_quit.
inline BatchSeams word_seams() {
    BatchSeams s;
    s.run.pipeline = word_pipeline();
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
