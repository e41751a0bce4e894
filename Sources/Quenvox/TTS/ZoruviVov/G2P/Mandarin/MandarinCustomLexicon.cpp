/*
 * Builds a user lexicon from a file, a text or a string map, checking each token, and answers
 * longest-word lookups over a sequence of characters. load reads the file and checks its UTF-8;
 * parse splits it into lines and fields and passes the string map to the checking constructor,
 * which converts each token with checkedToken and then builds through the Entries constructor.
 * That constructor records the longest key in characters and builds the prefix trie from the keys.
 * longestMatch walks the trie, then reads the tokens back from entries_ by the matched word.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include <algorithm>

#include "Platform/Files/FileContents.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox {

namespace {

namespace text = platform::UnicodeText;

// Every failure in this file passes through here, so all carry the same prefix and the same error
// kind.
[[noreturn]] void lexiconFail(const std::string& message) {
  throw ZoruviVovError::inputProcessingFailed("MandarinCustomLexicon: " + message);
}

// A token starting with '@' keeps its other characters verbatim once each is in the phoneme
// alphabet; any other token must parse as pinyin with a tone digit and be encodable without erhua,
// so an unspellable syllable fails when the lexicon is built rather than being dropped during
// phonemization.
MandarinCustomLexicon::Token checkedToken(const std::string& word, const std::string& token) {
  if (token.empty()) lexiconFail("'" + word + "' has an empty token");
  if (token.front() == '@') {
    const std::string symbols = token.substr(1);
    if (symbols.empty()) lexiconFail("'" + word + "' has a bare '@' token");
    for (const auto character : text::characters(symbols)) {
      if (!MandarinBopomofoMap::phonemeAlphabet().contains(character)) {
        lexiconFail("'" + word + "' bopomofo token contains char '" + std::string(character) +
                    "' that is not in the v1.1-zh vocab");
      }
    }
    return MandarinCustomLexicon::Bopomofo{symbols};
  }
  const auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
  if (!syllable) {
    lexiconFail("'" + word + "' has invalid pinyin token '" + token + "' (expected base+tone-digit, e.g. 'zi4')");
  }
  if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false)) {
    lexiconFail("'" + word + "' token '" + token + "' parsed but MandarinBopomofoMap can't encode it");
  }
  return *syllable;
}

// A tab counts alongside whatever text::isWhitespace accepts.
bool isLineSpace(char32_t scalar) { return scalar == U'\t' || text::isWhitespace(scalar); }

// Decodes one scalar at a time and copies each non-white scalar's own bytes, so multi-byte hanzi
// are never split; a run of white space yields no empty field.
std::vector<std::string> whitespaceFields(std::string_view line) {
  std::vector<std::string> fields;
  std::string current;
  for (std::size_t offset = 0; offset < line.size();) {
    const std::size_t start = offset;
    const char32_t scalar = text::decode(line, offset);
    if (text::isWhitespace(scalar)) {
      if (!current.empty()) fields.push_back(std::move(current));
      current.clear();
    } else {
      current.append(line.substr(start, offset - start));
    }
  }
  if (!current.empty()) fields.push_back(std::move(current));
  return fields;
}

}  // namespace

MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)) {
  std::vector<std::string_view> words;
  words.reserve(entries_.size());
  for (const auto& [word, tokens] : entries_) {
    // Counted in characters, not bytes, because longestMatch measures in characters: a three-hanzi
    // word gives 3.
    maxKeyCharCount_ = std::max(maxKeyCharCount_, static_cast<std::int64_t>(text::characterCount(word)));
    words.emplace_back(word);
  }
  words_ = PrefixTrie(words);
}

MandarinCustomLexicon::MandarinCustomLexicon(const std::map<std::string, std::vector<std::string>, std::less<>>& entries) {
  Entries checked;
  for (const auto& [word, tokens] : entries) {
    if (word.empty()) lexiconFail("empty word");
    if (tokens.empty()) lexiconFail("'" + word + "' has no tokens");
    // The keys of the input map are unique, so each word's token list is built only once.
    auto& converted = checked[word];
    for (const auto& token : tokens) converted.push_back(checkedToken(word, token));
  }
  *this = MandarinCustomLexicon(std::move(checked));
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view input) {
  std::map<std::string, std::vector<std::string>, std::less<>> entries;
  std::size_t lineNumber = 0;
  std::size_t lineStart = 0;
  // Using <= also handles the text after the last line feed as a final line; when the input ends
  // in a line feed that line is empty and skipped, and lineStart then moves past the end.
  while (lineStart <= input.size()) {
    // On the last line find returns npos, which min clamps to the end of the input.
    const auto lineEnd = std::min(input.find('\n', lineStart), input.size());
    ++lineNumber;
    // A carriage return before the line feed is trimmed with the other white space.
    const std::string line(text::trimmed(input.substr(lineStart, lineEnd - lineStart), isLineSpace));
    lineStart = lineEnd + 1;
    // A line is a comment only when its first non-white character is '#'; a '#' later in the line
    // stays part of a field.
    if (line.empty() || line.front() == '#') continue;
    auto fields = whitespaceFields(line);
    if (fields.size() < 2) lexiconFail("line " + std::to_string(lineNumber) + " has no tokens: '" + line + "'");
    const std::string word = fields.front();
    // Duplicates must be caught here, because the map handed to the constructor can no longer show
    // them.
    if (entries.contains(word)) lexiconFail("duplicate word '" + word + "' on line " + std::to_string(lineNumber));
    entries[word] = std::vector<std::string>(fields.begin() + 1, fields.end());
  }
  return MandarinCustomLexicon(entries);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& url) {
  // Read failures and files over maxFileBytes throw from readOrThrow before any parsing.
  const std::string bytes = platform::FileContents::readOrThrow(url, maxFileBytes);
  // Any change that sanitizing makes counts as invalid UTF-8, and the whole file is refused.
  if (text::sanitized(bytes) != bytes) lexiconFail("file is not valid UTF-8 at " + url.string());
  return parse(bytes);
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
  Entries combined = entries_;
  // Assignment replaces the word's whole token list; tokens from the two lexicons are not
  // combined.
  for (const auto& [word, tokens] : other.entries_) combined[word] = tokens;
  return MandarinCustomLexicon(std::move(combined));
}

std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(
    const std::vector<std::string_view>& characters, std::size_t start) const {
  const auto match = words_.longestMatch(characters, start, static_cast<std::size_t>(maxKeyCharCount_));
  if (!match) return std::nullopt;
  std::string word;
  // The trie reports only a length in characters, so the word is rebuilt to look up its tokens;
  // the trie was built from exactly the keys of entries_, so the lookup finds it.
  for (std::size_t index = start; index < start + match->length; ++index) word += characters[index];
  return Match{match->length, entries_.find(word)->second};
}

}  // namespace quenvox
