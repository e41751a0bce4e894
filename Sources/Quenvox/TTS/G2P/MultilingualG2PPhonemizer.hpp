#pragma once

// How the synthesis families reach the multilingual grapheme-to-phoneme model: the shared
// model implements it, and a family's tests hand the family a double instead.

#include <optional>
#include <string>
#include <vector>

#include "Quenvox/TTS/G2P/MultilingualG2PLanguage.hpp"

namespace quenvox {

class MultilingualG2PPhonemizer {
 public:
  virtual ~MultilingualG2PPhonemizer() = default;

  // Loads the models now, so that the first word does not pay for it. Throws what loading
  // throws (MultilingualG2PError, runtime and file errors).
  virtual void ensureModelsAvailable() = 0;

  // The phoneme symbols of one word, one string per character of the decoded text; nothing
  // when nothing could be decoded. Throws MultilingualG2PError and runtime errors.
  virtual std::optional<std::vector<std::string>> phonemize(const std::string& word,
                                                            MultilingualG2PLanguage language) = 0;
};

}  // namespace quenvox
