// Feeds arbitrary calls to the command dispatcher as a page could make them: the first line is
// the command name, the rest its arguments (JSON text, or raw bytes when it does not parse).
// Every call must be answered exactly once, on the main thread, with valid JSON, raw bytes or a
// non-empty error text; an unknown name must be left to the bridge.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>  // fake_host.h's test bench uses its macros

#include "app/commands/dispatcher.h"
#include "app/commands/fake_host.h"
#include "base/data_dir.h"
#include "base/json.h"
#include "base/settings.h"

namespace {

using namespace mirvo;
using namespace mirvo::commands;

// Commands that act on whatever paths they are given (walking a folder tree, writing a file)
// are left out: they would reach the machine's files. Their arguments go through the same
// reader as every other command's.
bool reaches_outside(std::string_view name) {
    return name == "img_add" || name == "img_preset_export";
}

struct World {
    World() {
        auto dir = std::filesystem::temp_directory_path() /
                   ("mirvo-dispatch-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::setenv("APP_DATA_DIR", dir.c_str(), 1);
        set_data_folder(dir);  // as the set-up does: saves go there, not to the working folder
        (void)load_settings();
    }
    commands::test::FakeHost host;
    TaskPool pool{std::chrono::milliseconds(200)};
    Dispatcher dispatcher{host, AppFacts{.args = {"mirvo-image", "--page=home"}}, pool};
};

World& world() {
    static auto* w = new World();  // outlives the fuzzer's exit path
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\n');
    const std::string name(input.substr(0, cut));
    const std::string_view rest = cut == std::string_view::npos ? "" : input.substr(cut + 1);
    if (reaches_outside(name))
        return 0;

    Call call;
    call.name = name;
    call.window = (size & 1U) != 0 ? "" : "main";
    if (auto parsed = parse_json(rest, "fuzz"); parsed.has_value()) {
        call.args = std::move(*parsed);
    } else {
        call.bytes_payload = true;
        call.args = Json::object();
    }
    auto answers = std::make_shared<int>(0);
    auto reply = std::make_shared<Reply>();
    call.respond = [answers, reply](Reply r) {
        ++*answers;
        *reply = std::move(r);
    };

    World& w = world();
    const bool known = find_command(name) != nullptr;
    if (w.dispatcher.invoke(std::move(call)) != known)
        std::abort();
    if (!known)
        return 0;
    if (!w.host.pump_until([&] { return *answers > 0; }, std::chrono::seconds(30)))
        std::abort();
    w.host.pump_until([] { return false; }, std::chrono::milliseconds(0));
    if (*answers != 1)
        std::abort();
    if (!reply->ok && reply->error.empty())
        std::abort();
    if (reply->ok && reply->answer.kind == Answer::Kind::Json &&
        !parse_json(reply->answer.json, "fuzz").has_value())
        std::abort();
    return 0;
}
