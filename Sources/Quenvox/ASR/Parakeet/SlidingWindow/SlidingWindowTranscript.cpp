/*
 * Keeps a transcript as confirmed text plus a volatile tail and moves window text between them.
 * Each window's text is either appended to the volatile tail or, when confirmed, pushes the old
 * tail into the confirmed part and becomes the new tail. Trailing candidates are stripped from the
 * tail first, then from the confirmed part. renderedLastWord picks the last word as it appears
 * after vocabulary replacement, using word splitting on single spaces and a comparison that
 * ignores case and edge punctuation.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowTranscript.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

namespace {

namespace text = platform::UnicodeText;

// Empty pieces from repeated, leading or trailing spaces are dropped: "a  b " gives ["a", "b"].
// The loop runs while start is at most the size so the final piece is read; a missing space makes
// end the size, and start then passes it.
std::vector<std::string> spaceSeparatedWords(const std::string& value) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find(' ', start), value.size());
    if (end > start) words.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// For example "Hello," and "hello" compare equal.
std::string comparable(const std::string& word) {
  return text::lowercased(text::trimmed(word, [](char32_t c) { return text::isPunctuation(c) || text::isWhitespace(c); }));
}

// Whether `value` equals `candidate` (the whole text goes) or ends with a space and it.
bool takeTrailing(std::string& value, const std::string& candidate) {
  // For example "see you there" with "there" becomes "see you"; with "here" nothing changes,
  // because the candidate must follow a space.
  if (value == candidate) {
    value.clear();
    return true;
  }
  const std::string suffix = " " + candidate;
  if (value.size() >= suffix.size() && value.compare(value.size() - suffix.size(), suffix.size(), suffix) == 0) {
    value.erase(value.size() - suffix.size());
    return true;
  }
  return false;
}

}  // namespace

std::string SlidingWindowTranscript::appendingVolatile(const std::string& current, const std::string& addition) {
  if (current.empty()) return addition;
  if (addition.empty()) return current;
  // Example: "a" and "b" give "a b"; "" and "b" give "b".
  return current + " " + addition;
}

std::string SlidingWindowTranscript::joined() const { return appendingVolatile(confirmed, volatileText); }

void SlidingWindowTranscript::apply(const std::string& windowText, bool shouldConfirm) {
  // Example: confirmed "a", volatile "b"; apply("c", true) gives confirmed "a b", volatile "c";
  // then apply("d", false) gives volatile "c d".
  if (!shouldConfirm) {
    volatileText = appendingVolatile(volatileText, windowText);
    return;
  }
  if (!volatileText.empty()) confirmed = appendingVolatile(confirmed, volatileText);
  volatileText = windowText;
}

bool SlidingWindowTranscript::removeTrailing(const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    // Candidates are tried in order, each on the volatile text before the confirmed text; the
    // first hit ends the search, so at most one candidate is removed.
    if (takeTrailing(volatileText, candidate) || takeTrailing(confirmed, candidate)) return true;
  }
  return false;
}

std::optional<std::string> SlidingWindowTranscript::renderedLastWord(
    const std::string& rawText, const std::string& renderedText,
    const std::vector<VocabularyRescorer::RescoringResult>& replacements) {
  const auto raw = spaceSeparatedWords(rawText);
  if (raw.empty()) return std::nullopt;
  const std::string last = comparable(raw.back());
  // The last replacement whose original word matches decides; when its replacement is missing or
  // empty the search stops and the rendered text's last word is used instead of an earlier
  // replacement.
  for (auto replacement = replacements.rbegin(); replacement != replacements.rend(); ++replacement) {
    if (!replacement->shouldReplace || comparable(replacement->originalWord) != last) continue;
    if (replacement->replacementWord && !replacement->replacementWord->empty()) return *replacement->replacementWord;
    break;
  }
  const auto rendered = spaceSeparatedWords(renderedText);
  if (rendered.empty()) return std::nullopt;
  // Reached also when no replacement matched, giving the rendered text's last space-separated
  // word.
  return rendered.back();
}

}  // namespace quenvox
