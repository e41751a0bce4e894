/*
 * Keeps the recent-transcript list and formats its menu entries. `add` trims a transcript and
 * checks it only against the newest item, and `shouldRecord` keeps secure-field dictation out.
 * `menuTitle` flattens a transcript to one cut line.
 */
#include "DorvikCore/TranscriptHistory.hpp"

#include <algorithm>

#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

namespace UT = platform::UnicodeText;

void TranscriptHistory::add(std::string_view transcript) {
  const std::string_view trimmed = UT::trimmedWhitespace(transcript);
  // Only the front item is compared, by canonical equivalence, so a repeat of an older item is
  // inserted again.
  if (trimmed.empty() || (!items_.empty() && UT::canonicallyEqual(items_.front(), trimmed))) return;
  items_.insert(items_.begin(), std::string(trimmed));
  // Inserting at the front and cutting the tail keeps the ten newest items.
  if (items_.size() > capacity) items_.resize(capacity);
}

bool TranscriptHistory::shouldRecord(const Utterance& utterance, const std::optional<InsertionDecision>& decision) {
  const auto* refusal = decision ? decision->as<InsertionDecision::Refuse>() : nullptr;
  return !(utterance.dictation() && refusal && refusal->reason == RefusalReason::secureField);
}

std::string TranscriptHistory::menuTitle(std::string_view text, std::size_t limit) {
  std::string line;
  std::size_t offset = 0, start = 0;
  const auto piece = [&](std::size_t end) {
    if (end == start) return;
    if (!line.empty()) line += ' ';
    line.append(text.substr(start, end - start));
  };
  while (offset < text.size()) {
    const std::size_t at = offset;
    // Each line break ends a piece; blank lines give empty pieces, which `piece` skips, so
    // "a\n\nb" becomes "a b".
    if (UT::isNewline(UT::decode(text, offset))) {
      piece(at);
      start = offset;
    }
  }
  piece(text.size());
  // A limit of 0 is treated as 1.
  limit = std::max<std::size_t>(limit, 1);
  // Counting stops one past the limit, which is enough to tell whether the line is too long.
  if (UT::characterCount(line, limit + 1) <= limit) return line;
  const std::vector<std::size_t> boundaries = UT::characterBoundaries(line);
  // Keeps the characters before boundary `limit - 1`, so that with the ellipsis the title stays
  // within the limit.
  return line.substr(0, boundaries[limit - 1]) + "\u2026";
}

}  // namespace dorvik
