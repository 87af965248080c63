/*
 * Looks a page call up in a fixed table and runs its body, either at once on the calling thread or
 * as a pool task. Both ways go through run_guarded, which turns errors and exceptions into a
 * rejection. A task's answer travels in a PendingReply shared by invoke and the task, which posts
 * it to the main thread and still sends a rejection if the task is dropped.
 */
#include "app/commands/dispatcher.h"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "app/commands/handlers.h"
#include "base/msg_keys.h"

namespace mirvo::commands {
namespace {

// The array size is written out: with fewer than 25 rows the rest would get an empty name and a
// null body, and an empty call name would match them.
constexpr std::array<Command, 25> kCommands{{
    {"core_info", Runs::Main, &core_info},
    {"ui_ready", Runs::Main, &ui_ready},
    {"settings_get", Runs::Main, &settings_get},
    {"settings_set", Runs::Main, &settings_set},
    {"i18n_get", Runs::Main, &i18n_get},
    {"win_action", Runs::Main, &win_action},
    {"open_data_dir", Runs::Main, &open_data_dir},
    {"quit_app", Runs::Main, &quit_app},
    {"img_remove", Runs::Main, &img_remove},
    {"img_clear", Runs::Main, &img_clear},
    {"img_stop", Runs::Main, &img_stop},
    {"img_add", Runs::Task, &img_add},
    {"img_state", Runs::Task, &img_state},
    {"img_pick", Runs::Task, &img_pick},
    {"img_reveal", Runs::Task, &img_reveal},
    {"img_presets", Runs::Task, &img_presets},
    {"img_run", Runs::Task, &img_run},
    {"img_quit", Runs::Task, &img_quit},
    {"img_preview", Runs::Task, &img_preview},
    {"img_thumb", Runs::Task, &img_thumb},
    {"img_original", Runs::Task, &img_original},
    {"img_preset_save", Runs::Task, &img_preset_save},
    {"img_preset_remove", Runs::Task, &img_preset_remove},
    {"img_preset_export", Runs::Task, &img_preset_export},
    {"img_preset_import", Runs::Task, &img_preset_import},
}};

// Runs a body so that whatever it throws still answers the call.
Reply run_guarded(const Command& cmd, Context& ctx, const Json& args, bool bytes_payload) {
    try {
        const Args reader(cmd.name, args, bytes_payload);
        auto result = cmd.body(ctx, reader);
        if (!result.has_value())
            return Reply::reject(rejection_text(result.error()));
        return Reply::resolve(std::move(result).value());
    } catch (...) {
        return Reply::reject(std::string(kImgErrBroken));
    }
}

// Holds a task's reply channel: answers on the main thread, and answers "img.err.broken" when
// the task is dropped without having answered.
class PendingReply {
public:
    PendingReply(Host& host, Respond respond) : host_(host), respond_(std::move(respond)) {}
    ~PendingReply() {
        if (respond_)
            send(Reply::reject(std::string(kImgErrBroken)));
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void send(Reply reply) {
        // Taking the channel out first makes a second send, or the destructor after a send, a
        // no-op. A moved-from std::function has an unspecified state, hence the explicit null.
        Respond respond = std::move(respond_);
        respond_ = nullptr;
        if (!respond)
            return;
        // std::function needs a copyable callable and the lambda's call operator is const; through
        // the shared pointer the reply can still be moved out instead of copied.
        auto shared = std::make_shared<Reply>(std::move(reply));
        host_.post_to_main([respond = std::move(respond), shared] { respond(std::move(*shared)); });
    }

private:
    Host& host_;
    Respond respond_;
};

}  // namespace

std::uint64_t next_call_number() {
    static std::atomic<std::uint64_t> counter{0};
    // fetch_add gives the old value, so the first call gets 0 + 1 = 1. Relaxed order is enough, as
    // the number guards no other data.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

const std::array<Command, 25>& command_table() {
    return kCommands;
}

const Command* find_command(std::string_view name) {
    for (const auto& c : kCommands) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

Dispatcher::Dispatcher(Host& host, AppFacts facts, TaskPool& pool)
    : host_(host), facts_(std::move(facts)), pool_(pool) {}

std::string Dispatcher::not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

bool Dispatcher::invoke(Call call) {
    const Command* cmd = find_command(call.name);
    if (cmd == nullptr)
        return false;
    // Taken here rather than inside the task, so it follows arrival order whichever task starts
    // first.
    const std::uint64_t number = next_call_number();
    if (cmd->runs == Runs::Main) {
        Context ctx{host_, facts_, call.window, number};
        Reply reply = run_guarded(*cmd, ctx, call.args, call.bytes_payload);
        if (call.respond)
            call.respond(std::move(reply));
        return true;
    }

    // The channel must leave call before call itself is moved into shared_call. The task shares
    // ownership of that copy because ctx.window is a reference into it.
    auto pending = std::make_shared<PendingReply>(host_, std::move(call.respond));
    auto shared_call = std::make_shared<Call>(std::move(call));
    const bool started = pool_.submit([this, cmd, pending, shared_call, number] {
        Context ctx{host_, facts_, shared_call->window, number};
        pending->send(run_guarded(*cmd, ctx, shared_call->args, shared_call->bytes_payload));
    });
    // invoke still holds pending, so the page gets this reason instead of the destructor's general
    // error.
    if (!started) {
        pending->send(Reply::reject(rejection_text(
            Error{std::string(kImgErrIo), {"the system refused a thread for the command"}})));
    }
    return true;
}

}  // namespace mirvo::commands
