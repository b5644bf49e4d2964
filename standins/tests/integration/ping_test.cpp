// ping's echo inside the test's namespaces: a raw socket as root, the system's
// ping for other users (unprivileged ICMP sockets are closed here).
#include <gtest/gtest.h>

#include "harness.hpp"

namespace standins::testing {
namespace {

class Ping : public NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto done = netsh(
        {"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.10", "255.255.255.0", "none"});
    ASSERT_EQ(done.code, 0) << done.err;
  }
  Finished ping(const Command& args, bool nobody = false) const {
    Command command{program("ping")};
    command.insert(command.end(), args.begin(), args.end());
    return in_lan(nobody ? as_nobody(command) : command);
  }
};

TEST_F(Ping, AnAnswerGivesExitCodeZero) {
  for (const bool nobody : {false, true}) {
    const auto result = ping({"-n", "1", "-w", "1000", "10.77.0.1"}, nobody);
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    // The exact text is checked only for root; for nobody only the exit code must agree.
    if (!nobody) {
      EXPECT_TRUE(
          result.out.starts_with("\nHaciendo ping a 10.77.0.1 con 32 bytes de datos:\n"
                                 "Respuesta desde 10.77.0.1: bytes=32 tiempo"))
          << result.out;
      // The reply comes from the peer namespace on the same kernel, whose default TTL is 64.
      EXPECT_NE(result.out.find(" TTL=64\n"), std::string::npos) << result.out;
      EXPECT_TRUE(
          result.out.ends_with("\nEstadísticas de ping para 10.77.0.1:\n"
                               "    Paquetes: enviados = 1, recibidos = 1, perdidos = 0\n"
                               "    (0% perdidos),\n"))
          << result.out;
    }
  }
}

// Runs only as root; "localhost" must also resolve from inside the namespace.
TEST_F(Ping, Ipv6AndLoopback) {
  for (const char* host : {"::1", "127.0.0.1", "localhost"}) {
    const auto result = ping({"-n", "1", "-w", "1000", host});
    EXPECT_EQ(result.code, 0) << host << ": " << result.out << result.err;
  }
}

TEST_F(Ping, NoAnswerGivesExitCodeOne) {
  for (const bool nobody : {false, true}) {
    const auto result = ping({"-n", "2", "-w", "200", "10.77.0.99"}, nobody);
    EXPECT_EQ(result.code, 1) << result.out << result.err;
    if (!nobody) {
      EXPECT_EQ(result.out,
                "\nHaciendo ping a 10.77.0.99 con 32 bytes de datos:\n"
                "Tiempo de espera agotado para esta solicitud.\n"
                "Tiempo de espera agotado para esta solicitud.\n"
                "\nEstadísticas de ping para 10.77.0.99:\n"
                "    Paquetes: enviados = 2, recibidos = 0, perdidos = 2\n"
                "    (100% perdidos),\n");
    }
  }
}

TEST_F(Ping, RefusesBadArgumentsAndUnknownHosts) {
  struct Case {
    Command args;
    const char* err;
  };
  const std::vector<Case> cases{
      {{"-c", "1", "10.77.0.1"}, "Opción no válida: -c\n"},
      {{"-n", "1", "-w", "1000"}, "Debe especificarse un nombre de host o una dirección IP.\n"},
      {{"-n", "1", "-w", "1000", "-f10.77.0.1"}, "Opción no válida: -f10.77.0.1\n"},
      {{"-n", "1", "-w", "1000", "no-such-host.invalid"},
       "La solicitud de ping no pudo encontrar el host no-such-host.invalid. Compruebe el nombre y vuelva a "
       "intentarlo.\n"},
  };
  for (const bool nobody : {false, true}) {
    for (const auto& c : cases) {
      const auto result = ping(c.args, nobody);
      EXPECT_EQ(result.code, 1);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.out, "");
    }
  }
}

}  // namespace
}  // namespace standins::testing
