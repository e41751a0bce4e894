/*
 * Compiles each spoken alternative into its own case-insensitive expression, ordered longest first
 * and filed under the folded first scalars of its first word. Text is then scanned scalar by
 * scalar, and candidates are tried only at places not preceded by a letter or number. At each
 * place, the first candidate whose match is not followed by a letter or number is replaced by its
 * written form, and the scan resumes after the match. Entries keep their own copies of the written
 * forms.
 */
#include "DorvikCore/VocabularyMatcher.hpp"

#include <algorithm>
#include <optional>

#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

namespace UT = platform::UnicodeText;

namespace {

// One spoken alternative ready to compile.
struct Alternative {
  std::vector<std::string> words;  // split at whitespace and hyphens
  // The sort key counts the spaces and hyphens of the whole form.
  std::size_t length;              // characters of the spoken form as written
  // Points into the constructor's rules and is used only while the constructor runs.
  const std::string* written;
};

std::vector<std::string> spokenWords(std::string_view spoken) {
  std::vector<std::string> words;
  std::string word;
  std::size_t offset = 0;
  while (offset < spoken.size()) {
    const std::size_t start = offset;
    const char32_t c = UT::decode(spoken, offset);
    // Hyphens separate words like whitespace does, so "e-mail" and "e mail" give the same words.
    if (UT::isWhitespace(c) || c == U'-') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(spoken, start, offset - start);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The alternative without the look-behind and look-ahead, which `apply` checks itself.
std::string pattern(const std::vector<std::string>& words) {
  std::string body;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Any run of whitespace or hyphens may join the words in the text.
    if (i > 0) body += R"([\s\-]+)";
    body += platform::Regex::escaped(words[i]);
  }
  return body;
}

// The case folding of the text from `offset`, scalar by scalar, up to `count` scalars.
std::u32string foldedPrefix(std::string_view text, std::size_t offset, std::size_t count) {
  std::u32string folded;
  while (folded.size() < count && offset < text.size()) folded += UT::caseFolded(UT::decode(text, offset));
  return folded;
}

}  // namespace

// Each of up to three folded scalars takes its own 21-bit slot. Adding 1 keeps U+0000 distinct
// from an empty slot, so keys of different lengths never collide; three slots use 63 bits.
VocabularyMatcher::Key VocabularyMatcher::key(std::u32string_view folded) {
  Key key = 0;
  for (std::size_t i = 0; i < std::min(folded.size(), keyLength); ++i)
    key |= static_cast<Key>(folded[i] + 1) << (21 * i);  // scalars fit 21 bits; 0 marks the end
  return key;
}

VocabularyMatcher::VocabularyMatcher(const std::vector<Vocabulary::Rule>& rules) {
  std::vector<Alternative> alternatives;
  for (const Vocabulary::Rule& rule : rules)
    for (const std::string& spoken : rule.spoken)
      if (std::vector<std::string> words = spokenWords(spoken); !words.empty())
        alternatives.push_back({std::move(words), UT::characterCount(spoken), &rule.written});
  // `stable_sort` keeps rule order among forms of equal length, and that order then settles ties.
  std::stable_sort(alternatives.begin(), alternatives.end(),
                   [](const Alternative& a, const Alternative& b) { return a.length > b.length; });

  entries_.reserve(alternatives.size());
  for (const Alternative& alternative : alternatives) {
    std::optional<platform::Regex> regex = platform::Regex::compile(pattern(alternative.words), true);
    // One failed compile disables the whole matcher instead of leaving some rules active.
    if (!regex) {
      compiled_ = false;
      entries_.clear();
      byKey_.clear();
      return;
    }
    std::u32string folded;
    // Only the first word is folded, and `key` keeps at most three scalars of it, so a one-scalar
    // word is filed under a one-scalar key.
    for (std::size_t offset = 0; offset < alternative.words.front().size();)
      folded += UT::caseFolded(UT::decode(alternative.words.front(), offset));
    // The index pushed is the entry's future position, so each key's list is ascending, in
    // priority order.
    byKey_[key(folded)].push_back(static_cast<std::uint32_t>(entries_.size()));
    entries_.push_back({std::move(*regex), *alternative.written});
  }
}

std::vector<std::uint32_t> VocabularyMatcher::candidatesAt(std::string_view text, std::size_t offset) const {
  std::vector<std::uint32_t> candidates;
  const std::u32string folded = foldedPrefix(text, offset, keyLength);
  // Every prefix of the text's folding is looked up, because forms are filed under keys of one to
  // three scalars: "cat" checks the keys of "c", "ca" and "cat".
  for (std::size_t length = 1; length <= folded.size() && length <= keyLength; ++length) {
    const auto found = byKey_.find(key(std::u32string_view(folded).substr(0, length)));
    if (found != byKey_.end()) candidates.insert(candidates.end(), found->second.begin(), found->second.end());
  }
  // Each entry is filed under one key, so merging the lists has no duplicates; sorting restores
  // priority order across them.
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

std::string VocabularyMatcher::apply(std::string_view text) const {
  if (!compiled_ || entries_.empty()) return std::string(text);
  // The subject is built only at the first place with candidates, so text with none never prepares
  // one.
  std::optional<platform::Regex::Subject> subject;  // prepared at the first candidate place
  std::string out;
  std::size_t copied = 0, offset = 0;
  bool afterLetterOrNumber = false;  // the look-behind refuses this place
  while (offset < text.size()) {
    const std::size_t start = offset;
    // `decode` moves `offset` past this scalar; a match below moves it past the whole match
    // instead.
    char32_t last = UT::decode(text, offset);
    if (!afterLetterOrNumber) {
      for (const std::uint32_t index : candidatesAt(text, start)) {
        if (!subject) subject.emplace(text);
        const std::optional<std::size_t> end = entries_[index].regex.matchEnd(*subject, start);
        // No match, or an empty one, gives no replacement.
        if (!end || *end <= start) continue;
        // A letter or number right after the match means the match ends inside a word.
        if (std::size_t next = *end; next < text.size() && UT::isLetterOrNumberIgnoringCase(UT::decode(text, next)))
          continue;  // the look-ahead refuses this end
        // The unmatched text since the last replacement is copied first, then the written form.
        out.append(text.substr(copied, start - copied)).append(entries_[index].written);
        copied = offset = *end;
        // The look-behind at the next place is decided by the match's last scalar, not by the
        // written form.
        last = UT::lastScalar(text.substr(start, *end - start));
        break;
      }
    }
    afterLetterOrNumber = UT::isLetterOrNumberIgnoringCase(last);
  }
  // Appends the tail after the last replacement, or the whole text when no replacement was made.
  return out.append(text.substr(copied));
}

}  // namespace dorvik
