#include "autostart.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "folders.hpp"

namespace desktop {

namespace {

// An entry that we write takes a few hundred bytes; the main thread reads it.
constexpr std::size_t kMaxEntryBytes = std::size_t{64} << 10;

std::unexpected<Error> os_fail(std::string_view what, int code) {
  return fail(fmt::format("{}: {}", what, std::strerror(code)));
}

// The entry's text, or none when there is no entry. Only a regular file of at
// most kMaxEntryBytes is read: a FIFO or a device in its place would block the
// caller (the main thread), and a huge file would freeze it.
Result<std::optional<std::string>> read_entry(const std::string& path) {
  const std::string refused =
      fmt::format("«{}» no es un archivo regular; quítelo de la carpeta de inicio automático", path);
  const std::string too_large = fmt::format(
      "«{}» ocupa más de {} KiB, el máximo que se lee; quítelo de la carpeta de inicio automático", path,
      kMaxEntryBytes >> 10);
  // Looked at before it is opened: opening a device may do something by itself.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return os_fail(path, errno);
  }
  if (!S_ISREG(before.st_mode)) return fail(refused);
  // Checked again once open, in case something else took its place meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return os_fail(path, errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(refused);
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxEntryBytes) {
    ::close(fd);
    return fail(too_large);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return os_fail(path, code);
    }
    if (n == 0) break;
    // A file that grows meanwhile, or says it has no size, is held to the same bound.
    if (static_cast<std::size_t>(n) > kMaxEntryBytes - text.size()) {
      ::close(fd);
      return fail(too_large);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

// Characters that force an argument into double quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string quote_argument(const std::string& arg) {
  std::string out;
  if (!arg.empty() && arg.find_first_of(kReserved) == std::string::npos) {
    out = arg;
  } else {
    out = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  // "%" starts a field code.
  std::string escaped;
  for (char c : out) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

// The general escapes of a string value, applied after the quoting above.
std::string escape_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Result<std::string> config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");  // NOLINT(concurrency-mt-unsafe)
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {  // NOLINT
    return std::string(pw->pw_dir) + "/.config";
  }
  return fail("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r") - b + 1));
}

}  // namespace

std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line = quote_argument(program);
  for (const std::string& a : args) line += " " + quote_argument(a);
  return escape_value(line);
}

std::string autostart_exec_line(const std::string& program, const std::vector<std::string>& args) {
  if (program.find('%') == std::string::npos) return desktop_exec_line(program, args);
  // GLib's launcher (GNOME's) looks the program up before it turns "%%" back
  // into "%", finds no such file and refuses the entry. The shell, which it
  // does find, starts the program from an argument, where "%%" is expanded.
  std::vector<std::string> shell_args = {"-c", "exec \"$0\" \"$@\"", program};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  return desktop_exec_line("/bin/sh", shell_args);
}

Result<std::string> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("/proc/self/exe: {}", ec.message()));
  return path.string();
}

Autostart::Autostart(std::string identifier, std::string name, std::string comment, std::string executable,
                     std::vector<std::string> args)
    : identifier_(std::move(identifier)),
      name_(std::move(name)),
      comment_(std::move(comment)),
      executable_(std::move(executable)),
      args_(std::move(args)) {}

Result<std::string> Autostart::entry_path() const {
  auto home = config_home();
  if (!home) return std::unexpected(home.error());
  return fmt::format("{}/autostart/{}.desktop", *home, identifier_);
}

std::string Autostart::entry_text() const {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Comment={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      escape_value(name_), escape_value(comment_), autostart_exec_line(executable_, args_));
}

Result<bool> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  auto text = read_entry(*path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return false;
  std::istringstream in(**text);
  bool in_entry = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (t.empty() || t.front() == '#') continue;
    if (t.front() == '[') {
      in_entry = t == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(std::string_view(t).substr(0, eq));
    const std::string value = trim(std::string_view(t).substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

Result<void> Autostart::enable() const {
  // Desktop entries are UTF-8: GLib's launcher refuses one with other bytes.
  if (g_utf8_validate(executable_.data(), static_cast<gssize>(executable_.size()), nullptr) == FALSE) {
    return fail("la ruta del programa no es UTF-8 válido; mueva Torvane a una carpeta con otro nombre");
  }
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  const std::filesystem::path target(*path);
  // A file that another user could put in this folder would run as this user at
  // the next login.
  if (auto made = make_private_folders(target.parent_path()); !made) return made;
  // A temporary file of this save's own: whatever stands at a fixed name (a
  // link, a FIFO, a leftover of a killed save) is never opened.
  std::string tmp = *path + ".XXXXXX.tmp";
  const int fd = ::mkostemps(tmp.data(), 4, O_CLOEXEC);
  if (fd < 0) return os_fail(*path + ".tmp", errno);
  if (::fchmod(fd, 0600) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return os_fail(tmp, code);
  }
  const std::string text = entry_text();
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return os_fail(tmp, code);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path->c_str()) != 0) {
    const int code = errno;
    ::unlink(tmp.c_str());
    return os_fail(*path, code);
  }
  return {};
}

Result<void> Autostart::disable() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return os_fail(*path, errno);
  return {};
}

}  // namespace desktop
