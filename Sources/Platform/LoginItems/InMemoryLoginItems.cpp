/*
 * Each change sets only state_, and only while no refusal is set; a refusal throws before the
 * state is touched.
 */
#include "Platform/LoginItems/InMemoryLoginItems.hpp"

#include "Platform/LoginItems/LoginItemError.hpp"

namespace platform {

void InMemoryLoginItems::registerItem() {
  if (refusal_) throw LoginItemError(*refusal_);
  state_ = LoginItemState::enabled;
}

void InMemoryLoginItems::unregisterItem() {
  if (refusal_) throw LoginItemError(*refusal_);
  state_ = LoginItemState::notRegistered;
}

}  // namespace platform
