#pragma once

// The base of every error type the system throws: a typed failure with a text for people and,
// beside it, an optional detail for maintainers.

#include <exception>
#include <string>
#include <utility>

namespace platform {

class Error : public std::exception {
 public:
  // The description a person may read; what() gives the same text.
  virtual std::string localizedDescription() const = 0;

  // What a maintainer needs beyond the text for people (the system's or a library's own
  // words, a shape, a path); empty when there is nothing more. Logs may show it; the user
  // interface does not.
  const std::string& detail() const { return detail_; }
  void setDetail(std::string detail) { detail_ = std::move(detail); }

  const char* what() const noexcept override {
    try {
      what_ = localizedDescription();
    } catch (...) {
      return "error";
    }
    return what_.c_str();
  }

 private:
  std::string detail_;
  mutable std::string what_;
};

}  // namespace platform
