// What the switcher and watcher tests share: the headless application with the
// state in a scratch configuration folder, profile builders, and running a
// blocking call on the pool while the main thread is served.
#pragma once

#include <gtest/gtest.h>

#include <app_config/app_config.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <desktop/headless.hpp>
#include <future>
#include <initializer_list>
#include <memory>
#include <netcore/model.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "test_support/scratch.hpp"
#include "torvane/application.hpp"

namespace torvane::testing {

inline netcore::Uuid uuid(const char* text) { return netcore::Uuid::parse(text).value(); }

inline netcore::Ipv4Config dhcp() { return {netcore::Ipv4Config::Dhcp{}}; }
inline netcore::Ipv4Config fixed(const char* address, std::uint8_t prefix, const char* gateway) {
  return {netcore::Ipv4Config::Static{*netcore::Ipv4Addr::parse(address), prefix,
                                      netcore::Ipv4Addr::parse(gateway)}};
}
inline netcore::DnsConfig auto_dns() { return {netcore::DnsConfig::Auto{}}; }
inline netcore::DnsConfig manual_dns(std::initializer_list<const char*> servers) {
  netcore::DnsConfig::Manual manual;
  for (const char* server : servers) manual.servers.push_back(*netcore::parse_ip_addr(server));
  return {manual};
}

inline netcore::Profile make_profile(const netcore::Uuid& id, std::string name, std::string adapter,
                                     netcore::Ipv4Config ipv4, netcore::DnsConfig dns) {
  netcore::Profile p;
  p.id = id;
  p.name = std::move(name);
  p.adapter = std::move(adapter);
  p.ipv4 = std::move(ipv4);
  p.dns = std::move(dns);
  return p;
}

// A started headless application (with notifications) whose state lives in a
// scratch configuration folder.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app.start());
    app.manage(state);
  }

  static desktop::Builder builder() {
    desktop::Builder b;
    b.with_notifications();
    with_held_page_events(b);
    return b;
  }

  // Runs `fn` on the pool, as the framework runs blocking work, and serves the
  // main thread until it has ended.
  template <class F>
  auto on_pool(F fn) -> std::invoke_result_t<F&> {
    auto done = app.spawn_blocking_task(std::move(fn));
    const bool ended =
        app.pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                       std::chrono::seconds(60));
    if (!ended) throw std::runtime_error("the task did not end within a minute");
    auto result = done.get();
    if (!result) throw std::runtime_error(result.error().text());
    if constexpr (!std::is_void_v<std::invoke_result_t<F&>>) return std::move(*result);
  }

  test_support::ScratchDir config;
  desktop::HeadlessApp app{builder(), app_config::build_app_context(app_config::page_assets())};
  std::shared_ptr<AppState> state = std::make_shared<AppState>(config.path());
};

}  // namespace torvane::testing
