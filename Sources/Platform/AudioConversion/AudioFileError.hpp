#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace platform {

// An audio file that cannot be opened, or a read that fails; the text names the file and
// the decoder's reason.
class AudioFileError : public Error {
 public:
  explicit AudioFileError(std::string message) : message_(std::move(message)) {}
  std::string localizedDescription() const override { return message_; }

 private:
  std::string message_;
};

}  // namespace platform
