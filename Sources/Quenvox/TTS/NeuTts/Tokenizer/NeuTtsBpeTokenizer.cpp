/*
 * Reads a byte-level BPE tokenizer from JSON and encodes text with it. parse fills three lookups:
 * vocabulary ids, added-token ids, and merge ranks keyed as "left right". It also compiles the
 * split pattern, taken from the file's Split pre-tokenizer or else the default. encode splits text
 * with that regex and maps each byte of a piece to its symbol through bytesToUnicode. It then
 * merges symbols by lowest rank and keeps the ids of the symbols found in the vocabulary.
 */
#include "Quenvox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include <climits>
#include <nlohmann/json.hpp>

#include "Platform/Core/JSONInteger.hpp"
#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsError.hpp"

namespace quenvox {

using nlohmann::json;

namespace {

// A token id: an integer from 0 to the largest 32-bit one.
std::optional<std::int32_t> idOf(const json& value) {
  const auto id = platform::JSONReading::integer(value);
  // A value that is not an integer, is negative, or exceeds INT32_MAX gives no id; 2147483648, for
  // example, is refused.
  return id && *id >= 0 && *id <= INT32_MAX ? std::optional(static_cast<std::int32_t>(*id)) : std::nullopt;
}

std::optional<std::string> patternOf(const json& d) {
  if (!d.is_object()) return std::nullopt;
  const auto type = d.find("type");
  const auto pattern = d.find("pattern");
  // Only an object with type "Split" and a pattern object counts; any other shape gives nothing.
  if (type == d.end() || !type->is_string() || *type != "Split" || pattern == d.end() || !pattern->is_object()) {
    return std::nullopt;
  }
  const auto regex = pattern->find("Regex");
  if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
  return regex->get<std::string>();
}

std::optional<std::string> extractSplitPattern(const json& root) {
  const auto pre = root.find("pre_tokenizer");
  if (pre == root.end() || !pre->is_object()) return std::nullopt;
  // A Split directly on pre_tokenizer wins, then the first Split in its pretokenizers list. If
  // neither exists, parse falls back to the default pattern.
  if (auto pattern = patternOf(*pre)) return pattern;
  const auto list = pre->find("pretokenizers");
  if (list == pre->end() || !list->is_array()) return std::nullopt;
  for (const auto& element : *list) {
    if (auto pattern = patternOf(element)) return pattern;
  }
  return std::nullopt;
}

}  // namespace

NeuTtsBpeTokenizer::~NeuTtsBpeTokenizer() = default;
// Defined here, where platform::Regex is complete, because the header only declares it for the
// unique_ptr member.
NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(NeuTtsBpeTokenizer&&) noexcept = default;

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL) {
  parse(platform::FileContents::readOrThrow(tokenizerJsonURL, maxFileBytes));
}

NeuTtsBpeTokenizer NeuTtsBpeTokenizer::fromJson(std::string_view text) {
  NeuTtsBpeTokenizer tokenizer;
  tokenizer.parse(text);
  return tokenizer;
}

