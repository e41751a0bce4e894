#pragma once

#include <string>

namespace dorvik {

// One way to read a change command: find `from` (as spoken, trimmed of spaces and
// punctuation) and put `to` in its place.
struct Replacement {
  std::string from;
  std::string to;

  bool operator==(const Replacement& other) const;
};

}  // namespace dorvik
