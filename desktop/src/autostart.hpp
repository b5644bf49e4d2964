// Start with the system on a Linux desktop: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop, that runs the executable
// with the launch arguments.
#pragma once

#include <string>
#include <vector>

#include "desktop/context.hpp"

namespace desktop {

class Autostart {
 public:
  Autostart(std::string identifier, std::string name, std::string comment, std::string executable,
            std::vector<std::string> args);

  // Looked up anew on each call, from the environment.
  Result<std::string> entry_path() const;
  // An entry that exists and is neither hidden nor turned off counts as enabled.
  Result<bool> is_enabled() const;
  Result<void> enable() const;
  Result<void> disable() const;

  std::string entry_text() const;

 private:
  std::string identifier_;
  std::string name_;
  std::string comment_;
  std::string executable_;
  std::vector<std::string> args_;
};

// The Exec value for a program and its arguments, quoted and escaped as the
// desktop entry format asks.
std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args);
// The Exec value that starts the program with its arguments through GLib's
// launcher as well: a program path with "%" is started through /bin/sh.
std::string autostart_exec_line(const std::string& program, const std::vector<std::string>& args);

// The running executable (/proc/self/exe).
Result<std::string> current_executable();

}  // namespace desktop
