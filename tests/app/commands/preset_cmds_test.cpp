// The preset commands as the page calls them: list, save, remove, export and import.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/opts/opts_json.h"
#include "app/opts/presets.h"
#include "base/scratch.h"
#include "base/settings.h"
#include "fake_host.h"

namespace mirvo::commands {
namespace {

using test::Bench;
using test::json_of;
using test::text_of;

using PresetCommands = test::CommandsTest;

TEST_F(PresetCommands, SaveListExportImportRemove) {
    Bench bench;
    const Json woo = opts::opts_to_json(opts::default_opts());

    const Json id = json_of(bench.call("img_preset_save", {{"name", "Shop"}, {"opts", woo}}));
    ASSERT_TRUE(id.is_string()) << id;
    const Json list = json_of(bench.call("img_presets"));
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.back()["id"], id);
    EXPECT_EQ(list.back()["name"], "Shop");

    // The array form is read, and refused by the options check as the command line refuses it.
    const Json arrays = Json::parse(R"([[], [true], [true,1,1,0.5,0.5],
        [true,"box",1,1,true,"none",false], [true,0,0,0,0],
        [false,"image","","","segoe","#ffffff",8,20,80,3,false], [true,"srgb"],
        ["webp",82,false,300,false,"#ffffff","{ten}",true]])");
    EXPECT_EQ(text_of(bench.call("img_preset_save", {{"name", "Arr"}, {"opts", arrays}})),
              "!img.err.field|order");

    const auto file = data_ / "shop.mirvoimage";
    EXPECT_EQ(text_of(bench.call("img_preset_export", {{"id", "shop"}, {"path", file.string()}})),
              "true");
    bench.host.dialogs.save_answer.reset();
    EXPECT_EQ(text_of(bench.call("img_preset_export", {{"id", "shop"}, {"path", nullptr}})),
              "false");
    EXPECT_EQ(text_of(bench.call("img_preset_export", {{"id", "none"}})), "!img.err.not_found");

    // The reply lists its members by name; the copy takes the next free name.
    const auto imported = bench.call("img_preset_import", {{"path", file.string()}});
    const std::string reply = text_of(imported);
    EXPECT_EQ(reply.substr(0, 8), R"({"id":"u)") << reply;
    EXPECT_NE(reply.find(R"x(","logoDropped":false,"name":"Shop (2)"})x"), std::string::npos)
        << reply;
    bench.host.dialogs.open_answer.reset();
    EXPECT_EQ(text_of(bench.call("img_preset_import", Json::object())), "null");

    EXPECT_EQ(text_of(bench.call("img_preset_remove", {{"id", id}})), "null");
    EXPECT_EQ(text_of(bench.call("img_preset_remove", {{"id", json_of(imported)["id"]}})), "null");
    EXPECT_EQ(json_of(bench.call("img_presets")).size(), opts::builtin_presets().size());
    EXPECT_EQ(bench.host.dialogs.opened, 2);
}

}  // namespace
}  // namespace mirvo::commands
