/*
 * Computes the new text of a tracked span for an edit command, working only from the span's own
 * text. `apply` dispatches on the command kind. For a change, `change` turns each candidate phrase
 * into a whole-word expression with `wholePhrase`, where each word becomes an alternation from
 * `alternatives` (the word, its digits and its number words in every table) or, in a second stem
 * pass, a stem followed by up to three letters. `findBest` keeps the longest candidate that
 * matches, and `styled` adapts the replacement's number style and initial capital to the replaced
 * text. Deleting and capitalising walk the text scalar by scalar or character by character.
 */
#include "DorvikCore/SpanEditor.hpp"

#include <algorithm>

#include "DorvikCore/TextWords.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik::SpanEditor {

namespace UT = platform::UnicodeText;

namespace {

using Regex = platform::Regex;

// An optional sign and ASCII digits; its value when that is 0 to 10.
bool isDecimalInteger(std::string_view text) {
  // Only one sign is dropped, so "+-5" is rejected.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<int> smallDecimal(std::string_view text) {
  if (!isDecimalInteger(text)) return std::nullopt;
  const bool negative = text.front() == '-';
  if (text.front() == '+' || negative) text.remove_prefix(1);
  // This strips leading zeros; `min` covers an all-zero run, where `find_first_not_of` gives npos
  // and the whole run goes, leaving an empty string read as 0. For example, "+0010" becomes "10"
  // and yields 10.
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  // Three or more significant digits is at least 100 and so out of range; the check also keeps
  // `stoi` away from digit runs long enough to overflow.
  if (text.size() > 2) return std::nullopt;
  const int value = text.empty() ? 0 : std::stoi(std::string(text));
  // "-0" is zero; any other negative number lies below the range.
  return value <= 10 && !(negative && value != 0) ? std::optional<int>(value) : std::nullopt;
}

bool allLetters(const std::vector<std::string_view>& characters) {
  return std::all_of(characters.begin(), characters.end(),
                     [](std::string_view c) { return UT::isLetter(UT::firstScalar(c)); });
}

// The byte length of the text's first `count` characters.
std::size_t prefixBytes(const std::vector<std::string_view>& characters, std::size_t count) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) bytes += characters[i].size();
  return bytes;
}

// Stem mode applies only to all-letter, non-number words longer than four characters. Such a word
// keeps n−2 characters, but at least four, and then allows zero to three letters. A 5-character
// word keeps 4; an 8-character word keeps 6 and then matches endings of 0 to 3 letters. Other
// words become an alternation of their escaped spellings.
std::string group(std::string_view word, const PhraseTables& languages, bool stems) {
  const std::vector<std::string_view> characters = UT::characters(word);
  const std::size_t n = characters.size();
  if (stems && n > 4 && allLetters(characters) && !numberValue(word, languages)) {
    // `n - 2` cannot wrap because n > 4 here.
    const std::string_view stem = word.substr(0, prefixBytes(characters, std::max<std::size_t>(n - 2, 4)));
    std::string out = "(?:";
    out.append(Regex::escaped(stem)).append(Regex::letterClass).append("{0,3})");
    return out;
  }
  std::string out = "(?:";
  const std::vector<std::string> spellings = alternatives(word, languages);
  for (std::size_t i = 0; i < spellings.size(); ++i) out.append(i ? "|" : "").append(Regex::escaped(spellings[i]));
  return out + ")";
}

// The winning candidate's index in the list, its `from` length used to rank candidates, and where
// it matched.
struct Found {
  std::size_t candidate;
  std::size_t fromLength;  // characters
  Regex::Match match;
};

// A candidate is skipped before its expression is built unless its `from` is longer than the best
// so far. Among equal lengths the earlier candidate therefore wins, and each survivor keeps the
// last of its matches.
std::optional<Found> findBest(const std::vector<Replacement>& candidates, std::string_view text,
                              const PhraseTables& languages, bool stems) {
  std::optional<Found> best;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::size_t length = UT::characterCount(candidates[i].from);
    if (best && length <= best->fromLength) continue;
    const std::optional<Regex> pattern = wholePhrase(candidates[i].from, languages, stems);
    if (!pattern) continue;
    const std::vector<Regex::Match> matches = pattern->findAll(text);
    if (!matches.empty()) best = Found{i, length, matches.back()};
  }
  return best;
}

