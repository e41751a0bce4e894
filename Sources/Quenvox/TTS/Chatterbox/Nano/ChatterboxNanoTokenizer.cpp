/*
 * Turns text into ids with a byte-level BPE. fromContents reads the vocabulary, the ranked merge
 * lines and the added tokens. encode splits the input at added tokens and splits the text between
 * them with nanoSplitRegex. It then maps each byte to a symbol through bytesToUnicode, merges
 * symbols by rank in bpe and looks the results up in the vocabulary. validate, which the model
 * loader calls after reading the tables, keeps every id inside the text embedding table, and
 * puncNorm prepares text before encode.
 */
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

namespace quenvox {

namespace text = platform::UnicodeText;

namespace {

// Compiled once on first use; the dereference relies on the pattern compiling. Alternation order
// matters: contractions are tried before letter runs, and `\s+(?!\S)` leaves a run's last
// whitespace to prefix the next word. For example, "a   b" splits into "a", "  " and " b".
const platform::Regex& nanoSplitRegex() {
  static const platform::Regex regex = *platform::Regex::compile(
      R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");
  return regex;
}

// An object of token strings to integer ids; anything else names the file.
std::vector<std::pair<std::string, std::int64_t>> nanoIdTable(std::string_view json, std::string_view name) {
  // Unsigned values above the int64 maximum, such as 2^63, are rejected rather than wrapped by
  // get<std::int64_t>.
  const nlohmann::json root = platform::JSONReading::parse(json);
  if (!root.is_object()) throw ChatterboxError::malformedAsset(std::string(name) + ": not an object");
  std::vector<std::pair<std::string, std::int64_t>> table;
  for (const auto& [key, value] : root.items()) {
    const bool fits = value.is_number_integer() &&
                      (!value.is_number_unsigned() ||
                       value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits) throw ChatterboxError::malformedAsset(std::string(name) + ": non-integer id for '" + key + "'");
    table.emplace_back(key, value.get<std::int64_t>());
  }
  return table;
}

// Emits one byte below 0x80 and two bytes otherwise. That covers the table's largest code point,
// 323, which is 256 plus the 68 non-printable bytes minus one.
std::string nanoUtf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

const std::vector<std::string>& ChatterboxNanoTokenizer::bytesToUnicode() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> chars(256);
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      // Printable bytes keep their own code point, and the other 68 get 256 upwards in byte order.
      // For example, byte 0 becomes 256 and the space byte 32 becomes 288, so no symbol is
      // whitespace or a control character.
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      chars[static_cast<std::size_t>(b)] = nanoUtf8(printable ? static_cast<char32_t>(b) : next++);
    }
    return chars;
  }();
  return table;
}

// Each read is capped at maxFileBytes; the file names only label errors.
ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL,
                                                 const std::filesystem::path& mergesURL,
                                                 const std::filesystem::path& addedTokensURL)
    : ChatterboxNanoTokenizer(fromContents(platform::FileContents::readOrThrow(vocabURL, maxFileBytes),
                                           platform::FileContents::readOrThrow(mergesURL, maxFileBytes),
                                           platform::FileContents::readOrThrow(addedTokensURL, maxFileBytes),
                                           vocabURL.filename().string(), addedTokensURL.filename().string())) {}

ChatterboxNanoTokenizer ChatterboxNanoTokenizer::fromContents(std::string_view vocabJson, std::string_view merges,
                                                              std::string_view addedTokensJson,
                                                              std::string_view vocabName,
                                                              std::string_view addedTokensName) {
  ChatterboxNanoTokenizer tokenizer;
  for (auto& [token, id] : nanoIdTable(vocabJson, vocabName)) tokenizer.vocab_.emplace(std::move(token), id);
  // Lines end at a line feed that no carriage return precedes: a CR LF pair is one character
  // of its own, so a file with CR LF ends reads as one line.
  std::int64_t rank = 0;
  std::size_t start = 0;
  // The `<=` lets a last line without a line feed be read. After a trailing line feed, it yields
  // an empty line that is skipped.
  while (start <= merges.size()) {
    std::size_t end = start;
    while (end < merges.size() && !(merges[end] == '\n' && (end == 0 || merges[end - 1] != '\r'))) ++end;
    const auto line = merges.substr(start, end - start);
    // Ranks count kept lines only, since empty and '#' lines take none; the first merge line after
    // a header still gets rank 0.
    if (!line.empty() && line.front() != '#') tokenizer.mergeRank_.emplace(std::string(line), rank++);
    start = end + 1;
  }
  for (auto& [content, id] : nanoIdTable(addedTokensJson, addedTokensName)) {
    if (content.empty()) continue;  // would match everywhere without advancing
    AddedToken token{content, {}, id};
    for (const auto character : text::characters(content)) token.characters.emplace_back(character);
    tokenizer.addedTokens_.push_back(std::move(token));
  }
  // Longest first, counted in characters, so encode's first match at a position is the longest;
  // equal lengths keep table order.
  std::stable_sort(tokenizer.addedTokens_.begin(), tokenizer.addedTokens_.end(),
                   [](const AddedToken& a, const AddedToken& b) { return a.characters.size() > b.characters.size(); });
  return tokenizer;
}

