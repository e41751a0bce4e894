/*
 * Implements a byte-pair tokenizer loaded from a tokenizer JSON: a vocabulary, optional added
 * tokens tried longest first, and ranked merges. encode builds a lowercased, NFKD-normalised
 * string tagged with the language and with spaces spelled as [SPACE]. It emits an added token's id
 * wherever one starts at a "[", and splits the remaining runs by the regex into words that
 * appendBpe merges and looks up. validate bounds every id by the embedding table size. puncNorm is
 * a separate text clean-up pass over fixed punctuation tables.
 */
#include "Quenvox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "Platform/Core/JSONInteger.hpp"
#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"

namespace quenvox {

namespace text = platform::UnicodeText;

namespace {

// Runs of word characters, and runs of what is neither a word character nor white space.
const platform::Regex& splitRegex() {
  // The pattern is compiled once; the result of compile is dereferenced with no check.
  static const platform::Regex regex = *platform::Regex::compile(R"([\w]+|[^\w\s]+)");
  return regex;
}

// Each entry is one piece yielded by text::characters, so added tokens can be compared piece by
// piece with the encoded text.
std::vector<std::string> characterList(std::string_view text) {
  std::vector<std::string> list;
  for (const auto character : text::characters(text)) list.emplace_back(character);
  return list;
}

// Returns U'\0' for an empty piece.
char32_t firstScalar(std::string_view character) {
  std::size_t offset = 0;
  return character.empty() ? U'\0' : text::decode(character, offset);
}

void replaceAll(std::string& subject, std::string_view from, std::string_view to) {
  std::string result;
  result.reserve(subject.size());
  std::size_t start = 0;
  // Matches are found left to right without overlap, and the search resumes after each one, so
  // inserted text is never rescanned.
  for (std::size_t found; (found = subject.find(from, start)) != std::string::npos; start = found + from.size()) {
    result.append(subject, start, found - start);
    result.append(to);
  }
  result.append(subject, start, std::string::npos);
  subject = std::move(result);
}

}  // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL)
    : ChatterboxTokenizer(fromJson(platform::FileContents::readOrThrow(tokenizerJsonURL, maxFileBytes))) {}

ChatterboxTokenizer ChatterboxTokenizer::fromJson(std::string_view json) {
  // Text that is not JSON fails with the project's JSON error, as the parser reports it.
  const nlohmann::json root = platform::JSONReading::parse(json);
  const auto model = root.is_object() ? root.find("model") : root.end();
  // Only model.vocab is required; added_tokens and merges are optional.
  if (!root.is_object() || model == root.end() || !model->is_object() || !model->contains("vocab") ||
      !(*model)["vocab"].is_object()) {
    throw ChatterboxError::malformedAsset("tokenizer json missing model.vocab");
  }
  ChatterboxTokenizer tokenizer;
  for (const auto& [token, id] : (*model)["vocab"].items()) {
    const auto value = platform::JSONReading::integer(id);
    if (!value) throw ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" + token + "'");
    tokenizer.vocab_[token] = *value;
  }

  const auto added = root.find("added_tokens");
  // Added tokens are read only when every entry is an object; otherwise the whole list is ignored
  // and no error is raised.
  if (added != root.end() && added->is_array() &&
      std::all_of(added->begin(), added->end(), [](const nlohmann::json& entry) { return entry.is_object(); })) {
    for (const auto& entry : *added) {
      const auto content = entry.find("content");
      const auto id = entry.find("id");
      const auto value = id == entry.end() ? std::nullopt : platform::JSONReading::integer(*id);
      if (content == entry.end() || !content->is_string() || !value) {
        throw ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry");
      }
      tokenizer.addedTokens_.push_back({content->get<std::string>(), *value});
    }
    std::vector<std::pair<std::size_t, AddedToken>> measured;
    for (auto& token : tokenizer.addedTokens_) measured.emplace_back(text::characterCount(token.content), std::move(token));
    // The stable sort puts longer tokens first, so a token wins over any shorter one that is its
    // prefix, while equal lengths keep file order. addedCharacters_ is rebuilt in the same order,
    // so index t refers to the same token in both vectors.
    std::stable_sort(measured.begin(), measured.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    tokenizer.addedTokens_.clear();
    for (auto& [length, token] : measured) {
      tokenizer.addedCharacters_.push_back(characterList(token.content));
      tokenizer.addedTokens_.push_back(std::move(token));
    }
  }

  const auto merges = root.find("merges");
  if (merges != root.end() && merges->is_array()) {
    std::int64_t rank = 0;
    for (const auto& merge : *merges) {
      // A merge is either "a b" or ["a", "b"], and both shapes give the same key. Rank is the
      // position in the list, counting entries of other shapes too. A repeated pair takes its
      // later rank.
      if (merge.is_string()) {
        tokenizer.mergeRank_[merge.get<std::string>()] = rank;
      } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
        tokenizer.mergeRank_[merge[0].get<std::string>() + " " + merge[1].get<std::string>()] = rank;
      }
      ++rank;
    }
  }

  const auto unknown = tokenizer.vocab_.find("[UNK]");
  // With no [UNK] entry, unknown pieces map to id 1.
  tokenizer.unkId_ = unknown == tokenizer.vocab_.end() ? 1 : unknown->second;
  return tokenizer;
}

std::vector<std::int64_t> ChatterboxTokenizer::encode(std::string_view input, std::string_view languageId) const {
  std::string prepared = "[";
  // For example, "Hi there" with language "EN" becomes "[en]hi[SPACE]there". Both parts are
  // lowercased, and the input is also NFKD-normalised.
  prepared.append(text::lowercased(languageId)).append("]").append(text::nfkd(text::lowercased(input)));
  replaceAll(prepared, " ", "[SPACE]");

  std::vector<std::int64_t> ids;
  const auto flush = [&](std::string& run) {
    if (run.empty()) return;
    for (const auto& match : splitRegex().findAll(run)) {
      appendBpe(std::string_view(run).substr(match.begin, match.end - match.begin), ids);
    }
    run.clear();
  };

  const auto characters = text::characters(prepared);
  std::string pending;
  std::size_t position = 0;
  while (position < characters.size()) {
    // Added tokens are tried only where a "[" starts. A "[" that begins no added token stays in
    // the pending text and is split by the regex as punctuation.
    if (characters[position] == "[") {
      bool matched = false;
      for (std::size_t t = 0; t < addedTokens_.size() && !matched; ++t) {
        const auto& wanted = addedCharacters_[t];
        if (wanted.empty() || position + wanted.size() > characters.size()) continue;
        if (!std::equal(wanted.begin(), wanted.end(), characters.begin() + static_cast<std::ptrdiff_t>(position))) continue;
        // Pending text is flushed before the added token's id, so ids stay in text order.
        flush(pending);
        ids.push_back(addedTokens_[t].id);
        position += wanted.size();
        matched = true;
      }
      if (matched) continue;
    }
    pending.append(characters[position]);
    ++position;
  }
  flush(pending);
  return ids;
}

void ChatterboxTokenizer::appendBpe(std::string_view word, std::vector<std::int64_t>& ids) const {
  std::vector<std::string> parts;
  // The word starts as one part per decoded UTF-8 scalar.
  for (std::size_t offset = 0; offset < word.size();) {
    const std::size_t start = offset;
    text::decode(word, offset);
    parts.emplace_back(word.substr(start, offset - start));
  }
  std::string key;
  while (parts.size() >= 2) {
    std::optional<std::size_t> best;
    std::int64_t bestRank = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      key.assign(parts[i]).append(" ").append(parts[i + 1]);
      const auto found = mergeRank_.find(key);
      // The strict < keeps the leftmost pair among equal ranks. Each round merges one pair, so
      // parts h, e, y with merges "h e" and "he y" become he, y and then hey.
      if (found != mergeRank_.end() && (!best || found->second < bestRank)) {
        best = i;
        bestRank = found->second;
      }
    }
    if (!best) break;
    parts[*best] += parts[*best + 1];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(*best) + 1);
  }
  for (const auto& part : parts) {
    const auto found = vocab_.find(part);
    // Parts missing from the vocabulary become unkId_ rather than failing.
    ids.push_back(found == vocab_.end() ? unkId_ : found->second);
  }
}