// The first table whose number words spell `word` (under canonical equivalence, so a
// decomposed "pięć" is five too), and its value there.
std::optional<std::pair<const CommandPhrases*, int>> spelledNumber(std::string_view word, const PhraseTables& languages) {
  // The returned pointer refers into `languages` and is valid only while that list lives. The
  // vector index `n` is the number's value.
  const std::string lowered = UT::lowercased(word);
  for (const CommandPhrases& table : languages)
    for (std::size_t n = 0; n < table.numbers.size(); ++n)
      for (const std::string& spelling : table.numbers[n])
        if (UT::canonicallyEqual(UT::lowercased(spelling), lowered)) return std::make_pair(&table, static_cast<int>(n));
  return std::nullopt;
}

}  // namespace

// ScratchThat, Undo, Rewrite and Change are decided before the blank check, so they behave the
// same on a blank span. Undo is always an error here because the text alone carries no history.
Result apply(const EditCommand& command, std::string_view text, const PhraseTables& languages) {
  if (const auto* c = command.as<EditCommand::Change>()) return change(c->replacements, text, languages);
  if (command.is<EditCommand::Rewrite>()) return EditError::unsupportedField();
  if (command.is<EditCommand::ScratchThat>()) return std::string();
  if (command.is<EditCommand::Undo>()) return EditError::nothingToUndo();
  if (isBlank(text)) return EditError::emptySpan();
  if (command.is<EditCommand::DeleteLastWord>()) return deleteLastWord(text);
  if (command.is<EditCommand::DeleteLastSentence>()) return deleteLastSentence(text);
  // Any other command kind falls through to capitalising.
  return capitaliseWords(text);
}

// The exact pass runs first. The looser stem pass runs only when nothing matched exactly and at
// least one active table is inflected.
Result change(const std::vector<Replacement>& candidates, std::string_view text, const PhraseTables& languages) {
  std::optional<Found> best = findBest(candidates, text, languages, false);
  const bool inflected = std::any_of(languages.begin(), languages.end(),
                                     [](const CommandPhrases& table) { return table.inflected; });
  if (!best && inflected) best = findBest(candidates, text, languages, true);
  // The error names the first candidate's `from`, or an empty string when there are no candidates.
  if (!best) return EditError::notFound(candidates.empty() ? std::string() : candidates.front().from);
  const Regex::Match& m = best->match;
  const std::string_view matched = text.substr(m.begin, m.end - m.begin);
  // The match offsets are byte offsets into `text`; prefix and suffix are kept byte for byte.
  return std::string(text.substr(0, m.begin)) + styled(candidates[best->candidate].to, matched, languages) +
         std::string(text.substr(m.end));
}

// For "page 5" the pattern is (?<!L)(?:page)\s+(?:5|five|…)(?!L), where L is the letter-or-number
// class. The look-arounds stop a match from starting or ending inside a longer word or number.
std::optional<Regex> wholePhrase(std::string_view phrase, const PhraseTables& languages, bool stems) {
  const std::vector<std::string_view> words = TextWords::splitAtWhitespace(phrase);
  if (words.empty()) return std::nullopt;
  std::string pattern = "(?<!" + std::string(Regex::letterOrNumberClass) + ")";
  for (std::size_t i = 0; i < words.size(); ++i) pattern.append(i ? R"(\s+)" : "").append(group(words[i], languages, stems));
  pattern += "(?!" + std::string(Regex::letterOrNumberClass) + ")";
  return Regex::compile(pattern, true);
}

// For "Five", the candidates are "Five", "5" and each table's spellings of 5. "five" is then
// dropped because duplicates are judged by their lowercase form and the first spelling seen is the
// one kept.
std::vector<std::string> alternatives(std::string_view word, const PhraseTables& languages) {
  const std::optional<int> value = numberValue(word, languages);
  if (!value) return {std::string(word)};
  std::vector<std::string> candidates{std::string(word), std::to_string(*value)};
  for (const CommandPhrases& table : languages)
    for (const std::string& spelling : table.numbers.at(static_cast<std::size_t>(*value))) candidates.push_back(spelling);
  std::vector<std::string> out, seen;
  for (std::string& candidate : candidates) {
    std::string lowered = UT::lowercased(candidate);
    if (std::find(seen.begin(), seen.end(), lowered) != seen.end()) continue;
    seen.push_back(std::move(lowered));
    out.push_back(std::move(candidate));
  }
  return out;
}

