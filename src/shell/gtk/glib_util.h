#pragma once

// Small helpers over GLib: owning pointers for GObject and g_malloc'd memory, typed signal
// connection without C casts, and running a function on the main loop from any thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <glib-object.h>
#include <glib.h>

namespace mirvo::shell::gtk {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p)
            g_object_unref(p);
    }
};
/// Holds one reference of a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
/// A string that GLib allocated.
using GCharPtr = std::unique_ptr<gchar, GFree>;

/// A GLib string as std::string ("" for null).
inline std::string to_string(const gchar* s) {
    return s ? std::string(s) : std::string();
}

/// Connects `handler` (a plain function with the signal's C signature) to `signal` of `instance`.
template <class Fn>
gulong connect(gpointer instance, const char* signal, Fn* handler, gpointer data) {
    return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data,
                                 nullptr, GConnectFlags(0));
}

/// Runs `fn` on the default main context, after the work posted before it. False when the
/// context no longer takes work; `fn` is then dropped without running.
bool invoke_on_main(std::function<void()> fn);

/// Stops `invoke_on_main` from taking work: set once the main loop has ended.
void close_main_queue();

}  // namespace mirvo::shell::gtk
