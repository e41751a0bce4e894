/*
 * Builds the sentence-final punctuation set once. It also turns sample counts into encoder frames
 * and minimum lengths, and cleans or classifies token text by the SentencePiece word mark.
 */
#include "Quenvox/Shared/ASRConstants.hpp"

#include <cmath>
#include <string_view>

namespace quenvox::ASRConstants {

const std::set<std::string>& sentenceFinalPunctuation() {
  static const std::set<std::string> members = {".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};
  return members;
}

std::int64_t calculateEncoderFrames(std::int64_t samples) {
  // Divides in double, then rounds up: 16000 samples give 12.5 and so 13 frames, and 0 samples
  // give 0.
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(samples) / samplesPerEncoderFrame));
}

std::int64_t minimumRequiredSamples(std::int64_t forSampleRate) {
  return static_cast<std::int64_t>(static_cast<double>(forSampleRate) * minimumAudioDurationSeconds);
}

std::string replacingWordBoundaries(std::string_view text, std::string_view replacement) {
  const std::string_view marker = sentencePieceWordBoundary;
  std::string result;
  result.reserve(text.size());
  std::size_t position = 0;
  // Each search resumes after the previous mark, so matches never overlap: "▁hello▁world" with " "
  // becomes " hello world".
  for (auto found = text.find(marker); found != std::string_view::npos; found = text.find(marker, position)) {
    result.append(text, position, found - position);
    result.append(replacement);
    position = found + marker.size();
  }
  result.append(text, position);
  return result;
}

std::set<int> punctuationTokenIds(const std::unordered_map<int, std::string>& vocabulary) {
  const std::string_view marker = sentencePieceWordBoundary;
  std::set<int> ids;
  for (const auto& [id, text] : vocabulary) {
    std::string_view rest = text;
    // At most one prefix is removed, and the mark is checked first: "▁." and " ." count as
    // punctuation, but "▁▁." does not.
    if (rest.substr(0, marker.size()) == marker) {
      rest.remove_prefix(marker.size());
    } else if (!rest.empty() && rest.front() == ' ') {
      rest.remove_prefix(1);
    }
    if (sentenceFinalPunctuation().count(std::string(rest))) ids.insert(id);
  }
  return ids;
}

}  // namespace quenvox::ASRConstants
