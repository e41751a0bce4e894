/*
 * Parses the vocabulary file into rules and hints. `parse` sanitizes the text and walks it line by
 * line, trimming each line and sorting it into a comment, a hint, a rule or an error. The
 * constructor builds a matcher shared by copies only when there are rules, and `apply` hands the
 * text to it.
 */
#include "DorvikCore/Vocabulary.hpp"

#include "DorvikCore/TextWords.hpp"
#include "DorvikCore/VocabularyMatcher.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

namespace UT = platform::UnicodeText;

namespace {

std::string_view trimmedSpacesAndTabs(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  // An all-blank line gives an empty view instead of an offset computed from npos.
  if (begin == std::string_view::npos) return text.substr(0, 0);
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::vector<std::string_view> splitAt(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Empty pieces are kept, so "a||b" split at "|" gives "a", "" and "b".
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  // The text after the last separator is always added, so a text without the separator gives one
  // piece.
  pieces.push_back(text.substr(start));
  return pieces;
}

// Every backslash-n pair made a line feed.
std::string withLineFeeds(std::string_view written) {
  std::string out;
  for (std::size_t i = 0; i < written.size(); ++i) {
    // A backslash before anything other than "n", or at the very end, is kept as written.
    if (written[i] == '\\' && i + 1 < written.size() && written[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += written[i];
    }
  }
  return out;
}

bool isHint(const std::string& written) {
  // A written form becomes a hint only when it is one line of at most three space-separated words.
  return written.find('\n') == std::string::npos && TextWords::split(written).size() < 4;
}

// Calls `visit(number, line)` for each line; stops when it returns false. Lines end at any
// line-break character, a CR LF pair counting as one end.
template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
  int number = 1;
  std::size_t lineStart = 0, offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    const char32_t c = UT::decode(text, offset);
    // `decode` moves `offset` past the scalar, so `start` marks the break's first byte and the
    // line ends there.
    if (!UT::isNewline(c)) continue;
    if (!visit(number++, text.substr(lineStart, start - lineStart))) return;
    // The LF after a CR is skipped so the pair makes one line end; a lone CR or LF is one end too.
    if (c == U'\r' && offset < text.size() && text[offset] == '\n') ++offset;
    lineStart = offset;
  }
  // The text after the last break is always visited with the next number, even when it is empty.
  visit(number, text.substr(lineStart));
}

bool canonicallyEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!UT::canonicallyEqual(a[i], b[i])) return false;
  return true;
}

}  // namespace

// Spoken forms are compared pairwise in order, each by canonical equivalence.
bool Vocabulary::Rule::operator==(const Rule& other) const {
  return canonicallyEqual(spoken, other.spoken) && UT::canonicallyEqual(written, other.written);
}

Vocabulary::Vocabulary() = default;

Vocabulary::Vocabulary(std::vector<Rule> rules, std::vector<std::string> hints)
    : rules_(std::move(rules)), hints_(std::move(hints)) {
  // Without rules no matcher is built, and `apply` returns the text unchanged.
  if (!rules_.empty()) matcher_ = std::make_shared<const VocabularyMatcher>(rules_);
}

Vocabulary::Parsed Vocabulary::parse(std::string_view file) {
  // Sanitizing first means the line walk and the length checks work on valid UTF-8.
  const std::string text = UT::sanitized(file);
  std::vector<Rule> rules;
  std::vector<std::string> hints;
  std::vector<LineError> errors;
  forEachLine(text, [&](int number, std::string_view rawLine) {
    const std::string_view line = trimmedSpacesAndTabs(rawLine);
    // Blank lines and comments are skipped before the limit check, so they never count as entries.
    if (line.empty() || line.front() == '#') return true;
    // The check comes before the line is read. The first content line after 500 rules reports the
    // error and stops the walk, so later lines get no errors.
    if (rules.size() >= maximumEntries) {
      errors.push_back({number, "More than " + std::to_string(maximumEntries) + " entries; the rest are ignored"});
      return false;
    }
    // The line is measured in characters after trimming, not in bytes.
    if (UT::characterCount(line, maximumLineLength + 1) > maximumLineLength) {
      errors.push_back({number, "Longer than " + std::to_string(maximumLineLength) + " characters"});
      return true;
    }
    const std::vector<std::string_view> pieces = splitAt(line, "=>");
    if (pieces.size() == 1) {
      // A line without "=>" is its own spoken and written form, and a hint whatever its word
      // count.
      rules.push_back({{std::string(line)}, std::string(line)});
      hints.emplace_back(line);
      return true;
    }
    if (pieces.size() > 2) {
      errors.push_back({number, "More than one \u201C=>\u201D"});
      return true;
    }
    std::vector<std::string> spoken;
    // Blank alternatives are dropped, so "a | | b => X" has two spoken forms.
    for (const std::string_view part : splitAt(pieces[0], "|"))
      if (const std::string_view trimmed = trimmedSpacesAndTabs(part); !trimmed.empty()) spoken.emplace_back(trimmed);
    // The written form is trimmed before "\n" is expanded, so a line feed written at either end
    // survives.
    std::string written = withLineFeeds(trimmedSpacesAndTabs(pieces[1]));
    if (spoken.empty()) {
      errors.push_back({number, "Nothing before \u201C=>\u201D"});
    } else if (written.empty()) {
      errors.push_back({number, "Nothing after \u201C=>\u201D"});
    } else {
      // These hints keep file order, interleaved with the hints from bare lines.
      if (isHint(written)) hints.push_back(written);
      rules.push_back({std::move(spoken), std::move(written)});
    }
    return true;
  });
  return {Vocabulary(std::move(rules), std::move(hints)), std::move(errors)};
}

std::string Vocabulary::apply(std::string_view text) const {
  return matcher_ ? matcher_->apply(text) : std::string(text);
}

std::optional<std::string> Vocabulary::whisperPrompt(const std::vector<std::string>& hints) {
  std::string prompt;
  for (const std::string& hint : hints) {
    // Hints are added whole and in order. The first one that would pass the limit stops the loop,
    // so later, shorter hints are never tried.
    std::string candidate = prompt.empty() ? hint : prompt + ", " + hint;
    if (UT::characterCount(candidate, whisperPromptLimit + 1) > whisperPromptLimit) break;
    prompt = std::move(candidate);
  }
  // An empty prompt, whether from no hints or from a first hint that is already too long, gives
  // nothing.
  if (prompt.empty()) return std::nullopt;
  return prompt;
}

// The matcher is left out of the comparison because it is built from the rules.
bool Vocabulary::operator==(const Vocabulary& other) const {
  return rules_ == other.rules_ && canonicallyEqual(hints_, other.hints_);
}

}  // namespace dorvik
