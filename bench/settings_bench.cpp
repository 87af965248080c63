// Settings records whose `app` object holds many members: the two settings commands, the read
// at start-up and the two written forms, each for 10,000 to 100,000 members.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "quiet_host.h"

#include "app/commands/dispatcher.h"
#include "app/opts/presets.h"
#include "base/data_dir.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/settings.h"
#include "support/fixtures.h"

namespace {

using namespace mirvo;

// An `app` object of `n` members of mixed kinds, as a page keeping a large state would send.
Json many_members(std::int64_t n) {
    Json app = Json::object();
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string key = "k" + std::to_string(1000000 + i);
        switch (i % 3) {
            case 0: app[key] = i; break;
            case 1: app[key] = "v" + std::to_string(i); break;
            default: app[key] = {{"on", i % 2 == 0}, {"x", 0.25 * static_cast<double>(i)}}; break;
        }
    }
    return app;
}

// A data folder of its own, with the store back at its defaults before and after.
class Scratch {
public:
    Scratch() {
        reset_data_folder_for_testing();
        set_data_folder(dir_.path());
        // The program's start hands the settings their work defaults; so does each case.
        opts::give_settings_default_work();
        reset_settings_store_for_testing();
    }
    ~Scratch() {
        reset_settings_store_for_testing();
        reset_data_folder_for_testing();
    }
    const testkit::TempDir& dir() const { return dir_; }

private:
    testkit::TempDir dir_;
};

using bench::QuietHost;

// One main-thread command from the text the page posts to the reply text.
std::string call_on_main(commands::Dispatcher& dispatcher, std::string_view name,
                         std::string_view body, benchmark::State& state) {
    auto args = parse_json(body, "bench");
    std::string answer;
    const bool known = dispatcher.invoke(commands::Call{
        std::string(name), args.has_value() ? *args : Json::object(), false, "main",
        [&answer, &state](commands::Reply r) {
            if (!r.ok)
                state.SkipWithError(r.error.c_str());
            answer = std::move(r.answer.json);
        }});
    if (!known)
        state.SkipWithError("unknown command");
    return answer;
}

// settings_set with an `app` of many members: merge, normalise, store, save, event, reply.
void BM_SettingsSetManyKeys(benchmark::State& state) {
    Scratch scratch;
    const std::string body = dump_compact(Json{{"patch", {{"app", many_members(state.range(0))}}}});
    QuietHost host;
    commands::Dispatcher dispatcher(host, commands::AppFacts{});
    for (auto _ : state) {
        std::string reply = call_on_main(dispatcher, "settings_set", body, state);
        benchmark::DoNotOptimize(reply.data());
    }
}
BENCHMARK(BM_SettingsSetManyKeys)->Arg(10000)->Arg(30000)->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// settings_get of such a record, as the page asks for it at start.
void BM_SettingsGetManyKeys(benchmark::State& state) {
    Scratch scratch;
    QuietHost host;
    commands::Dispatcher dispatcher(host, commands::AppFacts{});
    const std::string body =
        dump_compact(Json{{"patch", {{"app", many_members(state.range(0))}}}});
    (void)call_on_main(dispatcher, "settings_set", body, state);
    for (auto _ : state) {
        std::string reply = call_on_main(dispatcher, "settings_get", "{}", state);
        benchmark::DoNotOptimize(reply.data());
    }
}
BENCHMARK(BM_SettingsGetManyKeys)->Arg(10000)->Arg(30000)->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The start-up read of "settings.json": read, parse, normalise, store.
void BM_SettingsLoadManyKeys(benchmark::State& state) {
    Scratch scratch;
    Settings s = default_settings();
    s.app.update(many_members(state.range(0)));
    const std::string text = settings_file_form(s);
    if (!atomic_write(scratch.dir() / "settings.json", text).has_value()) {
        state.SkipWithError("cannot write settings.json");
        return;
    }
    for (auto _ : state) {
        Settings loaded = load_settings();
        benchmark::DoNotOptimize(loaded.app.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SettingsLoadManyKeys)->Arg(10000)->Arg(30000)->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The file form written by a save and the compact form of replies and events.
void BM_SettingsFormsManyKeys(benchmark::State& state) {
    Settings s = default_settings();
    s.app.update(many_members(state.range(0)));
    for (auto _ : state) {
        std::string file = settings_file_form(s);
        std::string compact = settings_compact_form(s);
        benchmark::DoNotOptimize(file.data());
        benchmark::DoNotOptimize(compact.data());
    }
}
BENCHMARK(BM_SettingsFormsManyKeys)->Arg(10000)->Arg(30000)->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
