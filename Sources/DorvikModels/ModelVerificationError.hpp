/*
 * An error built only through the missing and changed factories, so every value carries a kind and
 * the failing file's catalogue path. localizedDescription returns the text that message() builds
 * from both.
 */
#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace dorvik {

// Why an installed model failed its re-check before loading; carries the failing file's
// catalogue path.
class ModelVerificationError : public platform::Error {
 public:
  enum class Kind { missing, changed };

  static ModelVerificationError missing(std::string path) {
    return ModelVerificationError(Kind::missing, std::move(path));
  }
  static ModelVerificationError changed(std::string path) {
    return ModelVerificationError(Kind::changed, std::move(path));
  }

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }

  std::string message() const;
  std::string localizedDescription() const override { return message(); }

  // Equal when kind and path match; the message is derived from these two, so it needs no
  // comparison of its own.
  bool operator==(const ModelVerificationError& other) const { return kind_ == other.kind_ && path_ == other.path_; }

 private:
  ModelVerificationError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
  Kind kind_;
  std::string path_;
};

}  // namespace dorvik