std::vector<std::string> ChatterboxNanoTokenizer::bpe(std::vector<std::string> symbols) const {
  // Each pass merges one pair: the lowest rank, leftmost on ties. For example, with ranks "l l" 3
  // and "h e" 5, h e l l o becomes h e ll o, then he ll o. Merging stops when no adjacent pair has
  // a rank or one symbol is left.
  while (symbols.size() >= 2) {
    std::optional<std::size_t> best;
    std::int64_t bestRank = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      const auto found = mergeRank_.find(symbols[i] + " " + symbols[i + 1]);
      if (found != mergeRank_.end() && (!best || found->second < bestRank)) {
        best = i;
        bestRank = found->second;
      }
    }
    if (!best) break;
    symbols[*best] += symbols[*best + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(*best) + 1);
  }
  return symbols;
}

std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view input) const {
  std::vector<std::int64_t> ids;
  const auto& byteChars = bytesToUnicode();
  const auto encodeText = [&](std::string_view segment) {
    for (const auto& match : nanoSplitRegex().findAll(segment)) {
      std::vector<std::string> symbols;
      for (std::size_t i = match.begin; i < match.end; ++i) {
        symbols.push_back(byteChars[static_cast<unsigned char>(segment[i])]);
      }
      for (const auto& symbol : bpe(std::move(symbols))) {
        // Symbols without a vocab entry give no id and are dropped.
        if (const auto found = vocab_.find(symbol); found != vocab_.end()) ids.push_back(found->second);
      }
    }
  };
  const auto characters = text::characters(input);
  std::string pending;
  // At each character, added tokens are tried before plain text, and a match flushes pending text
  // first so ids stay in input order. For example, "hi<x>yo" with the added token "<x>" encodes
  // hi, then the added id, then yo.
  for (std::size_t at = 0; at < characters.size();) {
    const AddedToken* matched = nullptr;
    for (const auto& token : addedTokens_) {
      if (characters.size() - at < token.characters.size()) continue;
      if (std::equal(token.characters.begin(), token.characters.end(), characters.begin() + static_cast<std::ptrdiff_t>(at))) {
        matched = &token;
        break;
      }
    }
    if (matched) {
      if (!pending.empty()) encodeText(pending);
      pending.clear();
      ids.push_back(matched->id);
      at += matched->characters.size();
    } else {
      pending.append(characters[at]);
      ++at;
    }
  }
  if (!pending.empty()) encodeText(pending);
  return ids;
}

// Every vocab id and added-token id must satisfy 0 ≤ id < embeddingRows, and the first id outside
// that range throws with its token.
void ChatterboxNanoTokenizer::validate(std::int64_t embeddingRows) const {
  for (const auto& [token, id] : vocab_) {
    if (id < 0 || id >= embeddingRows) {
      throw ChatterboxError::malformedAsset("vocab id " + std::to_string(id) + " for '" + token + "' outside 0..<" +
                                            std::to_string(embeddingRows));
    }
  }
  for (const auto& token : addedTokens_) {
    if (token.id < 0 || token.id >= embeddingRows) {
      throw ChatterboxError::malformedAsset("added-token id " + std::to_string(token.id) + " for '" + token.content +
                                            "' outside 0..<" + std::to_string(embeddingRows));
    }
  }
}

// These replacement pairs and allowed endings are the Nano settings passed to the shared
// normalizer in ChatterboxTokenizer.
std::string ChatterboxNanoTokenizer::puncNorm(std::string_view input) {
  static constexpr std::pair<std::string_view, std::string_view> replacements[] = {
      {"\u2026", ", "}, {":", ","},     {"\u2014", "-"}, {"\u2013", "-"}, {" ,", ","},
      {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"},
  };
  static constexpr std::string_view endings[] = {".", "!", "?", "-", ","};
  return ChatterboxTokenizer::normalizedPunctuation(input, replacements, endings);
}

}  // namespace quenvox
