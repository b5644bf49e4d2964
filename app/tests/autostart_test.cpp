// Start with the system: the framework's entry when the program has no package
// identity (always on Linux), the package's start-up task when it has one (a fake
// of the package services here), and how a packaged start decides on the window.
#include <gtest/gtest.h>

#include <app_config/app_config.hpp>
#include <desktop/headless.hpp>

#include "torvane/application.hpp"
#include "torvane/autostart.hpp"

namespace torvane {
namespace {

using State = StartupTaskState;

constexpr std::uint32_t kElementNotFound = 0x80070490;
// An error with a message is shown as the message followed by the code in brackets.
const PlatformError kNotFound{kElementNotFound, "Elemento no encontrado."};
// An empty message, so its text is the code alone.
const PlatformError kNoMessage{0x8000FFFF, ""};

// Each state of a start-up task and whether the program counts it as enabled.
constexpr std::pair<StartupTaskState, bool> kEveryState[] = {{State::Disabled, false},
                                                             {State::DisabledByUser, false},
                                                             {State::Enabled, true},
                                                             {State::DisabledByPolicy, false},
                                                             {State::EnabledByPolicy, true}};

// Answers whatever each field holds and counts every call, so tests can prove which calls a path
// made and which it skipped; disable_result holds success until a test sets it.
struct FakeTask : StartupTask {
  PlatformResult<State> current = State::Disabled;
  PlatformResult<State> after_enable = State::Enabled;
  PlatformResult<void> disable_result;
  int state_reads = 0;
  int enables = 0;
  int disables = 0;

  PlatformResult<State> state() override {
    ++state_reads;
    return current;
  }
  PlatformResult<State> request_enable() override {
    ++enables;
    return after_enable;
  }
  PlatformResult<void> disable() override {
    ++disables;
    return disable_result;
  }
};

// probe starts at the packaged answer and kind starts empty, so by default this is a package whose
// activation kind cannot be read; lookup_error makes every task lookup fail, and lookups records
// each id asked for.
struct FakePackage : PackagePlatform {
  std::uint32_t probe = kErrorInsufficientBuffer;
  std::optional<std::int32_t> kind;
  std::shared_ptr<FakeTask> task = std::make_shared<FakeTask>();
  std::optional<PlatformError> lookup_error;
  std::vector<std::string> lookups;