void ChatterboxTokenizer::validate(std::int64_t embeddingRows) const {
  // Every id must index a row of the embedding table: 0 ≤ id < embeddingRows.
  const auto outside = [&](std::int64_t id) { return id < 0 || id >= embeddingRows; };
  const std::string range = " outside 0..<" + std::to_string(embeddingRows);
  for (const auto& [token, id] : vocab_) {
    if (outside(id)) {
      throw ChatterboxError::malformedAsset("tokenizer vocab id " + std::to_string(id) + " for '" + token + "'" + range);
    }
  }
  for (const auto& token : addedTokens_) {
    if (outside(token.id)) {
      throw ChatterboxError::malformedAsset("tokenizer added-token id " + std::to_string(token.id) + " for '" +
                                            token.content + "'" + range);
    }
  }
  if (outside(unkId_)) throw ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
}

std::string ChatterboxTokenizer::puncNorm(std::string_view input) {
  static constexpr std::pair<std::string_view, std::string_view> replacements[] = {
      {"...", ", "},         {"\u2026", ", "},      {":", ","},         {" - ", ", "},
      {";", ", "},           {"\u2014", "-"},       {"\u2013", "-"},    {" ,", ","},
      {"\u201C", "\""},      {"\u201D", "\""},      {"\u2018", "'"},    {"\u2019", "'"},
  };
  static constexpr std::string_view endings[] = {".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};
  return normalizedPunctuation(input, replacements, endings);
}

std::string ChatterboxTokenizer::normalizedPunctuation(
    std::string_view input, std::span<const std::pair<std::string_view, std::string_view>> replacements,
    std::span<const std::string_view> endings) {
  // Empty input is replaced by a fixed sentence rather than returned empty.
  if (input.empty()) return "You need to add some text for me to talk.";
  std::string result;
  const auto first = text::firstCharacter(input);
  // Only the first character is uppercased, and only when it is lowercase.
  if (text::isLowercase(firstScalar(first))) {
    result = text::uppercased(first);
    result.append(input.substr(first.size()));
  } else {
    result = std::string(input);
  }

  std::string joined;
  std::string piece;
  // Any whitespace run collapses to one space, and leading and trailing whitespace is dropped.
  for (const auto character : text::characters(result)) {
    if (text::isWhitespace(firstScalar(character))) {
      if (!piece.empty()) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
        piece.clear();
      }
      continue;
    }
    piece.append(character);
  }
  if (!piece.empty()) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  // Replacements run in table order over the whole string: "..." is replaced before any later
  // entry sees it, and " ," is handled after the earlier entries have produced their commas.
  for (const auto& [from, to] : replacements) replaceAll(joined, from, to);

  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  // Input that is only whitespace ends here as ".".
  if (joined.empty()) return ".";
  const auto last = text::lastCharacter(joined);
  if (std::find(endings.begin(), endings.end(), last) == endings.end()) joined += ".";

  return joined;
}

}  // namespace quenvox
