#pragma once

// How the synthesis families reach the English grapheme-to-phoneme model: the shared model
// implements it, and a family's tests hand the family a double instead.

#include <optional>
#include <string>
#include <vector>

namespace quenvox {

class G2PPhonemizer {
 public:
  virtual ~G2PPhonemizer() = default;

  // Loads the vocabulary and the models now. Throws what loading throws.
  virtual void ensureModelsAvailable() = 0;

  // The phoneme tokens of one word, used exactly as given; nothing when decoding gave no
  // known phoneme. Throws G2PModelError and runtime errors.
  virtual std::optional<std::vector<std::string>> phonemize(const std::string& word) = 0;
};

}  // namespace quenvox
