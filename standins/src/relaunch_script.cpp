#include "relaunch_script.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "process.hpp"

namespace standins {

namespace {

// Walks the script; positions in messages count bytes from 1.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<void, std::string> literal(std::string_view expected) {
    // Byte-exact and case-sensitive; nothing is skipped, so an extra blank anywhere fails here.
    if (!text_.substr(pos_).starts_with(expected))
      return std::unexpected(
          fmt::format("Script no admitido: se esperaba «{}» en la posición {}", expected, pos_ + 1));
    pos_ += expected.size();
    return {};
  }

  // 'text' with '' standing for one apostrophe.
  std::expected<std::string, std::string> quoted() {
    if (pos_ >= text_.size() || text_[pos_] != '\'')
      return std::unexpected(fmt::format(
          "Script no admitido: se esperaba una cadena entre apóstrofos en la posición {}", pos_ + 1));
    // The 1-based position of the opening apostrophe, since pos_ is 0-based.
    const size_t start = pos_ + 1;
    std::string value;
    // Example: 'it''s' yields it's and leaves the position just after the last apostrophe; a lone
    // apostrophe ends the value.
    for (size_t i = pos_ + 1; i < text_.size(); ++i) {
      if (text_[i] != '\'') {
        value += text_[i];
      } else if (i + 1 < text_.size() && text_[i + 1] == '\'') {
        value += '\'';
        ++i;
      } else {
        pos_ = i + 1;
        return value;
      }
    }
    return std::unexpected(
        fmt::format("Script no admitido: la cadena que empieza en la posición {} no se cierra", start));
  }

  bool at_end() const { return pos_ == text_.size(); }
  size_t position() const { return pos_ + 1; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::expected<Relaunch, std::string> parse_relaunch(std::span<const std::string> args) {
  static constexpr std::array<std::string_view, 5> kOptions{"-NoProfile", "-NonInteractive", "-WindowStyle",
                                                            "Hidden", "-Command"};
  // Exactly the five fixed options, in this order and spelling, plus the script as the sixth and
  // last argument.
  bool options_match = args.size() == kOptions.size() + 1;
  for (size_t i = 0; options_match && i < kOptions.size(); ++i) options_match = args[i] == kOptions[i];
  if (!options_match)
    return std::unexpected(
        std::string("Argumentos no admitidos; se esperaba: -NoProfile -NonInteractive -WindowStyle Hidden "
                    "-Command SCRIPT"));

  Reader reader(args.back());
  Relaunch relaunch;
  auto step = reader.literal("$p = Start-Process -FilePath ");
  if (!step) return std::unexpected(step.error());
  auto path = reader.quoted();
  if (!path) return std::unexpected(path.error());
  relaunch.file_path = std::move(*path);
  step = reader.literal(" -ArgumentList ");
  if (!step) return std::unexpected(step.error());
  // Four values joined by bare commas with no blanks, as in 'a','b','c','d'.
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      step = reader.literal(",");
      if (!step) return std::unexpected(step.error());
    }
    auto value = reader.quoted();
    if (!value) return std::unexpected(value.error());
    relaunch.arguments.push_back(std::move(*value));
  }
  step = reader.literal(" -Verb RunAs -WindowStyle Hidden -PassThru -Wait; exit $p.ExitCode");
  if (!step) return std::unexpected(step.error());
  if (!reader.at_end())
    return std::unexpected(
        fmt::format("Script no admitido: sobra texto desde la posición {}", reader.position()));
  // Checked only after the whole script matched, so a malformed script reports its syntax first.
  if (!relaunch.file_path.starts_with("/"))
    return std::unexpected(std::string("Script no admitido: la ruta del programa debe ser absoluta"));
  return relaunch;
}

std::expected<std::string, std::string> relaunch_program(const Relaunch& relaunch, const std::string& own_dir) {
  if (relaunch.arguments.size() != 4 || relaunch.arguments[0] != "--apply" || relaunch.arguments[2] != "--result")
    return std::unexpected(std::string(
        "Script no admitido: los argumentos deben ser --apply, la petición, --result y la ruta del resultado"));
  if (own_dir.empty())
    return std::unexpected(std::string("No se pudo iniciar el programa: no se conoce la carpeta de powershell.exe"));
  const std::string own = own_dir + "/torvane";
  struct stat wanted {};
  if (::stat(own.c_str(), &wanted) != 0) return std::unexpected("No se pudo iniciar el programa: " + errno_text(errno));
  struct stat named {};
  // stat follows links, and equal device and inode mean the same file, so another path to torvane
  // (a link, a path through "..") is accepted while a different file of that name is not.
  if (::stat(relaunch.file_path.c_str(), &named) != 0 || named.st_dev != wanted.st_dev ||
      named.st_ino != wanted.st_ino)
    return std::unexpected(
        std::string("Script no admitido: solo se puede iniciar el programa torvane que está junto a powershell.exe"));
  return own;
}

}  // namespace standins
