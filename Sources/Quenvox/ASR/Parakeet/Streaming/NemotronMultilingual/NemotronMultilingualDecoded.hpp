#pragma once

#include <optional>
#include <string>

namespace quenvox {

// Emitted token ids as display text, with the language of the first language tag among them.
struct NemotronMultilingualDecoded {
  std::string text;
  std::optional<std::string> detectedLanguage;  // the tag's code without "<" and ">"

  bool operator==(const NemotronMultilingualDecoded&) const = default;
};

}  // namespace quenvox
