#pragma once

// The failure of loading an ARPA language model.

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class ARPAError : public platform::Error {
 public:
  enum class Kind { cannotOpen };

  // "Cannot open ARPA file: <path>".
  static ARPAError cannotOpen(std::string path) { return ARPAError(Kind::cannotOpen, std::move(path)); }

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  std::string localizedDescription() const override { return "Cannot open ARPA file: " + path_; }

 private:
  ARPAError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}

  Kind kind_;
  std::string path_;
};

}  // namespace quenvox
