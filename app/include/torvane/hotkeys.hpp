// The profiles' global shortcuts.
#pragma once

#include <string>
#include <vector>

#include <desktop/app.hpp>

namespace torvane {

// Registers the stored profiles' shortcuts anew; gives the warnings.
std::vector<std::string> register_hotkeys(desktop::App& app);
void on_global_shortcut(desktop::App& app, const desktop::Shortcut& shortcut, desktop::ShortcutState state);

}  // namespace torvane
