#pragma once

#include <string>
#include <utility>

#include "Platform/Core/Error.hpp"

namespace platform {

// The system refused to change a login item, with its reason.
class LoginItemError : public Error {
 public:
  explicit LoginItemError(std::string description) : description_(std::move(description)) {}
  std::string localizedDescription() const override { return description_; }

 private:
  std::string description_;
};

}  // namespace platform
