/*
 * Exercises moving a preset between the store and a file, with the file dialogs replaced by a fake
 * that gives a fixed answer and logs each request. A path passed in is used directly and leaves
 * the dialogs closed; without one the dialog's answer is used, and no answer ends the transfer
 * without an error. An export looks the preset up before it asks for a target. An import reads the
 * file and saves its preset under a free name, so existing presets are added to and not updated.
 */
#include "app/opts/preset_transfer.h"

#include <optional>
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
class FakeFileDialogPlatform : public FileDialogPlatform {
public:
    // Without an argument the fake acts like a user who cancels. The same answer serves both open
    // and save requests, however often they come.
    explicit FakeFileDialogPlatform(std::optional<std::string> answer = std::nullopt)
        : answer_(std::move(answer)) {}

    std::optional<std::string> pick_open(const FileFilter& filter) override {
        // An entry is the action, the filter's name and its first extension, joined by spaces.
        // at(0) throws if a filter comes without extensions, so such a request fails the test.
        calls.push_back("open " + filter.name + " " + filter.extensions.at(0));
        return answer_;
    }
    std::optional<std::string> pick_save(const FileFilter& filter,
                                         std::string_view proposed) override {
        calls.push_back("save " + filter.name + " " + filter.extensions.at(0) + " " +
                        std::string(proposed));
        return answer_;
    }

    // An empty log is how the tests show that no dialog was opened.
    std::vector<std::string> calls;

private:
    std::optional<std::string> answer_;
};

using PresetTransfer = testing_support::DataFolderTest;

// An export's outcome as one text: "true", "false" or the error.
std::string export_wire(std::string_view id, std::optional<std::string> path,
                        FileDialogPlatform& dialogs) {
    auto r = export_preset(id, std::move(path), dialogs);
    if (!r.has_value())
        return r.error().wire();
    // "false" is not a failure: it stands for an export that ended without writing, as after a
    // cancelled dialog.
    return *r == ExportOutcome::Written ? "true" : "false";
}

// An import's outcome as one text: "null" when nothing was chosen, the stored name, or the error.
std::string import_wire(std::optional<std::string> path, FileDialogPlatform& dialogs) {
    auto r = import_preset(std::move(path), dialogs);
    if (!r.has_value())
        return r.error().wire();
    // Two layers are opened here: the result tells failure from success, and the optional inside
    // it tells whether a file was chosen at all.
    return *r ? (*r)->saved.name : "null";
}

TEST_F(PresetTransfer, ExportWritesExactlyTheTargetWhateverItsExtension) {
    // The targets cover no extension, a foreign one, several dots, a leading dot, and a dot that
    // belongs to the folder and not to the file. Nothing may be appended or replaced in any of
    // them.
    const char* const targets[] = {"x.mirvoimage", "x", "x.json", "a.b.c", ".hidden", "d.e/x"};
    for (const char* name : targets) {
        SCOPED_TRACE(name);
        const auto target = dir_ / name;
        // Only "d.e/x" needs a new folder; for the other names the parent is dir_, which already
        // exists.
        std::filesystem::create_directories(target.parent_path());
        FakeFileDialogPlatform dialogs;
        EXPECT_EQ(export_wire("woo", target.string(), dialogs), "true");
        EXPECT_EQ(read_preset_file(target)->name, builtin_presets()[0].name);
        EXPECT_TRUE(testkit::temp_names_in(target.parent_path()).empty());
        std::filesystem::remove(target);
    }
}

TEST_F(PresetTransfer, ExportThroughTheDialog) {
    auto target = dir_ / "out.mirvoimage";
    FakeFileDialogPlatform dialogs(target.string());
    EXPECT_EQ(export_wire("banner", std::nullopt, dialogs), "true");
    ASSERT_EQ(dialogs.calls.size(), 1U);
    // The dialog is offered the preset's name with the extension added.
    EXPECT_EQ(dialogs.calls[0], "save Mirvo Image mirvoimage Banner web 1920.mirvoimage");
    auto banner = builtin_presets()[1];
    EXPECT_EQ(read(target), preset_file_text(PresetFile{.name = banner.name, .opts = banner.opts}));
    EXPECT_TRUE(testkit::temp_names_in(dir_).empty());

    // The proposed name is made usable; the name inside the file stays as it is.
    ASSERT_TRUE(save_preset("a:b?c", default_opts()).has_value());
    // The chosen path has no extension, and the file is read back below from exactly that path.
    // The lookup ignores letter case, and in the proposal both the colon and the question mark
    // turn into hyphens.
    FakeFileDialogPlatform second((dir_ / "named").string());
    EXPECT_EQ(export_wire("A:B?C", std::nullopt, second), "true");
    EXPECT_EQ(second.calls.at(0), "save Mirvo Image mirvoimage a-b-c.mirvoimage");
    auto back = read_preset_file(dir_ / "named");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->name, "a:b?c");

    FakeFileDialogPlatform cancel;
    EXPECT_EQ(export_wire("woo", std::nullopt, cancel), "false");

    FakeFileDialogPlatform untouched;
    // The unknown preset is reported before any dialog opens, so nobody is asked for a target that
    // cannot be filled.
    EXPECT_EQ(export_wire("nope", std::nullopt, untouched), "img.err.not_found");
    EXPECT_TRUE(untouched.calls.empty());
}

