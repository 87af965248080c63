#include "app/opts/preset_transfer.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/opts/preset_file.h"
#include "app/opts/preset_store.h"
#include "app/opts/presets.h"
#include "store_fixture.h"
#include "support/fixtures.h"

namespace mirvo::opts {
namespace {

// Answers every dialog with a fixed path or nothing, and remembers what it was asked.
class FakeDialogs : public FileDialogs {
public:
    explicit FakeDialogs(std::optional<std::string> answer = std::nullopt, bool explode = false)
        : answer_(std::move(answer)), explode_(explode) {}

    std::optional<std::string> pick_open(const FileFilter& filter) override {
        calls.push_back("open " + filter.name + " " + filter.extensions.at(0));
        if (explode_)
            throw std::runtime_error("dialog failed");
        return answer_;
    }
    std::optional<std::string> pick_save(const FileFilter& filter,
                                         std::string_view proposed) override {
        calls.push_back("save " + filter.name + " " + filter.extensions.at(0) + " " +
                        std::string(proposed));
        if (explode_)
            throw std::runtime_error("dialog failed");
        return answer_;
    }

    std::vector<std::string> calls;

private:
    std::optional<std::string> answer_;
    bool explode_;
};

using PresetTransfer = testing_support::DataFolderTest;

std::string wire_of(const Result<Json>& r) {
    return r.has_value() ? r->dump() : r.error().wire();
}

TEST_F(PresetTransfer, ExportWritesExactlyTheTargetWhateverItsExtension) {
    const char* const targets[] = {"x.mirvoimage", "x", "x.json", "a.b.c", ".hidden", "d.e/x"};
    for (const char* name : targets) {
        SCOPED_TRACE(name);
        const auto target = dir_ / name;
        std::filesystem::create_directories(target.parent_path());
        FakeDialogs dialogs;
        EXPECT_EQ(
            wire_of(img_preset_export(Json{{"id", "woo"}, {"path", target.string()}}, dialogs)),
            "true");
        EXPECT_EQ(read_preset_file(target)->name, builtin_presets()[0].name);
        EXPECT_TRUE(testkit::temp_names_in(target.parent_path()).empty());
        std::filesystem::remove(target);
    }
}

TEST_F(PresetTransfer, ExportThroughTheDialog) {
    auto target = dir_ / "out.mirvoimage";
    FakeDialogs dialogs(target.string());
    EXPECT_EQ(wire_of(img_preset_export(Json{{"id", "banner"}, {"path", nullptr}}, dialogs)),
              "true");
    ASSERT_EQ(dialogs.calls.size(), 1U);
    EXPECT_EQ(dialogs.calls[0], "save Mirvo Image mirvoimage Banner web 1920.mirvoimage");
    auto banner = builtin_presets()[1];
    EXPECT_EQ(read(target), preset_file_text(PresetFile{.name = banner.name, .opts = banner.opts}));
    EXPECT_TRUE(testkit::temp_names_in(dir_).empty());

    // The proposed name is made usable; the name inside the file stays as it is.
    ASSERT_TRUE(save_preset("a:b?c", default_opts()).has_value());
    FakeDialogs second((dir_ / "named").string());
    EXPECT_EQ(wire_of(img_preset_export(Json{{"id", "A:B?C"}}, second)), "true");
    EXPECT_EQ(second.calls.at(0), "save Mirvo Image mirvoimage a-b-c.mirvoimage");
    auto back = read_preset_file(dir_ / "named");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->name, "a:b?c");

    FakeDialogs cancel;
    EXPECT_EQ(wire_of(img_preset_export(Json{{"id", "woo"}}, cancel)), "false");

    FakeDialogs untouched;
    EXPECT_EQ(img_preset_export(Json{{"id", "nope"}}, untouched).error().wire(),
              "img.err.not_found");
    EXPECT_TRUE(untouched.calls.empty());
}

TEST_F(PresetTransfer, ExportToAStringPath) {
    FakeDialogs dialogs;
    // A target without extension is written exactly there, through a temporary file.
    auto target = dir_ / "plain";
    {
        testkit::ScopedWriteFault unusable_temp(WriteStep::Create, EISDIR);
        auto blocked = img_preset_export(Json{{"id", "zalo"}, {"path", target.string()}}, dialogs);
        ASSERT_FALSE(blocked.has_value());
        EXPECT_EQ(blocked.error().key, "img.err.io");
        EXPECT_FALSE(std::filesystem::exists(target));
    }

    EXPECT_EQ(wire_of(img_preset_export(Json{{"id", "zalo"}, {"path", target.string()}}, dialogs)),
              "true");
    auto read_back = read_preset_file(target);
    ASSERT_TRUE(read_back.has_value());
    EXPECT_EQ(read_back->opts, builtin_presets()[2].opts);

    // An existing file is replaced.
    write(target, "old");
    EXPECT_EQ(wire_of(img_preset_export(Json{{"id", "woo"}, {"path", target.string()}}, dialogs)),
              "true");
    EXPECT_EQ(read_preset_file(target)->name, builtin_presets()[0].name);

    auto missing_dir = img_preset_export(
        Json{{"id", "woo"}, {"path", (dir_ / "no" / "x.mirvoimage").string()}}, dialogs);
    ASSERT_FALSE(missing_dir.has_value());
    EXPECT_EQ(missing_dir.error().wire(), "img.err.not_found");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
    EXPECT_TRUE(dialogs.calls.empty());

    auto nul = img_preset_export(Json{{"id", "woo"}, {"path", (dir_ / "n").string() + '\0' + "x"}},
                                 dialogs);
    ASSERT_FALSE(nul.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "n"));

