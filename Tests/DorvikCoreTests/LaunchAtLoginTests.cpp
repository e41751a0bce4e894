/*
 * Checks how LaunchAtLogin turns a login-item status into the state shown to the user, and how
 * set() drives a LoginItemService. FakeLoginItem stands in for the service: it counts register and
 * unregister calls and can throw. Tests can therefore see both which calls set() makes and what
 * note a failure produces.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "DorvikCore/LaunchAtLogin.hpp"
#include "Platform/Core/Error.hpp"

using namespace dorvik;

namespace {

// Refusal supplies its message through localizedDescription(), while unregister throws a plain
// std::runtime_error. The refusal test shows that both kinds of error end up in the note text.
struct Refusal : platform::Error {
  std::string localizedDescription() const override { return "Operation not permitted"; }
};

// Counts the calls the switch makes and can refuse them.
struct FakeLoginItem : LoginItemService {
  LoginItemStatus current = LoginItemStatus::off;
  int registers = 0, unregisters = 0;
  bool refuse = false;

  LoginItemStatus status() const override { return current; }
  void registerItem() override {
    ++registers;
    if (refuse) throw Refusal();
    current = LoginItemStatus::on;
  }
  void unregister() override {
    ++unregisters;
    if (refuse) throw std::runtime_error("busy");
    current = LoginItemStatus::off;
  }
};

TEST(LaunchAtLogin, StateOfEachStatus) {
  using S = LoginItemStatus;
  EXPECT_EQ(LaunchAtLogin::state(S::off), (LaunchAtLoginState{false, std::nullopt, false}));
  EXPECT_EQ(LaunchAtLogin::state(S::on), (LaunchAtLoginState{true, std::nullopt, false}));
  // needsApproval counts as on and is the only status whose last flag is true. notFound counts as
  // off but still carries a note.
  EXPECT_EQ(LaunchAtLogin::state(S::needsApproval),
            (LaunchAtLoginState{true, "Waiting for your approval in System Settings \u203A General \u203A Login Items.",
                                true}));
  EXPECT_EQ(LaunchAtLogin::state(S::notFound),
            (LaunchAtLoginState{false,
                                "macOS can't find this copy of Dorvik. Move it to the Applications folder, then try "
                                "again.",
                                false}));
}

TEST(LaunchAtLogin, SetCallsTheServiceOnlyWhenTheStatusDiffers) {
  using S = LoginItemStatus;
  const struct {
    S status;
    bool on;
    int registers, unregisters;
  } cases[] = {
      {S::off, true, 1, 0},          {S::notFound, true, 1, 0},  {S::on, true, 0, 0},
      {S::needsApproval, true, 0, 0}, {S::on, false, 0, 1},      {S::needsApproval, false, 0, 1},
      {S::off, false, 0, 0},         {S::notFound, false, 0, 0},
  };
  for (const auto& c : cases) {
    FakeLoginItem service;
    service.current = c.status;
    EXPECT_EQ(LaunchAtLogin::set(c.on, service), std::nullopt);
    EXPECT_EQ(service.registers, c.registers);
    EXPECT_EQ(service.unregisters, c.unregisters);
  }
}

TEST(LaunchAtLogin, ARefusalBecomesTheNoteAndTheStatusStays) {
  FakeLoginItem service;
  service.refuse = true;
  EXPECT_EQ(LaunchAtLogin::set(true, service), "Couldn't change this: Operation not permitted");
  // The fake throws before it updates current, so the status after a refusal is the one from
  // before the call.
  EXPECT_EQ(LaunchAtLogin::state(service.status()).isOn, false);
  service.current = LoginItemStatus::on;
  EXPECT_EQ(LaunchAtLogin::set(false, service), "Couldn't change this: busy");
  EXPECT_EQ(service.status(), LoginItemStatus::on);
}

}  // namespace
