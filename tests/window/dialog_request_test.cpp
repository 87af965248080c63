// The GTK file dialogs' requests, checked without a display: what each pick asks for and the
// case-insensitive extension globs of the filters.
#include <gtest/gtest.h>

#include "shell/gtk/dialogs.h"

namespace mirvo::shell::gtk {
namespace {

TEST(ExtensionGlob, MatchesEveryLetterCase) {
    struct Case {
        const char* extension;
        const char* glob;
    };
    const Case cases[] = {
        {"jpg", "*.[jJ][pP][gG]"},
        {"mirvoimage", "*.[mM][iI][rR][vV][oO][iI][mM][aA][gG][eE]"},
        {"mp4", "*.[mM][pP]4"},  // digits have no case
        {"JPEG", "*.[jJ][pP][eE][gG]"},
        {"", "*."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extension_glob(c.extension), c.glob) << c.extension;
}

TEST(PickRequest, EachChoiceAsksForItsDialog) {
    using Choice = commands::PickDialog::Choice;
    struct Case {
        Choice choice;
        GtkFileChooserAction action;
        bool multiple;
    };
    const Case cases[] = {
        {Choice::Files, GTK_FILE_CHOOSER_ACTION_OPEN, true},
        {Choice::File, GTK_FILE_CHOOSER_ACTION_OPEN, false},
        {Choice::Folders, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, true},
        {Choice::Folder, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false},
    };
    opts::FileFilter images{"Images", {"jpg", "png"}};
    for (const Case& c : cases) {
        commands::PickDialog pick;
        pick.choice = c.choice;
        pick.filter = images;
        DialogRequest request = pick_request(pick);
        bool folders = c.action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        EXPECT_EQ(request.action, c.action);
        EXPECT_EQ(request.multiple, c.multiple);
        // Folder dialogs take no file-type filter; file dialogs keep the one they were given.
        ASSERT_EQ(request.filter.has_value(), !folders);
        if (!folders) {
            EXPECT_EQ(request.filter->name, "Images");
            EXPECT_EQ(request.filter->extensions, images.extensions);
        }
        EXPECT_TRUE(request.proposed_name.empty());
        EXPECT_TRUE(request.folder.empty());
    }
}

}  // namespace
}  // namespace mirvo::shell::gtk