TEST_F(PresetTransfer, ExportToAStringPath) {
    FakeFileDialogPlatform dialogs;
    // A target without extension is written exactly there, through a temporary file.
    auto target = dir_ / "plain";
    {
        // The braces end the fault before the next export. Creating the temporary file fails here,
        // and the missing target shows that nothing was written to it directly.
        testkit::ScopedWriteFault unusable_temp(WriteStep::Create, EISDIR);
        auto blocked = export_preset("zalo", target.string(), dialogs);
        ASSERT_FALSE(blocked.has_value());
        EXPECT_EQ(blocked.error().key, "img.err.io");
        EXPECT_FALSE(std::filesystem::exists(target));
    }

    EXPECT_EQ(export_wire("zalo", target.string(), dialogs), "true");
    auto read_back = read_preset_file(target);
    ASSERT_TRUE(read_back.has_value());
    EXPECT_EQ(read_back->opts, builtin_presets()[2].opts);

    // An existing file is replaced.
    write(target, "old");
    EXPECT_EQ(export_wire("woo", target.string(), dialogs), "true");
    EXPECT_EQ(read_preset_file(target)->name, builtin_presets()[0].name);

    // A missing parent folder is an error; the export does not create it.
    auto missing_dir = export_preset("woo", (dir_ / "no" / "x.mirvoimage").string(), dialogs);
    ASSERT_FALSE(missing_dir.has_value());
    EXPECT_EQ(missing_dir.error().wire(), "img.err.not_found");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
    EXPECT_TRUE(dialogs.calls.empty());

    // The path holds a zero byte. Cut off there it would name dir_/n, so the absence of that file
    // shows that the shortened path was not written.
    auto nul = export_preset("woo", (dir_ / "n").string() + '\0' + "x", dialogs);
    ASSERT_FALSE(nul.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "n"));

    // A damaged store hides its presets from the export.
    auto id = save_preset("Mine", default_opts());
    ASSERT_TRUE(id.has_value());
    // A lone brace is not a complete array. The lookup then sees just the built-ins, so the export
    // reports the id as not found and not the damaged store.
    write(store(), "{");
    EXPECT_EQ(export_wire(*id, target.string(), dialogs), "img.err.not_found");
}

TEST_F(PresetTransfer, ImportChoosesANewName) {
    auto file = dir_ / "in.mirvoimage";
    auto write_named = [&](const std::string& name, const Opts& opts = default_opts()) {
        write(file, preset_file_text(PresetFile{.name = name, .opts = opts}));
    };
    FakeFileDialogPlatform dialogs;

    struct Case {
        std::string name;
        std::string stored;
    };
    const std::string long80(80, 'Z');
    ASSERT_TRUE(save_preset("Mine", default_opts()).has_value());
    ASSERT_TRUE(save_preset("Mine (2)", default_opts()).has_value());
    ASSERT_TRUE(save_preset(long80, default_opts()).has_value());
    // Names already in the store differ from "mine" in letter case only and still count as taken,
    // so (3) is the first free number, and the next row gets (4) because the row before it has
    // been stored. The long name is cut to 76 so that " (2)" brings it back to 80.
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
        auto r = import_preset(file.string(), dialogs);
        ASSERT_TRUE(r.has_value()) << r.error().wire();
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ((*r)->saved.name, c.stored);
        EXPECT_FALSE((*r)->logo_dropped);
        // The returned id has to lead to the preset stored under the new name.
        auto found = find_preset((*r)->saved.id);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->name, c.stored);
    }
    EXPECT_TRUE(dialogs.calls.empty());
    // The long name's first preset keeps its options; every import added one preset.
    EXPECT_EQ(load_user_presets()->size(), 3U + std::size(cases));
}

TEST_F(PresetTransfer, ImportDialogLogoAndFailures) {
    auto file = dir_ / "in.any";
    Opts with_logo = default_opts();
    with_logo.logo.on = true;
    // This path does not start with a slash, so it is not absolute here. The import empties it and
    // switches the logo off, yet still succeeds and reports the loss through logo_dropped.
    with_logo.logo.path = "C:\\Users\\me\\logo.png";
    write(file, preset_file_text(PresetFile{.name = "Logo", .opts = with_logo}));

    FakeFileDialogPlatform pick(file.string());
    auto r = import_preset(std::nullopt, pick);
    ASSERT_TRUE(r.has_value()) << r.error().wire();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(pick.calls.at(0), "open Mirvo Image mirvoimage");
    EXPECT_TRUE((*r)->logo_dropped);
    auto stored = find_preset("Logo");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->opts.logo.path, "");
    EXPECT_FALSE(stored->opts.logo.on);

    std::string before = read(store());
    FakeFileDialogPlatform cancel;
    // A cancelled import leaves the store's text exactly as it was.
    EXPECT_EQ(import_wire(std::nullopt, cancel), "null");
    EXPECT_EQ(read(store()), before);

    // The file is refused before the store is changed.
    write(file, "{\"app\": \"x\"}");
    EXPECT_EQ(import_wire(file.string(), cancel), "img.err.preset_file");
    EXPECT_EQ(read(store()), before);

    write(file, preset_file_text(PresetFile{.name = "Other", .opts = default_opts()}));
    // An empty store file counts as damaged: a valid import is refused and the file stays empty.
    write(store(), "");
    EXPECT_EQ(import_wire(file.string(), cancel), "img.err.presets_file");
    EXPECT_EQ(read(store()), "");

    // Export and import on one computer give a copy with the next free name.
    std::filesystem::remove(store());
    // The options still carry the unusable logo path, which stops neither the export nor the
    // import.
    ASSERT_TRUE(save_preset("Round", with_logo).has_value());
    auto out = dir_ / "round.mirvoimage";
    EXPECT_EQ(export_wire("round", out.string(), cancel), "true");
    EXPECT_EQ(import_wire(out.string(), cancel), "Round (2)");
}

}  // namespace
}  // namespace mirvo::opts
