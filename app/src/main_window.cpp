#include "torvane/main_window.hpp"

namespace torvane {

void show_main_window(desktop::App& app) {
  auto window = app.get_window(kMainWindow);
  if (!window) return;
  // Each step is tried even when the one before failed.
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

void single_instance_callback(desktop::App& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
  show_main_window(app);
}

void on_window_event(desktop::App& /*app*/, desktop::Window& window, desktop::WindowEvent& event) {
  if (event.kind() != desktop::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  (void)window.hide();
}

}  // namespace torvane
