#pragma once

// The failure of loading an ARPA language model.

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class ARPAError : public platform::Error {
 public:
  enum class Kind { cannotOpen, cannotRead };

  // "Cannot open ARPA file: <path>".
  static ARPAError cannotOpen(std::string path) { return ARPAError(Kind::cannotOpen, std::move(path), {}); }
  // "Cannot read ARPA file: <path>: <reason>", for a file that opened but failed part-way.
  static ARPAError cannotRead(std::string path, std::string reason) {
    return ARPAError(Kind::cannotRead, std::move(path), std::move(reason));
  }

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }  // empty for cannotOpen
  std::string localizedDescription() const override {
    if (kind_ == Kind::cannotRead) return "Cannot read ARPA file: " + path_ + ": " + reason_;
    return "Cannot open ARPA file: " + path_;
  }

 private:
  ARPAError(Kind kind, std::string path, std::string reason)
      : kind_(kind), path_(std::move(path)), reason_(std::move(reason)) {}

  Kind kind_;
  std::string path_;
  std::string reason_;
};

}  // namespace quenvox
