/*
 * Checks parse_ping_args, which reads Windows-style ping options -n and -w in any order around a
 * single host, and is_valid_host. Missing options default to 4 echoes and a 4000 ms wait. Each
 * refusal comes back as a fixed Spanish message.
 */
#include "ping_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace standins {
namespace {

using Args = std::vector<std::string>;

TEST(PingOptions, ReadsWindowsOptionsInAnyOrder) {
  struct Case {
    Args args;
    unsigned count;
    unsigned timeout_ms;
    const char* host;
  };
  const std::vector<Case> cases{
      {{"-n", "1", "-w", "1000", "192.168.1.1"}, 1, 1000, "192.168.1.1"},
      {{"192.168.1.1", "-w", "250", "-n", "3"}, 3, 250, "192.168.1.1"},
      {{"router.lan"}, 4, 4000, "router.lan"},
      {{"-n", "1", "fe80::1"}, 1, 4000, "fe80::1"},
  };
  for (const auto& c : cases) {
    const auto options = parse_ping_args(c.args);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->count, c.count);
    EXPECT_EQ(options->timeout_ms, c.timeout_ms);
    EXPECT_EQ(options->host, c.host);
  }
}

TEST(PingOptions, RefusesBadCommandLines) {
  struct Case {
    Args args;
    const char* message;
  };
  const std::vector<Case> cases{
      {{}, "Debe especificarse un nombre de host o una dirección IP."},
      {{"-n", "1", "-w", "1000"}, "Debe especificarse un nombre de host o una dirección IP."},
      {{"-n"}, "Debe especificarse un valor para la opción -n."},
      {{"-n", "0", "h"}, "Valor incorrecto para la opción -n; el intervalo válido es de 1 a 1000."},
      {{"-w", "-5", "h"}, "Valor incorrecto para la opción -w; el intervalo válido es de 1 a 600000."},
      {{"-w", "1e3", "h"}, "Valor incorrecto para la opción -w; el intervalo válido es de 1 a 600000."},
      {{"-n", "1", "-n", "2", "h"}, "La opción -n aparece más de una vez."},
      {{"-t", "h"}, "Opción no válida: -t"},
      {{"/n", "h"}, "Opción no válida: /n"},
      {{"h", "i"}, "Parámetro de más: i"},
      {{"bad host"}, "Nombre de host no válido: bad host"},
      {{"a;b"}, "Nombre de host no válido: a;b"},
  };
  for (const auto& c : cases) {
    const auto options = parse_ping_args(c.args);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), c.message);
  }
  // A host may not start with a dash, and 253 characters is the longest accepted.
  EXPECT_FALSE(is_valid_host("-c1"));
  EXPECT_FALSE(is_valid_host(std::string(254, 'a')));
  EXPECT_TRUE(is_valid_host(std::string(253, 'a')));
}

}  // namespace
}  // namespace standins
