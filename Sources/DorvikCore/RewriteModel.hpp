#pragma once

#include <string>

#include "DorvikCore/RewriteAvailability.hpp"

namespace dorvik {

// A language model that rewrites text on request: the platform model or a local one.
// Both operations block; the caller chooses the thread.
class RewriteModel {
 public:
  virtual ~RewriteModel() = default;

  virtual RewriteAvailability availability() = 0;
  // The model's reply. Throws `RewriteError` for the failures it recognises.
  virtual std::string respond(const std::string& instructions, const std::string& prompt) = 0;
};

}  // namespace dorvik
