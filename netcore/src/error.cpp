/*
 * Builds the error values shown to users and written to logs: IoError for operating-system and
 * free-form I/O failures, and CoreError, a variant over error kinds, whose text gives a Spanish
 * message and whose debug gives a structural form with quoted strings.
 */
#include "netcore/error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace netcore {

// The message reads "<system text> (os error N)", and N is also kept as os_code.
IoError IoError::from_errno(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return IoError{code, fmt::format("{} (os error {})", text, code), std::nullopt};
}

// A free-form error: no os code and no cause.
IoError IoError::other(std::string text) { return IoError{std::nullopt, std::move(text), {}}; }

// With an os code the form is Os { code: N, message: "..." }, otherwise Custom { message: "..." };
// the message always passes through debug_quote.
std::string IoError::debug() const {
  if (os_code) return fmt::format("Os {{ code: {}, message: {} }}", *os_code, debug_quote(message));
  return fmt::format("Custom {{ message: {} }}", debug_quote(message));
}

// Prints Some(1) for a code of 1 and None when there is no code.
std::string debug_code(std::optional<std::int32_t> code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

namespace {
// Merges the lambdas into one callable for std::visit; a kind of kind_ without a matching lambda
// stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
}  // namespace

// Io and Json errors defer to their nested error's own text; the other kinds get a fixed Spanish
// prefix.
std::string CoreError::text() const {
  return std::visit(
      Overload{
          [](const Invalid& e) { return "configuración inválida: " + e.text; },
          [](const Unsupported& e) { return "no soportado en esta plataforma: " + e.text; },
          [](const PermissionDenied&) { return std::string("permiso denegado o elevación cancelada"); },
          [](const CommandFailed& e) {
            // The code goes through debug_code, so a missing exit code reads "código None".
            return fmt::format("el comando `{}` falló (código {}): {}", e.cmd, debug_code(e.code),
                               e.stderr_text);
          },
          [](const Decrypt&) { return std::string("contraseña incorrecta o archivo dañado"); },
          [](const AdapterNotFound& e) { return "adaptador no encontrado: " + e.name; },
          [](const Io& e) { return e.error.text(); },
          [](const Json& e) { return e.error.text(); },
      },
      kind_);
}

std::string CoreError::debug() const {
  return std::visit(
      Overload{
          [](const Invalid& e) { return "Invalid(" + debug_quote(e.text) + ")"; },
          [](const Unsupported& e) { return "Unsupported(" + debug_quote(e.text) + ")"; },
          [](const PermissionDenied&) { return std::string("PermissionDenied"); },
          [](const CommandFailed& e) {
            return fmt::format("CommandFailed {{ cmd: {}, code: {}, stderr: {} }}", debug_quote(e.cmd),
                               debug_code(e.code), debug_quote(e.stderr_text));
          },
          [](const Decrypt&) { return std::string("Decrypt"); },
          [](const AdapterNotFound& e) { return "AdapterNotFound(" + debug_quote(e.name) + ")"; },
          [](const Io& e) { return "Io(" + e.error.debug() + ")"; },
          [](const Json& e) { return "Json(" + e.error.debug() + ")"; },
      },
      kind_);
}

// Only Io errors carry a cause; every other kind gives none.
std::optional<std::string> CoreError::cause() const {
  if (const auto* e = get<Io>()) return e->error.cause;
  return std::nullopt;
}

}  // namespace netcore
