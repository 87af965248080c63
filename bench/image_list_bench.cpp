/*
 * Times the img_add command from the call to its reply, on a folder tree written once before the
 * loop. The dispatcher answers through a callback that stores the reply and fulfils a promise, on
 * which the benchmark thread blocks. Because the image list is global to the process, it is
 * emptied before each iteration and once more at the end.
 */
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "quiet_host.h"

#include "app/batch/image_list.h"
#include "app/commands/dispatcher.h"
#include "support/fixtures.h"

namespace {

using namespace mirvo;
using namespace mirvo::commands;

using bench::QuietHost;

// img_add of a folder tree of 10,000 tiny image files (100 folders of 100, plus one text file
// per folder), from the call to its answer, into an empty image list each time.
void BM_ImgAddTree(benchmark::State& state) {
    testkit::TempDir dir;
    // Every file holds this single byte, so none can be decoded as a picture.
    const std::vector<std::uint8_t> byte = {'x'};
    for (int f = 0; f < 100; ++f) {
        const auto folder = dir / ("album" + std::to_string(f)) / "sub";
        std::filesystem::create_directories(folder);
        for (int i = 0; i < 100; ++i)
            testkit::write_file(folder / ("IMG_" + std::to_string(1000 + i) + ".jpg"), byte);
        testkit::write_file(folder / "notes.txt", byte);
    }
    QuietHost host;
    TaskPool pool;
    Dispatcher dispatcher(host, AppFacts{}, pool);
    const Json args = {{"paths", Json{dir.path().native()}}};
    std::size_t added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        batch::image_list().reset_for_testing();
        state.ResumeTiming();
        // Shared with the callback, which may still be inside set_value on another thread when the
        // wait below returns.
        auto reply = std::make_shared<Reply>();
        auto answered = std::make_shared<std::promise<void>>();
        std::future<void> done = answered->get_future();
        dispatcher.invoke(Call{"img_add", args, false, "main", [reply, answered](Reply r) {
                                   *reply = std::move(r);
                                   // Comes after the reply is stored: the waiting thread reads it
                                   // as soon as the promise is fulfilled.
                                   answered->set_value();
                               }});
        // This thread runs no posted tasks while it waits. QuietHost runs them at once on the
        // posting thread, so the answer can still arrive.
        done.wait();
        if (!reply->ok) {
            state.SkipWithError(reply->error.c_str());
            break;
        }
        state.PauseTiming();
        added = Json::parse(reply->answer.json)["items"].size();
        state.ResumeTiming();
    }
    state.counters["images"] = static_cast<double>(added);
    batch::image_list().reset_for_testing();
}
BENCHMARK(BM_ImgAddTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
