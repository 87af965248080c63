#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/args.h"
#include "app/commands/call.h"
#include "app/commands/host.h"
#include "app/commands/tasks.h"
#include "base/result.h"

namespace mirvo::commands {

/// Who the program is, as `core_info` tells the page.
struct AppFacts {
    std::string name = "Mirvo Image";
    std::string version = "0.1.1";
    std::string identifier = "vn.mirvo.image";
    /// The process arguments as text (invalid sequences replaced), the program path first.
    std::vector<std::string> args;
};

/// What a command body gets besides its arguments.
struct Context {
    Host& host;
    const AppFacts& facts;
    /// The calling window's label; empty when the caller is not a window's own web view.
    const std::string& window;
    /// The call's place in the order the calls arrived, from 1 (`next_call_number`). Task
    /// bodies may start out of that order; a body that must know which of two calls came
    /// later compares these.
    std::uint64_t call_number = 0;
};

/// The number of the next call to arrive: process-wide, from 1, never given twice.
std::uint64_t next_call_number();

/// Where a body runs: at once on the thread that delivered the call (short, bounded work), or
/// as a task on the pool (anything that decodes, walks folders, shows dialogs or waits).
enum class Runs : std::uint8_t { Main, Task };

/// A command body: reads its arguments first (the first one that fails decides), then works.
using Body = Result<Answer> (*)(Context& ctx, const Args& args);

struct Command {
    std::string_view name;
    Runs runs;
    Body body;
};

/// The program's 25 commands.
const std::array<Command, 25>& command_table();

/// The command of exactly this name (whole, byte for byte), or null.
const Command* find_command(std::string_view name);

/// Routes page calls to the command bodies and answers each call exactly once, always on the
/// main thread: a main-thread body before `invoke` returns, a task later through
/// `Host::post_to_main`. A body that throws answers "img.err.broken"; a task that cannot be
/// started answers "img.err.io|" with the reason. Keeps no state of its own.
class Dispatcher {
public:
    Dispatcher(Host& host, AppFacts facts, TaskPool& pool = task_pool());

    /// Handles one call on the main thread. False, with the call left unanswered, when the name
    /// is none of the 25 (the bridge then answers `not_found_text`).
    bool invoke(Call call);

    /// The text the bridge rejects an unknown command with: "Command x not found".
    static std::string not_found_text(std::string_view name);

private:
    Host& host_;
    const AppFacts facts_;
    TaskPool& pool_;
};

}  // namespace mirvo::commands