  std::uint32_t package_full_name_probe() override { return probe; }
  std::optional<std::int32_t> activation_kind() override { return kind; }
  PlatformResult<std::shared_ptr<StartupTask>> startup_task(std::string_view id) override {
    lookups.emplace_back(id);
    if (lookup_error) return std::unexpected(*lookup_error);
    return task;
  }
};

class AutostartTest : public ::testing::Test {
 protected:
  // Built with the framework's start-up entry, passing --minimized, and never started; each test
  // gets its own app and fake.
  desktop::HeadlessApp app{desktop::Builder{}.with_autostart({"--minimized"}), app_config::build_app_context({})};
  FakePackage package;
};

TEST_F(AutostartTest, PlatformErrorText) {
  // The code is printed as 0x and eight upper-case hex digits, so 0x1A becomes 0x0000001A.
  EXPECT_EQ(kNotFound.text(), "Elemento no encontrado. (0x80070490)");
  EXPECT_EQ(kNoMessage.text(), "0x8000FFFF");
  EXPECT_EQ((PlatformError{0x1A, "x"}.text()), "x (0x0000001A)");
}

TEST_F(AutostartTest, LinuxHasNoPackageIdentity) {
  // On Linux there is no package platform, so the unpackaged path is the only one taken.
  EXPECT_EQ(package_platform(), nullptr);
  EXPECT_FALSE(is_packaged());
}

// Only GetCurrentPackageFullName's "buffer too small" means a package identity.
TEST_F(AutostartTest, PackagedExactlyWhenTheNameProbeAsksForABuffer) {
  // Of these codes only 122 is taken as packaged; a null platform never is.
  const std::pair<std::uint32_t, bool> cases[] = {
      {122, true}, {0, false}, {15700 /* no package */, false}, {87, false}};
  for (const auto& [probe, packaged] : cases) {
    package.probe = probe;
    EXPECT_EQ(is_packaged(&package), packaged) << probe;
  }
  EXPECT_FALSE(is_packaged(nullptr));
}

TEST_F(AutostartTest, TheWindowStaysHiddenForMinimizedOrAPackagedStartupTaskLaunch) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::uint32_t probe;
    std::optional<std::int32_t> kind;
    bool hidden;
  };
  // --minimized matches only as an exact element, anywhere in the arguments including the first.
  // The activation kind counts only with a package identity, so kind 1020 hides the window only
  // when the probe says packaged.
  const Case cases[] = {
      {"plain start", {"torvane"}, 15700, std::nullopt, false},
      {"--minimized", {"torvane", "--minimized"}, 15700, std::nullopt, true},
      {"--minimized as the program path", {"--minimized"}, 15700, std::nullopt, true},
      {"other letter case", {"torvane", "--Minimized"}, 15700, std::nullopt, false},
      {"with a value", {"torvane", "--minimized=true"}, 15700, std::nullopt, false},
      {"packaged, start-up task", {"torvane"}, 122, 1020, true},
      {"packaged, Start menu", {"torvane"}, 122, 0, false},
      {"packaged, activation unreadable", {"torvane"}, 122, std::nullopt, false},
      {"not packaged, start-up task kind", {"torvane"}, 15700, 1020, false},
      {"packaged, --minimized", {"torvane", "--minimized"}, 122, 0, true},
  };
  for (const Case& c : cases) {
    package.probe = c.probe;
    package.kind = c.kind;
    EXPECT_EQ(starts_hidden(c.args, &package), c.hidden) << c.what;
  }
  EXPECT_FALSE(starts_hidden({"torvane"}, nullptr));
}

// set_autostart answers the state after the change, and turning off what is already off is still
// false. Once the framework reports a fault, each call answers its text unchanged.
TEST_F(AutostartTest, UnpackagedUsesTheFrameworksEntry) {
  EXPECT_EQ(get_autostart(app), false);
  EXPECT_EQ(set_autostart(app, true), true);
  EXPECT_EQ(app.autostart_is_enabled(), true);
  EXPECT_EQ(get_autostart(app), true);
  EXPECT_EQ(set_autostart(app, false), false);
  EXPECT_EQ(get_autostart(app), false);
  EXPECT_EQ(set_autostart(app, false), false);

  app.set_fault(desktop::Fault::Autostart, "autostart: Permission denied");
  EXPECT_EQ(get_autostart(app), std::unexpected(std::string("autostart: Permission denied")));
  EXPECT_EQ(set_autostart(app, true), std::unexpected(std::string("autostart: Permission denied")));
  EXPECT_EQ(set_autostart(app, false), std::unexpected(std::string("autostart: Permission denied")));
}

TEST_F(AutostartTest, UnpackagedWithoutThePluginAnswersTheFrameworksText) {
  // Built without the start-up entry; the error text the framework gives is passed through as it
  // is.
  desktop::HeadlessApp bare({}, app_config::build_app_context({}));
  const auto expected = bare.autostart_is_enabled().error().text();
  EXPECT_EQ(get_autostart(bare), std::unexpected(expected));
  EXPECT_EQ(set_autostart(bare, true), std::unexpected(expected));
}

TEST_F(AutostartTest, PackagedReadCountsEnabledAndEnabledByPolicy) {
  for (const auto& [state, enabled] : kEveryState) {
    package.task->current = state;
    EXPECT_EQ(get_autostart(app, &package), enabled) << static_cast<int>(state);
  }
  // The framework's entry is not consulted on the packaged path.
  EXPECT_EQ(app.autostart_is_enabled(), false);
  // Five reads make five lookups under the same task id, so the task is fetched again on each call
  // and never kept.
  EXPECT_EQ(package.lookups, std::vector<std::string>(5, "BrisquellStartup"));
}

