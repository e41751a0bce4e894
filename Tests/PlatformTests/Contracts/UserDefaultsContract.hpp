/*
 * Harness for the user-defaults contract. Each implementation hands out a store through
 * defaults(), and the tests rely on it starting empty, since absent keys are expected to read as
 * null.
 */
#pragma once

#include "PlatformTests/Contracts/Contract.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace contracts {

struct UserDefaultsHarness {
  virtual ~UserDefaultsHarness() = default;
  // An empty store.
  virtual platform::UserDefaults& defaults() = 0;
};

using UserDefaultsContract = ContractTest<UserDefaultsHarness>;

}  // namespace contracts
