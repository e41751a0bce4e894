/*
 * Builds the sentence shown for each kind of download failure from the error's stored text and
 * status code.
 */
#include "DorvikModels/ModelDownloadError.hpp"

namespace dorvik {

std::string ModelDownloadError::message() const {
  switch (kind_) {
    case Kind::insecureURL:
      return "The download address is not secure; nothing was downloaded.";
    case Kind::httpStatus:
      return "The server answered " + std::to_string(code_) + " for " + text_ + ".";
    case Kind::sizeMismatch:
      return text_ + " has the wrong size; the download was discarded.";
    case Kind::checksumMismatch:
      return text_ + " failed its checksum; the download was discarded.";
    case Kind::transport:
      return "Download failed: " + text_;
  }
  // Reached only for a value outside the enumerators; that gives an empty message.
  return {};
}

}  // namespace dorvik
