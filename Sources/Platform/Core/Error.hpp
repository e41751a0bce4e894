#pragma once

// The base of every error type the system throws: a typed failure with a text for people.

#include <exception>
#include <string>

namespace platform {

class Error : public std::exception {
 public:
  // The description a person may read; what() gives the same text.
  virtual std::string localizedDescription() const = 0;

  const char* what() const noexcept override {
    try {
      what_ = localizedDescription();
    } catch (...) {
      return "error";
    }
    return what_.c_str();
  }

 private:
  mutable std::string what_;
};

}  // namespace platform
