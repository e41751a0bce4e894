/*
 * Splits SenseVoice's raw decoded text into tags and words. One regex finds each "<|...|>" run,
 * the same pattern strips those runs from the text, and the language is chosen from the collected
 * tags.
 */
#include "Quenvox/ASR/SenseVoice/SenseVoiceTranscription.hpp"

#include <algorithm>

#include "Platform/Text/Regex.hpp"
#include "Quenvox/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Quenvox/Shared/StringUtils.hpp"

namespace quenvox {

namespace {

const platform::Regex& tagPattern() {
  static const platform::Regex pattern = *platform::Regex::compile(R"(<\|[^|]*\|>)");
  return pattern;
}

}  // namespace

SenseVoiceTranscription SenseVoiceTranscription::fromRawText(std::string_view raw) {
  SenseVoiceTranscription transcription;
  for (const auto& match : tagPattern().findAll(raw)) {
    // Skipping 2 and dropping 4 removes both delimiters, e.g. "<|en|>" at 0 to 6 gives "en".
    transcription.tags.emplace_back(raw.substr(match.begin + 2, match.end - match.begin - 4));
  }
  transcription.text = std::string(StringUtils::trimmingBlanks(tagPattern().replacingAll(raw, "")));
  const auto& languages = SenseVoiceConfig::languageTags;
  const auto named = std::find_if(transcription.tags.begin(), transcription.tags.end(), [&](const std::string& tag) {
    return std::find(languages.begin(), languages.end(), tag) != languages.end();
  });
  // E.g. tags "x", "en" give "en"; "x" alone gives "x"; no tags leave the language empty.
  if (named != transcription.tags.end()) {
    transcription.language = *named;
  } else if (!transcription.tags.empty()) {
    transcription.language = transcription.tags.front();
  }
  return transcription;
}

}  // namespace quenvox
