/*
 * Reads the tokens table into a symbol-to-identifier map and then maps phoneme text to
 * identifiers. Every line is checked, duplicate symbols are rejected and the "_" pad entry is
 * required. The constructor reads the file under a size cap and hands its text to parse(), so both
 * paths apply the same checks. The string overload looks up the bytes of one UTF-8 scalar at a
 * time, so a table symbol spanning several scalars is never matched by it. The vector overload
 * looks up whole strings.
 */
#include "Quenvox/TTS/LuxTts/LuxTtsTokenizer.hpp"

#include <charconv>
#include <limits>
#include <set>

#include "Platform/Files/FileContents.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"

namespace quenvox {

namespace {

const AppLogger& tokenizerLogger() {
  static const AppLogger logger("LuxTtsTokenizer");
  return logger;
}

// A decimal integer, optionally signed, with nothing after it, within the 32-bit range the
// text encoder's input holds.
bool parseIdentifier(std::string_view text, std::int32_t& out) {
  if (text.empty()) return false;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  std::int64_t value = 0;
  // Parsing into 64 bits lets an in-range 64-bit value such as 3000000000 reach the range check
  // below. The end check refuses trailing bytes, so "12 " or "12\r" is malformed.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return false;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFile) {
  std::string text;
  try {
    text = platform::FileContents::readOrThrow(tokensFile, maxFileBytes);
  } catch (const std::exception& error) {
    throw LuxTtsError::tokenizerFailed("cannot read " + tokensFile.string() + ": " + error.what());
  }
  *this = parse(text);
}

LuxTtsTokenizer LuxTtsTokenizer::parse(std::string_view text) {
  LuxTtsTokenizer tokenizer;
  std::size_t start = 0;
  // Looping while start <= size reads a last line that has no newline. After a trailing newline,
  // start equals size, which yields one empty line that is skipped; start then passes size and the
  // loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // The identifier is everything after the first tab, so a symbol itself cannot contain a tab.
    const std::size_t tab = line.find('\t');
    std::int32_t id = 0;
    if (tab == std::string_view::npos || !parseIdentifier(line.substr(tab + 1), id)) {
      throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
    }
    const std::string symbol(line.substr(0, tab));
    // emplace reports false when the symbol is already mapped, so a repeated symbol throws instead
    // of keeping either id.
    if (!tokenizer.tokenToId_.emplace(symbol, id).second) throw LuxTtsError::tokenizerFailed("duplicate token: " + symbol);
  }
  const auto pad = tokenizer.tokenToId_.find("_");
  if (pad == tokenizer.tokenToId_.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
  tokenizer.padId_ = pad->second;
  return tokenizer;
}

std::vector<std::int32_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
  std::vector<std::int32_t> ids;
  // Unknown scalars go into a set so each is named once, in code-point order, however often it
  // occurs.
  std::set<char32_t> skipped;
  std::size_t offset = 0;
  while (offset < phonemes.size()) {
    const std::size_t begin = offset;
    // The loop relies on decode advancing offset past one scalar, so begin..offset spans exactly
    // that scalar's bytes, for example two bytes for "ə".
    const char32_t scalar = platform::UnicodeText::decode(phonemes, offset);
    const auto found = tokenToId_.find(phonemes.substr(begin, offset - begin));
    if (found != tokenToId_.end()) {
      ids.push_back(found->second);
    } else {
      skipped.insert(scalar);
    }
  }
  if (!skipped.empty()) {
    std::string names;
    for (const char32_t scalar : skipped) {
      if (!names.empty()) names += ' ';
      platform::UnicodeText::appendScalar(names, scalar);
    }
    tokenizerLogger().warning("Skipped OOV phoneme tokens: " + names);
  }
  return ids;
}

std::vector<std::int32_t> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
  std::vector<std::int32_t> ids;
  for (const auto& token : tokens) {
    if (const auto found = tokenToId_.find(token); found != tokenToId_.end()) ids.push_back(found->second);
  }
  return ids;
}

}  // namespace quenvox
