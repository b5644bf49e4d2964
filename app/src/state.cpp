/*
 * Looks up the AppState registered with the app. state_of turns its absence into an error text for
 * callers that report it.
 */
#include "torvane/state.hpp"

namespace torvane {

std::shared_ptr<AppState> app_state(desktop::App& app) { return app.try_state<AppState>(); }

std::expected<std::shared_ptr<AppState>, std::string> state_of(desktop::App& app) {
  auto state = app_state(app);
  if (!state) return std::unexpected(std::string("the application state is not registered"));
  return state;
}

}  // namespace torvane
