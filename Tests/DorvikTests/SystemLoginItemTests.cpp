/*
 * Checks SystemLoginItem against two backends: an in-memory fake whose state the test sets
 * directly, and the running program's real autostart entry under a temporary configuration folder.
 * The first test passes each platform state through status(), then makes the fake refuse changes
 * to see how LaunchAtLogin::set reports it. The second turns the switch on and off and watches the
 * desktop file appear and vanish.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Dorvik/SystemLoginItem.hpp"
#include "DorvikCore/LaunchAtLogin.hpp"
#include "Platform/LoginItems/InMemoryLoginItems.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

using namespace dorvik;
using platform::LoginItemState;

namespace {

TEST(SystemLoginItem, MapsTheSystemsStatusOneToOne) {
  auto system = std::make_unique<platform::InMemoryLoginItems>();
  // The raw pointer is kept because ownership moves into item; the test still drives the fake
  // through it.
  auto* raw = system.get();
  SystemLoginItem item(std::move(system));
  const struct {
    LoginItemState system;
    LoginItemStatus status;
  } cases[] = {
      {LoginItemState::notRegistered, LoginItemStatus::off},
      {LoginItemState::enabled, LoginItemStatus::on},
      {LoginItemState::requiresApproval, LoginItemStatus::needsApproval},
      {LoginItemState::notFound, LoginItemStatus::notFound},
  };
  for (const auto& c : cases) {
    raw->setStatus(c.system);
    EXPECT_EQ(item.status(), c.status);
  }

  raw->setStatus(LoginItemState::notRegistered);
  raw->refuseChanges("Operation not permitted");
  // set yields the failure text behind a fixed prefix, and std::nullopt when the change succeeds
  // (as the next test shows).
  EXPECT_EQ(LaunchAtLogin::set(true, item), "Couldn't change this: Operation not permitted");
  // A refused change leaves the status where the system had it, off here.
  EXPECT_EQ(LaunchAtLogin::state(item.status()), LaunchAtLogin::state(LoginItemStatus::off));
}

// The switch turns the running program's autostart entry on and off under a temporary
// configuration folder.
TEST(SystemLoginItem, TheMainAppsSwitchWritesAndRemovesItsAutostartEntry) {
  testsupport::TemporaryDirectory folder;
  // For the test's lifetime XDG_CONFIG_HOME points at the temporary folder, so the entry is
  // written there and not into the user's own configuration.
  const testsupport::ScopedEnvironment configuration("XDG_CONFIG_HOME", folder.path().string());

  SystemLoginItem item = SystemLoginItem::mainApp();
  const auto entry = folder.path() / "autostart" / "dorvik.desktop";
  EXPECT_EQ(LaunchAtLogin::state(item.status()).isOn, false);
  EXPECT_EQ(LaunchAtLogin::set(true, item), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(item.status(), LoginItemStatus::on);  // this test program is the executable it names
  EXPECT_EQ(LaunchAtLogin::set(false, item), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(item.status(), LoginItemStatus::off);
}

}  // namespace
