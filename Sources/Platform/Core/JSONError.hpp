#pragma once

// A JSON document that could not be read into the shape a caller expects: text that is not
// JSON, a required key that is missing or null, or a value of the wrong type. The coding path
// names where ("terms[2].weight").

#include <string>
#include <utility>

#include "Platform/Core/Error.hpp"

namespace platform {

class JSONError : public Error {
 public:
  enum class Kind { dataCorrupted, keyNotFound, valueNotFound, typeMismatch };

  // Not JSON at all; `detail` says where the parser stopped.
  static JSONError dataCorrupted(std::string detail) {
    return JSONError(Kind::dataCorrupted, {}, "The data isn\u2019t valid JSON: " + detail);
  }
  static JSONError keyNotFound(std::string codingPath) {
    std::string message = "Missing required JSON key " + codingPath;
    return JSONError(Kind::keyNotFound, std::move(codingPath), std::move(message));
  }
  static JSONError valueNotFound(std::string codingPath, const std::string& expected) {
    std::string message = "Expected " + expected + " at " + codingPath + ", found null";
    return JSONError(Kind::valueNotFound, std::move(codingPath), std::move(message));
  }
  static JSONError typeMismatch(std::string codingPath, const std::string& expected, const std::string& found) {
    std::string message = "Expected " + expected + " at " + codingPath + ", found " + found;
    return JSONError(Kind::typeMismatch, std::move(codingPath), std::move(message));
  }

  Kind kind() const { return kind_; }
  const std::string& codingPath() const { return codingPath_; }
  std::string localizedDescription() const override { return message_; }

 private:
  JSONError(Kind kind, std::string codingPath, std::string message)
      : kind_(kind), codingPath_(std::move(codingPath)), message_(std::move(message)) {}

  Kind kind_;
  std::string codingPath_;
  std::string message_;
};

}  // namespace platform
