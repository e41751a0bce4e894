#pragma once

// The values of SSML processing: a recognised element with its place in the text, and the
// plain text with the phoneme overrides a phoneme element leaves behind.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quenvox {

struct SSMLParsedTag {
  struct Phoneme {
    std::string alphabet;  // "ipa" when the attribute is absent
    std::string ph;
    std::string content;
    bool operator==(const Phoneme&) const = default;
  };
  struct Sub {
    std::string alias;
    std::string content;
    bool operator==(const Sub&) const = default;
  };
  struct SayAs {
    std::string interpretAs;
    std::optional<std::string> format;
    std::string content;
    bool operator==(const SayAs&) const = default;
  };
  using TagType = std::variant<Phoneme, Sub, SayAs>;

  TagType type;
  // Byte offsets of the whole element, from the "<" of the opening tag to past the ">" of the
  // closing one.
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const SSMLParsedTag&) const = default;
};

// The phonemes a phoneme element gives for its word.
struct TtsPhoneticOverride {
  std::int64_t wordIndex = 0;             // words before the element
  std::vector<std::string> tokens;        // the ph value cut at spaces
  std::vector<std::string> scalarTokens;  // every scalar of the ph value, spaces and marks included
  std::string raw;                        // the ph value as written
  std::string word;                       // the element's content without surrounding spaces and tabs
  bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
  std::string text;
  std::vector<TtsPhoneticOverride> phoneticOverrides;  // by word index
  bool operator==(const SSMLProcessingResult&) const = default;
};

}  // namespace quenvox