TEST_F(AutostartTest, PackagedEnableAnswersTheStateThatResults) {
  for (const auto& [state, enabled] : kEveryState) {
    package.task->after_enable = state;
    EXPECT_EQ(set_autostart(app, true, &package), enabled) << static_cast<int>(state);
  }
  EXPECT_EQ(package.task->enables, 5);
  // Enabling answers request_enable's own result without a separate state read, so EnabledByPolicy
  // still counts as on and DisabledByUser as off.
  EXPECT_EQ(package.task->state_reads, 0);
  EXPECT_EQ(app.autostart_is_enabled(), false);
}

TEST_F(AutostartTest, PackagedDisableAnswersFalseWithoutReadingTheStateAgain) {
  package.task->current = State::Enabled;
  EXPECT_EQ(set_autostart(app, false, &package), false);
  EXPECT_EQ(package.task->disables, 1);
  // Disabling answers false straight after disable() succeeds.
  EXPECT_EQ(package.task->state_reads, 0);
}

// Every call fetches the task anew; each failing step answers with its error text.
TEST_F(AutostartTest, PackagedFailuresAnswerThePlatformsText) {
  struct Case {
    const char* what;
    std::function<void(FakePackage&)> arrange;
    std::function<std::expected<bool, std::string>(desktop::App&, FakePackage&)> call;
    std::string text;
  };
  const auto get = [](desktop::App& a, FakePackage& p) { return get_autostart(a, &p); };
  const auto enable = [](desktop::App& a, FakePackage& p) { return set_autostart(a, true, &p); };
  const auto disable = [](desktop::App& a, FakePackage& p) { return set_autostart(a, false, &p); };
  // Each step that can fail is covered: the lookup on all three paths, then the state read, the
  // enable and the disable.
  const Case cases[] = {
      {"no task, read", [](FakePackage& p) { p.lookup_error = kNotFound; }, get,
       "Elemento no encontrado. (0x80070490)"},
      {"no task, enable", [](FakePackage& p) { p.lookup_error = kNotFound; }, enable,
       "Elemento no encontrado. (0x80070490)"},
      {"no task, disable", [](FakePackage& p) { p.lookup_error = kNotFound; }, disable,
       "Elemento no encontrado. (0x80070490)"},
      {"state unreadable", [](FakePackage& p) { p.task->current = std::unexpected(kNoMessage); }, get,
       "0x8000FFFF"},
      {"enable refused", [](FakePackage& p) { p.task->after_enable = std::unexpected(kNoMessage); }, enable,
       "0x8000FFFF"},
      {"disable refused", [](FakePackage& p) { p.task->disable_result = std::unexpected(kNotFound); }, disable,
       "Elemento no encontrado. (0x80070490)"},
  };
  // A fresh fake per case, so the lookup count is that call's alone and an earlier failure cannot
  // carry over.
  for (const Case& c : cases) {
    FakePackage fresh;
    c.arrange(fresh);
    EXPECT_EQ(c.call(app, fresh), std::unexpected(c.text)) << c.what;
    EXPECT_EQ(fresh.lookups.size(), 1U) << c.what;
  }
  EXPECT_EQ(app.autostart_is_enabled(), false);
}

// The same program, once with a package identity and once without.
TEST_F(AutostartTest, TheKindOfInstallIsDecidedOnEveryCall) {
  package.task->after_enable = State::Enabled;
  // The default probe is packaged, so the task is enabled and the framework's entry stays off.
  EXPECT_EQ(set_autostart(app, true, &package), true);
  EXPECT_EQ(app.autostart_is_enabled(), false);
  package.probe = 15700;
  // With the probe now unpackaged, the same call goes to the framework's entry and makes no second
  // lookup.
  EXPECT_EQ(set_autostart(app, true, &package), true);
  EXPECT_EQ(app.autostart_is_enabled(), true);
  EXPECT_EQ(package.lookups.size(), 1U);
}

}  // namespace
}  // namespace torvane