// Digits are tried before number words, so "3" never needs a table.
std::optional<int> numberValue(std::string_view word, const PhraseTables& languages) {
  const std::string lowered = UT::lowercased(word);
  if (const std::optional<int> value = smallDecimal(lowered)) return value;
  if (const auto spelled = spelledNumber(lowered, languages)) return spelled->second;
  return std::nullopt;
}

// There are two number cases. When the replacement is a number in digits and the matched text is a
// number word, the output is the first spelling in the matched word's table, so changing "five" to
// "6" gives "six". When the matched text is digits and the replacement is a number word, the
// output is its digits: "5" changed to "six" gives "6". An initial capital is only ever added,
// never removed.
std::string styled(std::string_view replacement, std::string_view matched, const PhraseTables& languages) {
  std::string out(replacement);
  const std::optional<int> digits = smallDecimal(replacement);
  const auto spelled = digits ? spelledNumber(matched, languages) : std::nullopt;
  if (digits && spelled) {
    out = spelled->first->numbers.at(static_cast<std::size_t>(*digits)).front();
  } else if (isDecimalInteger(matched) && !isDecimalInteger(replacement)) {
    if (const std::optional<int> value = numberValue(replacement, languages)) out = std::to_string(*value);
  }
  if (UT::isUppercase(UT::firstScalar(matched)) && UT::isLowercase(UT::firstScalar(out))) {
    const std::string_view first = UT::firstCharacter(out);
    out = UT::uppercased(first) + out.substr(first.size());
  }
  return out;
}

bool isBlank(std::string_view text) { return UT::trimmedWhitespace(text).empty(); }

// For "Hello big world. ": trailing space goes, "." is saved as the tail, "world" and the space
// before it go, and the tail is put back, giving "Hello big.". If no words remain, the tail is
// dropped too, so "Hi!" gives "".
std::string deleteLastWord(std::string_view text) {
  const auto dropTrailing = [&](auto remove) {
    while (!text.empty() && remove(UT::lastScalar(text))) text = text.substr(0, UT::lastScalarStart(text));
  };
  dropTrailing(UT::isWhitespace);
  const std::size_t tailEnd = text.size();
  dropTrailing([](char32_t c) { return trailingPunctuation.find(c) != std::u32string_view::npos; });
  // The dropped punctuation still lies in the original buffer just past the shortened view, from
  // its end up to `tailEnd`.
  const std::string tail(text.data() + text.size(), tailEnd - text.size());
  dropTrailing([](char32_t c) { return !UT::isWhitespace(c); });
  dropTrailing(UT::isWhitespace);
  return text.empty() ? std::string() : std::string(text) + tail;
}

// A sentence boundary is a sentence-end scalar directly followed by whitespace. The result keeps
// the text up to the last boundary at or before `contentEnd`. For "One. Two. ", boundaries are
// recorded at 4 and 9 and `contentEnd` is 8, so "One." is kept. With no such boundary the result
// is empty.
std::string deleteLastSentence(std::string_view text) {
  const auto isEnd = [](char32_t c) { return sentenceEnd.find(c) != std::u32string_view::npos; };
  std::size_t offset = 0, keep = 0;
  std::vector<std::size_t> ends;  // byte offset after each sentence end followed by whitespace
  std::size_t contentEnd = 0;     // end of the text without its trailing whitespace and sentence ends
  char32_t previous = 0;
  std::size_t previousEnd = 0;
  while (offset < text.size()) {
    // `decode` advances `offset` past the scalar it reads, so `offset` is that scalar's end.
    const char32_t c = UT::decode(text, offset);
    if (!UT::isWhitespace(c) && !isEnd(c)) contentEnd = offset;
    if (UT::isWhitespace(c) && isEnd(previous)) ends.push_back(previousEnd);
    previous = c;
    previousEnd = offset;
  }
  for (const std::size_t end : ends)
    if (end <= contentEnd) keep = end;
  return std::string(text.substr(0, keep));
}

// Only the first character of each whitespace-separated run is uppercased, and the rest is copied
// unchanged. Uppercasing may change the byte length.
std::string capitaliseWords(std::string_view text) {
  std::string out;
  bool afterWhitespace = true;
  for (const std::string_view c : UT::characters(text)) {
    const bool whitespace = UT::isWhitespace(UT::firstScalar(c));
    out += !whitespace && afterWhitespace ? UT::uppercased(c) : std::string(c);
    afterWhitespace = whitespace;
  }
  return out;
}

}  // namespace dorvik::SpanEditor
