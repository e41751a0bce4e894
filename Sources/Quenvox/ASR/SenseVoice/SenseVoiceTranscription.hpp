#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quenvox {

// One SenseVoice recognition: the words, and the tags the model wrote before them.
struct SenseVoiceTranscription {
  std::string text{};                    // the words without tags, trimmed
  std::optional<std::string> language{};  // the detected language tag
  std::vector<std::string> tags{};        // every tag in order, without "<|" and "|>"

  bool operator==(const SenseVoiceTranscription&) const = default;

  // Splits the raw decoded text: tags are "<|...|>" runs without a bar inside. The language
  // is the first tag naming a language ("zh", "en", "yue", "ja", "ko", "nospeech"), else the
  // first tag. The text keeps line breaks; spaces and tabs around it are trimmed.
  static SenseVoiceTranscription fromRawText(std::string_view raw);
};

}  // namespace quenvox