    // A damaged store hides its presets from the export.
    auto id = save_preset("Mine", default_opts());
    ASSERT_TRUE(id.has_value());
    write(store(), "{");
    EXPECT_EQ(
        img_preset_export(Json{{"id", *id}, {"path", target.string()}}, dialogs).error().wire(),
        "img.err.not_found");
}

TEST_F(PresetTransfer, ImportChoosesANewName) {
    auto file = dir_ / "in.mirvoimage";
    auto write_named = [&](const std::string& name, const Opts& opts = default_opts()) {
        write(file, preset_file_text(PresetFile{.name = name, .opts = opts}));
    };
    FakeDialogs dialogs;
    Json args = {{"path", file.string()}};

    struct Case {
        std::string name;
        std::string stored;
    };
    const std::string long80(80, 'Z');
    ASSERT_TRUE(save_preset("Mine", default_opts()).has_value());
    ASSERT_TRUE(save_preset("Mine (2)", default_opts()).has_value());
    ASSERT_TRUE(save_preset(long80, default_opts()).has_value());
    const Case cases[] = {
        {"banner web 1920", "banner web 1920 (2)"},
        {"woo", "woo (2)"},
        {"Fresh", "Fresh"},
        {"mine", "mine (3)"},
        {"mine", "mine (4)"},
        {long80, std::string(76, 'Z') + " (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        write_named(c.name);
        auto r = img_preset_import(args, dialogs);
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        EXPECT_EQ((*r)["name"], c.stored);
        EXPECT_EQ((*r)["logoDropped"], false);
        auto found = find_preset((*r)["id"].get<std::string>());
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->name, c.stored);
    }
    EXPECT_TRUE(dialogs.calls.empty());
    // The long name's first preset keeps its options; every import added one preset.
    EXPECT_EQ(load_user_presets()->size(), 3U + std::size(cases));
    // The reply lists its members by name.
    write_named("mine");
    std::string reply = dump_compact(*img_preset_import(args, dialogs));
    EXPECT_EQ(reply.substr(0, 8), R"({"id":"u)");
    EXPECT_NE(reply.find(R"x(","logoDropped":false,"name":"mine (5)"})x"), std::string::npos)
        << reply;
}

TEST_F(PresetTransfer, ImportDialogLogoAndFailures) {
    auto file = dir_ / "in.any";
    Opts with_logo = default_opts();
    with_logo.logo.on = true;
    with_logo.logo.path = "C:\\Users\\me\\logo.png";
    write(file, preset_file_text(PresetFile{.name = "Logo", .opts = with_logo}));

    FakeDialogs pick(file.string());
    auto r = img_preset_import(Json::object(), pick);
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    EXPECT_EQ(pick.calls.at(0), "open Mirvo Image mirvoimage");
    EXPECT_EQ((*r)["logoDropped"], true);
    auto stored = find_preset("Logo");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->opts.logo.path, "");
    EXPECT_FALSE(stored->opts.logo.on);

    std::string before = read(store());
    FakeDialogs cancel;
    EXPECT_EQ(wire_of(img_preset_import(Json{{"path", nullptr}}, cancel)), "null");
    EXPECT_EQ(read(store()), before);

    write(file, "{\"app\": \"x\"}");
    EXPECT_EQ(img_preset_import(Json{{"path", file.string()}}, cancel).error().wire(),
              "img.err.preset_file");
    EXPECT_EQ(read(store()), before);

    write(file, preset_file_text(PresetFile{.name = "Other", .opts = default_opts()}));
    write(store(), "");
    EXPECT_EQ(img_preset_import(Json{{"path", file.string()}}, cancel).error().wire(),
              "img.err.presets_file");
    EXPECT_EQ(read(store()), "");

    // Export and import on one computer give a copy with the next free name.
    std::filesystem::remove(store());
    ASSERT_TRUE(save_preset("Round", with_logo).has_value());
    auto out = dir_ / "round.mirvoimage";
    ASSERT_TRUE(
        img_preset_export(Json{{"id", "round"}, {"path", out.string()}}, cancel).has_value());
    auto copy = img_preset_import(Json{{"path", out.string()}}, cancel);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ((*copy)["name"], "Round (2)");
}

TEST_F(PresetTransfer, ArgumentsAndTheGuard) {
    FakeDialogs dialogs;
    const Json bad_export[] = {Json::array(), Json::object(), Json{{"id", 1}},
                               Json{{"id", "woo"}, {"path", 3}}};
    for (const auto& a : bad_export) {
        SCOPED_TRACE(a.dump());
        EXPECT_EQ(img_preset_export(a, dialogs).error().key, kArgError);
    }
    EXPECT_EQ(img_preset_import(Json{{"path", false}}, dialogs).error().key, kArgError);
    EXPECT_EQ(img_preset_import(Json("x"), dialogs).error().key, kArgError);

    FakeDialogs exploding(std::nullopt, true);
    EXPECT_EQ(img_preset_export(Json{{"id", "woo"}}, exploding).error().wire(), "img.err.broken");
    EXPECT_EQ(img_preset_import(Json::object(), exploding).error().wire(), "img.err.broken");
}

}  // namespace
}  // namespace mirvo::opts
