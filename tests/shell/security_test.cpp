/*
 * Pins down what the page may load and call: the content policy text, the set of granted
 * operations, the check made for each call, and the two tests that tell our own origin from
 * others. Expected values are spelled out as literals, so a change to the policy or the set has to
 * be repeated here on purpose. The tests share no state.
 */
#include "shell/security.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace mirvo::shell {
namespace {

TEST(SecurityTest, PolicyIsTheEightDirectivesOnOneLine) {
    // The literals join into one string, and the space at the end of each piece is part of the
    // expected text.
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; connect-src 'self' ipc: mirvo://app; script-src 'self'; "
              "img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
              "object-src 'none'; frame-src 'none'");
}

TEST(SecurityTest, PermissionSetHasTheGroupsAndCounts) {
    std::map<std::string, int> per_group;
    // Counting by group shows where a grant was added or lost; the nine counts add up to the 98
    // checked below.
    for (const ShellGrant& g : page_permission_set())
        ++per_group[std::string(g.group)];
    const std::map<std::string, int> want{{"app", 8},   {"event", 4},   {"image", 5},
                                          {"menu", 22}, {"path", 9},    {"resources", 1},
                                          {"tray", 16}, {"webview", 4}, {"window", 29}};
    EXPECT_EQ(per_group, want);
    EXPECT_EQ(page_permission_set().size(), 98u);
}

TEST(SecurityTest, PageCallsAreCheckedAgainstTheSet) {
    struct Case {
        std::string_view op;
        bool allowed;
    };
    // Having grants in a group does not open the whole group: window.is_maximized passes while
    // window.minimize is refused. Names must match exactly, so another case, a trailing space, a
    // missing dot or an empty name is refused.
    const Case cases[] = {
        {kOpListen, true},
        {kOpUnlisten, true},
        {kOpStartDragging, true},
        {kOpToggleMaximize, true},
        {"window.is_maximized", true},
        {"window.minimize", false},
        {"window.maximize", false},
        {"window.close", false},
        {"window.hide", false},
        {"window.show", false},
        {"window.set_size", false},
        {"window.set_title", false},
        {"window.create", false},
        {"webview.create_webview", false},
        {"webview.set_webview_zoom", false},
        {"webview.clear_all_browsing_data", false},
        {"autostart.enable", false},
        {"autostart.disable", false},
        {"autostart.is_enabled", false},
        {"Event.listen", false},
        {"event.listen ", false},
        {"eventlisten", false},
        {"", false},
        {"img_run", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(page_may_call(c.op), c.allowed) << c.op;
    EXPECT_EQ(refused_operation_text("window.minimize"), "window.minimize not allowed");
}

TEST(SecurityTest, OnlyOurOwnOriginCounts) {
    struct Case {
        std::string_view uri;
        bool own;
    };
    const Case cases[] = {
        {"mirvo://app", true},
        {"mirvo://app/", true},
        {"mirvo://app/index.html", true},
        {"mirvo://app?x=1", true},
        {"mirvo://app#top", true},
        {"mirvo://apps/index.html", false},
        {"mirvo://app.evil/index.html", false},
        {"mirvo://app:80/", false},
        {"mirvo://other/", false},
        {"MIRVO://app/", false},
        {"http://127.0.0.1/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_own_origin(c.uri), c.own) << c.uri;
}

TEST(SecurityTest, BridgeSendersAreOursOnlyByTheirHeaders) {
    struct Case {
        const char* origin;
        const char* referer;
        bool ours;
    };
    const Case cases[] = {
        {nullptr, "mirvo://app/index.html", true},
        {"mirvo://app", nullptr, true},
        {"mirvo://app", "mirvo://app/index.html", true},
        {nullptr, nullptr, false},  // nothing says who sent it
        {"", nullptr, false},
        {nullptr, "", false},
        {"null", "mirvo://app/index.html", false},  // an opaque document under our page
        {"http://app", "mirvo://app/index.html", false},
        {"mirvo://other", "mirvo://app/index.html", false},
        {"mirvo://app/", nullptr, false},  // an origin carries no path
        {nullptr, "about:blank", false},
        {nullptr, "mirvo://application/", false},
        {nullptr, "http://127.0.0.1/index.html", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sender_is_ours(c.origin, c.referer), c.ours)
            << (c.origin ? c.origin : "(no Origin)") << " "
            << (c.referer ? c.referer : "(no Referer)");
    }
}

}  // namespace
}  // namespace mirvo::shell
