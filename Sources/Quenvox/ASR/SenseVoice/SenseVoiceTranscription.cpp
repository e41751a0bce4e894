#include "Quenvox/ASR/SenseVoice/SenseVoiceTranscription.hpp"

#include <algorithm>

#include "Platform/Text/Regex.hpp"
#include "Quenvox/ASR/SenseVoice/SenseVoiceConfig.hpp"

namespace quenvox {

namespace {

const platform::Regex& tagPattern() {
  static const platform::Regex pattern = *platform::Regex::compile(R"(<\|[^|]*\|>)");
  return pattern;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

SenseVoiceTranscription SenseVoiceTranscription::fromRawText(std::string_view raw) {
  SenseVoiceTranscription transcription;
  for (const auto& match : tagPattern().findAll(raw)) {
    transcription.tags.emplace_back(raw.substr(match.begin + 2, match.end - match.begin - 4));
  }
  transcription.text = std::string(trimmedSpacesAndTabs(tagPattern().replacingAll(raw, "")));
  const auto& languages = SenseVoiceConfig::languageTags;
  const auto named = std::find_if(transcription.tags.begin(), transcription.tags.end(), [&](const std::string& tag) {
    return std::find(languages.begin(), languages.end(), tag) != languages.end();
  });
  if (named != transcription.tags.end()) {
    transcription.language = *named;
  } else if (!transcription.tags.empty()) {
    transcription.language = transcription.tags.front();
  }
  return transcription;
}

}  // namespace quenvox
