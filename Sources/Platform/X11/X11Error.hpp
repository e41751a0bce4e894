#pragma once

#include <string>
#include <utility>

#include "Platform/Core/Error.hpp"

namespace platform {

// The X display could not be reached, or the connection to it was lost.
class X11Error : public Error {
 public:
  enum class Code {
    cannotOpen,      // no display named, or the server refused the connection
    connectionLost,  // the server went away while connected
  };

  static X11Error cannotOpen(const std::string& display) {
    return {Code::cannotOpen, display.empty() ? "No X display is set (DISPLAY is empty)"
                                              : "The X display \"" + display + "\" cannot be opened"};
  }
  static X11Error connectionLost(const std::string& display) {
    return {Code::connectionLost, "The connection to the X display \"" + display + "\" was lost"};
  }

  Code code() const { return code_; }
  std::string localizedDescription() const override { return description_; }

 private:
  X11Error(Code code, std::string description) : code_(code), description_(std::move(description)) {}
  Code code_;
  std::string description_;
};

}  // namespace platform
