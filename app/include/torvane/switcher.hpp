// Every apply of a profile, whatever started it: one at a time, in process or
// through an elevated copy of the executable, with history, events and notices.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <desktop/app.hpp>
#include <netcore/model.hpp>

namespace torvane {

// Blocks for the whole apply; never on the main thread. Applies are run on the
// framework's serial lane (spawn_apply and the apply_profile command), one after
// the other, so those waiting their turn hold no thread. The failure is the text
// a user sees.
std::expected<void, std::string> switcher_apply(desktop::App& app, const netcore::Uuid& id,
                                                std::string_view trigger);

// The body of the page's apply_profile command: an apply with "manual".
std::expected<void, std::string> apply_profile_task(desktop::App& app, const netcore::Uuid& id);

// Queues an apply that nobody waits for; returns at once. An apply that cannot
// be queued is logged like a failed one.
void spawn_apply(desktop::App& app, netcore::Uuid id, std::string trigger);

// Removes the result folders that applies which ended half-way (the program quit
// or was killed during an apply) left in the temporary directory; never one of an
// apply still running.
void remove_apply_leftovers();

// The task that spawn_apply starts: a failure is logged and dropped.
void apply_in_background(desktop::App& app, const netcore::Uuid& id, const std::string& trigger);

}  // namespace torvane
