/*
 * Checks both renderings of each CoreError kind: text(), the user-facing message, and debug(), the
 * structured form. A table of TextCase rows drives one loop over all the kinds. Two further tests
 * check which kinds report a cause and how debug_quote escapes control characters.
 */
#include "netcore/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace netcore {
namespace {

// One table row: a label for SCOPED_TRACE, the error itself, and its expected text() and debug()
// strings.
struct TextCase {
  const char* what;
  CoreError error;
  const char* text;
  const char* debug;
};

TEST(CoreErrorTest, TextAndDebugForms) {
  // The rows show that text() keeps quotes and newlines raw, while debug() escapes them inside
  // quoted strings. An exit code appears as Some(n) or None in both forms, negative codes
  // included. Io errors built from errno put the system message plus "(os error n)" in both forms.
  const TextCase cases[] = {
      {"invalid", CoreError::invalid("máximo 4 servidores DNS"),
       "configuración inválida: máximo 4 servidores DNS", "Invalid(\"máximo 4 servidores DNS\")"},
      {"invalid with quote", CoreError::invalid("nombre \"x\"\n"), "configuración inválida: nombre \"x\"\n",
       R"x(Invalid("nombre \"x\"\n"))x"},
      {"unsupported", CoreError::unsupported("wifi"), "no soportado en esta plataforma: wifi",
       "Unsupported(\"wifi\")"},
      {"permission", CoreError::permission_denied(), "permiso denegado o elevación cancelada",
       "PermissionDenied"},
      {"command with code",
       CoreError::command_failed("netsh interface ipv4 set address name=\"Wi-Fi\" source=dhcp", 1,
                                 "El sistema no puede encontrar el archivo\nespecificado."),
       "el comando `netsh interface ipv4 set address name=\"Wi-Fi\" source=dhcp` falló (código Some(1)): "
       "El sistema no puede encontrar el archivo\nespecificado.",
       R"x(CommandFailed { cmd: "netsh interface ipv4 set address name=\"Wi-Fi\" source=dhcp", code: Some(1), stderr: "El sistema no puede encontrar el archivo\nespecificado." })x"},
      {"command negative code", CoreError::command_failed("x", -1, ""), "el comando `x` falló (código Some(-1)): ",
       R"x(CommandFailed { cmd: "x", code: Some(-1), stderr: "" })x"},
      {"command without code", CoreError::command_failed("ping", std::nullopt, "killed"),
       "el comando `ping` falló (código None): killed", R"x(CommandFailed { cmd: "ping", code: None, stderr: "killed" })x"},
      {"decrypt", CoreError::decrypt(), "contraseña incorrecta o archivo dañado", "Decrypt"},
      {"adapter", CoreError::adapter_not_found("eth9"), "adaptador no encontrado: eth9", "AdapterNotFound(\"eth9\")"},
      {"io from the system", CoreError::io_errno(ENOENT), "No such file or directory (os error 2)",
       R"x(Io(Os { code: 2, message: "No such file or directory (os error 2)" }))x"},
      {"io of our own", CoreError::io_other("program not found"), "program not found",
       R"x(Io(Custom { message: "program not found" }))x"},
      {"json", CoreError::json("missing field `id` at line 1 column 2"), "missing field `id` at line 1 column 2",
       R"x(Json(Error("missing field `id` at line 1 column 2")))x"},
  };
  for (const auto& c : cases) {
    // Every row runs the same two assertions, so the trace label is the only way to tell which row
    // failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// Only an Io error wrapping an IoError whose cause was set reports that cause. An Io error built
// from errno, and other kinds such as Invalid, give nullopt.
TEST(CoreErrorTest, OnlyWrappedErrorsNameACause) {
  IoError wrapped = IoError::other("reading failed");
  wrapped.cause = "disk on fire";
  EXPECT_EQ(CoreError::io(wrapped).cause(), "disk on fire");
  EXPECT_EQ(CoreError::io_errno(EACCES).cause(), std::nullopt);
  EXPECT_EQ(CoreError::invalid("x").cause(), std::nullopt);
}

TEST(CoreErrorTest, ControlCharactersAreEscapedInTheDebugForm) {
  EXPECT_EQ(debug_quote(std::string("a\x01\tb\\", 5)), R"x("a\u{1}\tb\\")x");
}

}  // namespace
}  // namespace netcore
