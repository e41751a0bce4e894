/*
 * Turns a verification failure into the text people see, naming the failing file's catalogue path
 * and telling them to remove and download the model again.
 */
#include "DorvikModels/ModelVerificationError.hpp"

namespace dorvik {

std::string ModelVerificationError::message() const {
  switch (kind_) {
    case Kind::missing:
      return path_ + " is missing. Remove the model in Settings and download it again.";
    case Kind::changed:
      return path_ + " no longer matches its checksum. Remove the model in Settings and download it again.";
  }
  return {};
}

}  // namespace dorvik
