#pragma once

#include <optional>
#include <string>

#include "Platform/LoginItems/LoginItems.hpp"

namespace platform {

// A login item kept in memory, for tests and machines without an autostart folder. A refusal
// set with `refuseChanges` makes every change throw LoginItemError with that reason.
class InMemoryLoginItems final : public LoginItems {
 public:
  LoginItemState status() const override { return state_; }
  void registerItem() override;
  void unregisterItem() override;

  // Stands for what the system or the user did outside the application.
  void setStatus(LoginItemState state) { state_ = state; }
  void refuseChanges(std::optional<std::string> reason) { refusal_ = std::move(reason); }

 private:
  LoginItemState state_ = LoginItemState::notRegistered;
  std::optional<std::string> refusal_;
};

}  // namespace platform
