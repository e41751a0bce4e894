#pragma once

#include "Platform/LoginItems/LoginItems.hpp"
#include "PlatformTests/Contracts/Contract.hpp"

namespace contracts {

struct LoginItemsHarness {
  virtual ~LoginItemsHarness() = default;
  virtual platform::LoginItems& loginItems() = 0;
  // The user removes the application's login item in the system's settings.
  virtual void removeElsewhere() = 0;
  // The system is made to refuse every change from now on (a registered item may go with it).
  virtual void refuseChanges() = 0;
};

using LoginItemsContract = ContractTest<LoginItemsHarness>;

}  // namespace contracts
