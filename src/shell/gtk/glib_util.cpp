#include "shell/gtk/glib_util.h"

#include <atomic>
#include <utility>

namespace mirvo::shell::gtk {
namespace {

std::atomic<bool> g_queue_closed{false};

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    if (!g_queue_closed.load(std::memory_order_acquire))
        (*fn)();
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

bool invoke_on_main(std::function<void()> fn) {
    if (g_queue_closed.load(std::memory_order_acquire))
        return false;
    auto* held = new std::function<void()>(std::move(fn));
    // One source per call at one priority keeps the calls in the order posted; a source is
    // always dispatched later, also when the main thread itself posts.
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, held, &drop_posted);
    return true;
}

void close_main_queue() {
    g_queue_closed.store(true, std::memory_order_release);
}

}  // namespace mirvo::shell::gtk
