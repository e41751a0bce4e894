/*
 * An Error carrying one fixed message: localizedDescription returns the text passed to the
 * constructor, unchanged, on every call.
 */
#pragma once

#include <string>
#include <utility>

#include "Platform/Core/Error.hpp"

namespace platform {

// Why the updater cannot work.
class UpdateError final : public Error {
 public:
  explicit UpdateError(std::string description) : description_(std::move(description)) {}
  std::string localizedDescription() const override { return description_; }

 private:
  std::string description_;
};

}  // namespace platform