void NeuTtsBpeTokenizer::parse(std::string_view text) {
  const json root = platform::JSONReading::parse(text, NeuTtsTokenizerError::malformedTokenizerJson);
  if (!root.is_object()) throw NeuTtsTokenizerError::malformedTokenizerJson("root is not an object");
  const auto model = root.find("model");
  if (model == root.end() || !model->is_object() || !model->contains("vocab") || !(*model)["vocab"].is_object()) {
    throw NeuTtsTokenizerError::malformedTokenizerJson("missing model.vocab");
  }
  for (const auto& [token, value] : (*model)["vocab"].items()) {
    // Entries whose id is unusable are skipped, so they never encode.
    if (const auto id = idOf(value)) vocab_[token] = *id;
  }
  const auto merges = model->find("merges");
  if (merges == model->end() || !merges->is_array()) throw NeuTtsTokenizerError::malformedTokenizerJson("missing model.merges");
  // The rank is the element's index in the list and advances past skipped elements too, so later
  // merges keep their positions.
  std::int64_t rank = 0;
  for (const auto& element : *merges) {
    if (element.is_string()) {
      // A string merge is used as written, expected as "left right". A repeated pair takes the
      // later, higher rank.
      mergeRank_[element.get<std::string>()] = rank;
    } else if (element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string()) {
      mergeRank_[element[0].get<std::string>() + " " + element[1].get<std::string>()] = rank;
    }
    ++rank;
  }
  const auto added = root.find("added_tokens");
  if (added != root.end() && added->is_array()) {
    for (const auto& entry : *added) {
      // Entries lacking a string content or an id, or with an unusable id, are skipped.
      if (!entry.is_object() || !entry.contains("content") || !entry["content"].is_string() || !entry.contains("id")) continue;
      if (const auto id = idOf(entry["id"])) addedTokens_[entry["content"].get<std::string>()] = *id;
    }
  }
  const auto pattern = extractSplitPattern(root).value_or(std::string(defaultSplitPattern));
  auto regex = platform::Regex::compile(pattern);
  // A pattern that fails to compile is an error, even one read from the file; the default is not
  // used as a fallback here.
  if (!regex) throw NeuTtsTokenizerError::malformedTokenizerJson("split pattern does not compile: " + pattern);
  splitRegex_ = std::make_unique<platform::Regex>(std::move(*regex));
}

const std::array<std::string, 256>& NeuTtsBpeTokenizer::bytesToUnicode() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> chars;
    // Non-printable bytes take consecutive scalars from 256 in byte order, so byte 0 gets 256 and
    // byte 1 gets 257.
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      platform::UnicodeText::appendScalar(chars[static_cast<std::size_t>(b)], printable ? static_cast<char32_t>(b) : next++);
    }
    return chars;
  }();
  return table;
}

// Each round merges the one adjacent pair with the lowest rank, the leftmost on ties, until no
// pair has a rank. With symbols a, b, c and ranks "a b"=5 and "b c"=2, b and c merge first into a,
// bc, which then stops unless "a bc" has a rank.
std::vector<std::string> NeuTtsBpeTokenizer::bpe(std::vector<std::string> symbols) const {
  std::string key;
  while (symbols.size() >= 2) {
    std::size_t best = symbols.size();
    std::int64_t bestRank = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      // key is reused across pairs, so no new string is built for each lookup.
      key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
      const auto found = mergeRank_.find(key);
      if (found != mergeRank_.end() && (best == symbols.size() || found->second < bestRank)) {
        best = i;
        bestRank = found->second;
      }
    }
    // The loop ends when no ranked pair is left; a single symbol never enters the loop.
    if (best == symbols.size()) break;
    symbols[best] += symbols[best + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  return symbols;
}

std::vector<std::int32_t> NeuTtsBpeTokenizer::encode(std::string_view text) const {
  std::vector<std::int32_t> ids;
  const auto& chars = bytesToUnicode();
  for (const auto& match : splitRegex_->findAll(text)) {
    std::vector<std::string> symbols;
    // Indexes by the byte's unsigned value, so bytes above 127 reach entries 128 to 255.
    for (std::size_t i = match.begin; i < match.end; ++i) symbols.push_back(chars[static_cast<unsigned char>(text[i])]);
    for (const auto& symbol : bpe(std::move(symbols))) {
      // A merged symbol missing from the vocabulary is dropped without an id.
      if (const auto found = vocab_.find(symbol); found != vocab_.end()) ids.push_back(found->second);
    }
  }
  return ids;
}

std::optional<std::int32_t> NeuTtsBpeTokenizer::tokenId(std::string_view token) const {
  const std::string key(token);
  // An added token shadows a vocabulary entry with the same text.
  if (const auto found = addedTokens_.find(key); found != addedTokens_.end()) return found->second;
  if (const auto found = vocab_.find(key); found != vocab_.end()) return found->second;
  return std::nullopt;
}

}  // namespace quenvox
