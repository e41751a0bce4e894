/*
 * Contract for login-item registration. It checks that status follows register and unregister,
 * that repeating either is harmless, and that status reflects changes made outside the object. A
 * refused change must surface as a platform::Error with a non-empty localized reason and leave the
 * item unregistered.
 */
#include "PlatformTests/Contracts/LoginItemsContract.hpp"

#include "Platform/Core/Error.hpp"
#include "Support/ExpectError.hpp"

namespace contracts {

namespace {

using platform::LoginItemState;

TEST_P(LoginItemsContract, RegisteringAndUnregisteringChangeTheStatus) {
  auto& items = harness->loginItems();
  EXPECT_EQ(items.status(), LoginItemState::notRegistered);
  items.registerItem();
  EXPECT_EQ(items.status(), LoginItemState::enabled);
  items.registerItem();  // again: still one login item
  EXPECT_EQ(items.status(), LoginItemState::enabled);
  items.unregisterItem();
  EXPECT_EQ(items.status(), LoginItemState::notRegistered);
  EXPECT_NO_THROW(items.unregisterItem());  // nothing to remove
  EXPECT_EQ(items.status(), LoginItemState::notRegistered);
}

// removeElsewhere changes the system behind the object's back; reading notRegistered afterwards
// shows status is not cached from the earlier registerItem.
TEST_P(LoginItemsContract, TheStatusIsAskedOfTheSystemOnEveryCall) {
  auto& items = harness->loginItems();
  items.registerItem();
  harness->removeElsewhere();
  EXPECT_EQ(items.status(), LoginItemState::notRegistered);
}

TEST_P(LoginItemsContract, ARefusalThrowsTheSystemsReasonAndChangesNothing) {
  auto& items = harness->loginItems();
  harness->refuseChanges();
  // caughtError hands back the thrown error's localizedDescription, or nothing when no error was
  // thrown, which the ASSERT below turns into a failure.
  const auto refusal = testsupport::caughtError<platform::Error>([&] { items.registerItem(); },
                                                                  &platform::Error::localizedDescription);
  ASSERT_TRUE(refusal) << "the change was refused";
  EXPECT_FALSE(refusal->empty());
  // Nothing was registered before refuseChanges, so notRegistered here shows the refused
  // registration left no item behind.
  EXPECT_EQ(items.status(), LoginItemState::notRegistered);
}

}  // namespace

}  // namespace contracts
