/*
 * Builds the live transcript by comparing each new hypothesis word by word with the previous one,
 * starting at the committed length, so the committed words only ever grow. finish() replaces
 * everything with the final words and freezes the transcript until reset().
 */
#include "DorvikCore/LiveTranscript.hpp"

#include "DorvikCore/TextWords.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

namespace UT = platform::UnicodeText;

namespace {

std::vector<std::string> words(std::string_view text) {
  const std::vector<std::string_view> pieces = TextWords::splitAtWhitespace(text);
  // Owned copies, because the views point into the caller's text, which need not outlive this
  // call.
  return {pieces.begin(), pieces.end()};
}

std::string comparable(std::string_view word) {
  const std::string lowered = UT::lowercased(word);
  return std::string(UT::trimmedPunctuation(lowered));
}

}  // namespace

std::string LiveTranscript::committedText() const { return TextWords::joined(committed); }
std::string LiveTranscript::tentativeText() const { return TextWords::joined(tentative); }

std::string LiveTranscript::display() const {
  std::vector<std::string> all = committed;
  all.insert(all.end(), tentative.begin(), tentative.end());
  return TextWords::joined(all);
}

void LiveTranscript::update(std::string_view hypothesis) {
  if (isFinal) return;
  std::vector<std::string> next = words(hypothesis);
  // An empty hypothesis is ignored and `previous` is kept, so a blank decode cannot wipe the
  // tentative words.
  if (next.empty()) return;
  const std::size_t c = committed.size();
  // Example: committed empty, previous "hello world", next "Hello, world again": both words agree
  // once compared, so i = 2, "hello" and "world" are committed and "again" stays tentative.
  std::size_t i = c;
  while (i < next.size() && i < previous.size() && comparable(next[i]) == comparable(previous[i])) ++i;
  // The committed words take their form from the earlier of the two hypotheses.
  if (i > c)
    committed.insert(committed.end(), previous.begin() + static_cast<std::ptrdiff_t>(c),
                     previous.begin() + static_cast<std::ptrdiff_t>(i));
  // When the new hypothesis is shorter than the committed words, the min makes the tentative part
  // empty instead of starting past its end.
  tentative.assign(next.begin() + static_cast<std::ptrdiff_t>(std::min(committed.size(), next.size())), next.end());
  previous = std::move(next);
}

void LiveTranscript::finish(std::string_view transcript) {
  committed = words(transcript);
  tentative.clear();
  previous.clear();
  isFinal = true;
}

void LiveTranscript::reset() { *this = LiveTranscript(); }

}  // namespace dorvik
