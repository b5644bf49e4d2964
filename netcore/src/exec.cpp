/*
 * Runs external commands and turns their outcome into results: each run is logged at debug level
 * under its own target, output is decoded as UTF-8 with bad bytes replaced, and a nonzero exit
 * becomes a CommandFailed error with a trimmed message. Helpers render command lines for display,
 * double single quotes, and map a cancelled elevation to PermissionDenied.
 */
#include "netcore/exec.hpp"

#include <spdlog/spdlog.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <mutex>

#include "process.hpp"

namespace netcore {

namespace {

constexpr const char* kExecTarget = "netcore::exec";

// The logger of our target. When the application has not registered one, it is
// derived from the process-wide logger: it shares its sinks and takes the registry's
// pattern and the level configured for the target. Without an installed logger
// the level stays at info and debug lines are never rendered.
std::shared_ptr<spdlog::logger> exec_logger() {
  // Looked up once without the lock for the common case and again under it, so two first callers
  // do not both clone.
  if (auto logger = spdlog::get(kExecTarget)) return logger;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto logger = spdlog::get(kExecTarget)) return logger;
  auto base = spdlog::default_logger();
  if (!base) return nullptr;
  auto logger = base->clone(kExecTarget);
  try {
    spdlog::initialize_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    // Registered by someone else in the meantime.
    return spdlog::get(kExecTarget);
  }
  return logger;
}

bool needs_quotes(const std::string& arg) { return arg.empty() || arg.find(' ') != std::string::npos; }

}  // namespace

// A text for logs and error messages, not a shell line: ping with args {"-n", "1", "a b", ""}
// renders as ping -n 1 "a b" "".
std::string command_line_text(const CommandSpec& spec) {
  std::string text = spec.program;
  for (const auto& arg : spec.args) {
    text += ' ';
    if (needs_quotes(arg)) {
      text += '"';
      text += arg;
      text += '"';
    } else {
      text += arg;
    }
  }
  return text;
}

std::string decode_lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    // ICU consumes one maximal ill-formed subpart per U+FFFD.
    U8_NEXT_OR_FFFD(s, i, length, c);
    // A genuine U+FFFD comes out with the same bytes, so the output equals the input exactly when
    // the input is valid UTF-8; read_utf8_file relies on that.
    if (c == 0xfffd) {
      out += "\xef\xbf\xbd";  // also the bytes of a U+FFFD that was there
    } else {
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

// Strips leading and trailing code points with the White_Space property, a no-break space as well
// as "\n"; ill-formed bytes decode to U+FFFD, which is not white space, so trimming stops there.
std::string trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(s, next, length, c);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c = 0;
    U8_PREV_OR_FFFD(s, begin, prev, c);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

Result<std::string> run_command(const CommandSpec& spec) { return run_command_keeping(spec, -1); }

Result<std::string> run_command_keeping(const CommandSpec& spec, int kept_open) {
  // The command text is built only when a debug line would be rendered.
  if (auto logger = exec_logger(); logger && logger->should_log(spdlog::level::debug)) {
    logger->debug("exec: {}", command_line_text(spec));
  }
  auto child = platform::run_child(spec, kept_open);
  if (!child) return std::unexpected(std::move(child.error()));
  if (child->code == 0) return decode_lossy_utf8(child->out);
  auto message = trim_white_space(decode_lossy_utf8(child->err));
  // When stderr is blank after trimming, stdout supplies the error text.
  if (message.empty()) message = trim_white_space(decode_lossy_utf8(child->out));
  return std::unexpected(CoreError::command_failed(command_line_text(spec), child->code, std::move(message)));
}

// Doubles each single quote, so it's becomes it''s; the caller adds the enclosing quotes.
std::string ps_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

CoreError map_elevation_cancel(CoreError error) {
  const auto* failed = error.get<CoreError::CommandFailed>();
  if (!failed) return error;
  // Any one sign suffices: exit code 126, the text -128 in stderr, or "cancel" in stderr
  // lowercased with the root locale; errors of other kinds pass through unchanged.
  bool cancelled = failed->code == 126 || failed->stderr_text.find("-128") != std::string::npos;
  if (!cancelled) {
    std::string lower;
    icu::UnicodeString::fromUTF8(failed->stderr_text).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    cancelled = lower.find("cancel") != std::string::npos;
  }
  return cancelled ? CoreError::permission_denied() : error;
}

}  // namespace netcore
