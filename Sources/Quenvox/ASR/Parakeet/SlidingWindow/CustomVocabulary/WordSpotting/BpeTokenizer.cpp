/*
 * Loads a BPE tokenizer from tokenizer.json and encodes text into token ids. The whole file shape
 * is validated before any state is built. Every vocabulary key, merge piece and added token is
 * NFC-normalised, and each merge keeps its file position as its rank, indexed by pairKey. Encoding
 * lower-cases and NFKC-normalises the text and turns each space into the word-boundary marker. It
 * then splits the text into user-perceived characters and merges every occurrence of the
 * lowest-ranked adjacent pair until no pair has a rank. Final symbols map to ids through idOf.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

#include <optional>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"

namespace quenvox {
namespace {

namespace Text = platform::UnicodeText;
using nlohmann::json;

// Fallback symbol for pieces found in neither the added tokens nor the vocabulary.
constexpr std::string_view unknownToken = "<unk>";

// One key per (left, right) pair; the length prefix keeps "a"+"bc" apart from "ab"+"c".
std::string pairKey(std::string_view left, std::string_view right) {
  // Example: ("ab", "c") gives "2:abc", while ("a", "bc") gives "1:abc".
  std::string key = std::to_string(left.size());
  key += ':';
  key.append(left).append(right);
  return key;
}

// "a b" gives ("a", "b"); leading spaces are skipped and the right piece is everything after
// the first space that follows the left piece ("a b c" gives ("a", "b c")). Nothing for
// strings without two non-empty pieces.
std::optional<std::pair<std::string, std::string>> splitMerge(std::string_view merge) {
  const std::size_t start = merge.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t space = merge.find(' ', start);
  // Only one space is consumed, so "a  b" gives ("a", " b"). "a " gives nothing, because no right
  // piece follows.
  if (space == std::string_view::npos || space + 1 == merge.size()) return std::nullopt;
  return std::pair{std::string(merge.substr(start, space - start)), std::string(merge.substr(space + 1))};
}

// Only JSON integers pass; a float such as 3.0 fails validation.
bool isInteger(const json& value) { return value.is_number_integer(); }

std::int64_t integerValue(const json& value) {
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    // Unsigned values above INT64_MAX are clamped to INT64_MAX rather than wrapping to negatives.
    return unsignedValue > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(unsignedValue);
  }
  return value.get<std::int64_t>();
}

}  // namespace

std::string BpeTokenizer::Error::localizedDescription() const {
  switch (kind_) {
    case Kind::fileNotFound: return "tokenizer.json not found at " + payload_;
    case Kind::invalidJSON: return "Invalid JSON: " + payload_;
    case Kind::missingField: return "Missing required field: " + payload_;
    case Kind::unsupportedTokenizerType:
      return "Unsupported tokenizer type: " + payload_ + ". Only 'BPE' is supported.";
  }
  // Reached only for a kind value outside the enumeration.
  return payload_;
}

BpeTokenizer BpeTokenizer::load(const std::filesystem::path& folder) {
  const auto file = folder / "tokenizer.json";
  // Existence is checked first, so a missing file reports fileNotFound instead of a read error.
  // The read is capped at tokenVocabularyFileMaxBytes.
  if (!platform::FileSystem::existsFollowingLinks(file)) throw Error::fileNotFound(file);
  const std::string bytes = platform::FileContents::readOrThrow(file, tokenVocabularyFileMaxBytes);
  const json root = platform::JSONReading::parse(bytes);

  // Every check below throws before anything is stored. A single non-integer vocabulary id or
  // non-string merge rejects the whole file, reported as a missing field.
  if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");
  const auto model = root.find("model");
  if (model == root.end() || !model->is_object()) throw Error::missingField("model");
  const auto type = model->find("type");
  if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
  if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());
  const auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) throw Error::missingField("model.vocab");
  for (const auto& [piece, id] : vocab->items()) {
    if (!isInteger(id)) throw Error::missingField("model.vocab");
  }
  const auto merges = model->find("merges");
  if (merges == model->end() || !merges->is_array()) throw Error::missingField("model.merges");
  for (const auto& merge : *merges) {
    if (!merge.is_string()) throw Error::missingField("model.merges");
  }

  BpeTokenizer tokenizer;
  // If two keys normalise to the same NFC form, the one later in iteration order overwrites the
  // earlier.
  for (const auto& [piece, id] : vocab->items()) tokenizer.vocab_[Text::nfc(piece)] = integerValue(id);
  for (const auto& merge : *merges) {
    auto pair = splitMerge(merge.get_ref<const std::string&>());
    // Malformed merge strings are skipped without using up a rank, so ranks stay consecutive over
    // the merges kept.
    if (!pair) continue;
    pair->first = Text::nfc(pair->first);
    pair->second = Text::nfc(pair->second);
    // emplace keeps the first rank of a repeated pair, while merges_ still records the repeat. If
    // "a b" appears first and again as the sixth merge, its rank stays 0.
    tokenizer.ranks_.emplace(pairKey(pair->first, pair->second), static_cast<std::int64_t>(tokenizer.merges_.size()));
    tokenizer.merges_.push_back(std::move(*pair));
  }
  // Added tokens are optional, and malformed entries are skipped silently, unlike vocabulary
  // entries, which reject the file.
  if (const auto added = root.find("added_tokens"); added != root.end() && added->is_array()) {
    for (const auto& entry : *added) {
      if (!entry.is_object()) continue;
      const auto content = entry.find("content");
      const auto id = entry.find("id");
      if (content == entry.end() || !content->is_string() || id == entry.end() || !isInteger(*id)) continue;
      tokenizer.addedTokens_[Text::nfc(content->get<std::string>())] = integerValue(*id);
    }
  }
  return tokenizer;
}

std::int64_t BpeTokenizer::rank(const std::string& left, const std::string& right) const {
  const auto found = ranks_.find(pairKey(left, right));
  return found == ranks_.end() ? -1 : found->second;
}

std::int64_t BpeTokenizer::idOf(const std::string& symbol) const {
  // Added tokens take precedence over vocabulary entries with the same piece.
  if (const auto found = addedTokens_.find(symbol); found != addedTokens_.end()) return found->second;
  if (const auto found = vocab_.find(symbol); found != vocab_.end()) return found->second;
  const std::string unknown(unknownToken);
  if (const auto found = addedTokens_.find(unknown); found != addedTokens_.end()) return found->second;
  if (const auto found = vocab_.find(unknown); found != vocab_.end()) return found->second;
  // With no "<unk>" anywhere, unknown pieces map to id 0.
  return 0;
}

std::vector<std::int64_t> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/,
                                               bool prependWordBoundary) const {
  // Lower-casing runs per scalar before NFKC, so compatibility forms are folded after case.
  const std::string normalized = Text::nfkc(Text::lowercasedPerScalar(text));
  std::string marked;
  if (prependWordBoundary) marked.append(wordBoundaryMarker);
  // UTF-8 continuation bytes never equal 0x20, so walking bytes keeps multi-byte characters
  // intact. Only the ASCII space becomes a marker; other whitespace stays as it is.
  for (const char c : normalized) {
    if (c == ' ') {
      marked.append(wordBoundaryMarker);
    } else {
      marked.push_back(c);
    }
  }

  std::vector<std::string> symbols;
  for (const auto character : Text::characters(marked)) symbols.emplace_back(character);

  std::vector<std::string> next;
  // Each pass scans every adjacent pair for the lowest rank. The loop ends when one symbol remains
  // or no pair is ranked.
  while (symbols.size() >= 2) {
    std::int64_t best = -1;
    std::size_t bestAt = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      const std::int64_t r = rank(symbols[i], symbols[i + 1]);
      // Position does not matter on equal ranks, because every occurrence of the winning pair is
      // merged below.
      if (r >= 0 && (best < 0 || r < best)) {
        best = r;
        bestAt = i;
      }
    }
    if (best < 0) break;
    const std::string left = symbols[bestAt];
    const std::string right = symbols[bestAt + 1];
    next.clear();
    // Merging runs left to right without overlap: with the pair ("a", "a"), the symbols a, a, a
    // become "aa", "a".
    for (std::size_t i = 0; i < symbols.size();) {
      if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
        // The joined piece is NFC-normalised so it meets the NFC keys of ranks_ and vocab_ on
        // later passes.
        next.push_back(Text::nfc(left + right));
        i += 2;
      } else {
        next.push_back(std::move(symbols[i]));
        i += 1;
      }
    }
    symbols.swap(next);
  }

  std::vector<std::int64_t> ids;
  ids.reserve(symbols.size());
  // Each symbol costs one map lookup, or up to four when it is unknown.
  for (const auto& symbol : symbols) ids.push_back(idOf(symbol));
  return ids;
}

}  // namespace quenvox
