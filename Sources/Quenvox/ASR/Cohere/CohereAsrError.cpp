/*
 * Builds the readable text of a CohereAsrError by putting a phrase chosen by its kind before its
 * message.
 */
#include "Quenvox/ASR/Cohere/CohereAsrError.hpp"

namespace quenvox {

std::string CohereAsrError::localizedDescription() const {
  switch (kind_) {
    case Kind::modelNotFound: return "Model not found: " + message_;
    case Kind::encodingFailed: return "Encoding failed: " + message_;
    case Kind::decodingFailed: return "Decoding failed: " + message_;
    case Kind::invalidInput: return "Invalid input: " + message_;
    case Kind::generationFailed: return "Generation failed: " + message_;
  }
  // Only for a kind outside the five listed: the message alone.
  return message_;
}

}  // namespace quenvox
