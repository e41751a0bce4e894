/*
 * Builds one regular expression from every spoken form of a vocabulary and replaces its matches in
 * a single pass, as a reference for Vocabulary::apply. Each form becomes an alternative in its own
 * capture group, and written_ records that group's written form for apply to look up.
 */
#include "DorvikCoreTests/VocabularyReference.hpp"

#include <algorithm>

#include "Platform/Text/UnicodeText.hpp"

namespace dorvik::testing {

namespace UT = platform::UnicodeText;

SingleExpressionVocabulary::SingleExpressionVocabulary(const Vocabulary& vocabulary) {
  struct Entry {
    std::string pattern;
    std::size_t length;
    std::string written;
  };
  std::vector<Entry> entries;
  for (const Vocabulary::Rule& rule : vocabulary.rules()) {
    for (const std::string& spoken : rule.spoken) {
      std::string pattern, word;
      bool any = false;
      const auto flush = [&] {
        if (word.empty()) return;
        // Words of a form match across any run of whitespace or hyphens, so "new york" also
        // matches "new-york".
        if (any) pattern += R"([\s\-]+)";
        pattern += platform::Regex::escaped(word);
        any = true;
        word.clear();
      };
      for (std::size_t offset = 0; offset < spoken.size();) {
        const std::size_t start = offset;
        const char32_t c = UT::decode(spoken, offset);
        if (UT::isWhitespace(c) || c == U'-')
          flush();
        else
          word.append(spoken, start, offset - start);
      }
      flush();
      // A form made only of spaces or hyphens yields no pattern and is skipped.
      if (any) entries.push_back({pattern, UT::characterCount(spoken), rule.written});
    }
  }
  if (entries.empty()) return;
  // Longer forms come first, so they win over forms they contain. The stable sort keeps file order
  // among forms of equal length.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.length > b.length; });
  // Neither end of a match may touch a letter or digit.
  std::string pattern = R"((?<![\p{L}\p{N}])(?:)";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    pattern += (i ? "|(" : "(") + entries[i].pattern + ")";
    written_.push_back(entries[i].written);
  }
  pattern += R"()(?![\p{L}\p{N}]))";
  regex_ = platform::Regex::compile(pattern, true);
}

std::string SingleExpressionVocabulary::apply(std::string_view text) const {
  if (!regex_) return std::string(text);
  std::string out;
  std::size_t last = 0;
  for (const platform::Regex::Match& m : regex_->findAll(text)) {
    // Groups are numbered from 1 in entry order, so group g writes written_[g - 1].
    out.append(text.substr(last, m.begin - last)).append(written_[static_cast<std::size_t>(m.group - 1)]);
    last = m.end;
  }
  return out.append(text.substr(last));
}

}  // namespace dorvik::testing
