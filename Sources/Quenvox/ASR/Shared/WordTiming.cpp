/*
 * Groups token timings into word timings. groupTokensIntoWords walks the tokens once, extending or
 * opening a TokenWord, and flush trims each finished word and keeps it only if text remains.
 * buildWordTimings keeps just the timings, and to_json/from_json convert a WordTiming to and from
 * a three-key JSON object.
 */
#include "Quenvox/ASR/Shared/WordTiming.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/StringUtils.hpp"

namespace quenvox {
namespace {

void flush(TokenWord& word, std::vector<TokenWord>& words) {
  // Line breaks inside a token stay part of the word.
  const auto text = StringUtils::trimmingBlanks(word.timing.word);
  // A word that is only blanks, such as a lone word-mark token, is dropped here, so the kept words
  // need not cover every usable token.
  if (text.empty()) return;
  word.timing.word = std::string(text);
  words.push_back(std::move(word));
}

}  // namespace

std::vector<TokenWord> groupTokensIntoWords(const std::vector<TokenTiming>& tokens) {
  const std::string_view wordMark = ASRConstants::sentencePieceWordBoundary;
  std::vector<TokenWord> words;
  TokenWord current;
  // Set by a skipped token and cleared by each usable one; a word extended across a skip is marked
  // not contiguous.
  bool skippedSinceUsable = false;
  for (std::size_t index = 0; index < tokens.size(); ++index) {
    const auto& token = tokens[index];
    const std::string_view text = token.token;
    if (text.empty() || text == "<blank>" || text == "<pad>") {
      skippedSinceUsable = true;
      continue;
    }
    const auto position = static_cast<std::int64_t>(index);
    const bool marked = text.starts_with(wordMark);
    // A token continues the word only when it has no word mark or leading space and a word is
    // already open. An unmarked token that follows nothing opens a new word instead.
    if (!marked && text.front() != ' ' && !current.timing.word.empty()) {
      current.timing.word += text;
      current.timing.endTime = token.endTime;
      current.endToken = position + 1;
      current.contiguous = current.contiguous && !skippedSinceUsable;
    } else {
      flush(current, words);
      // Strips the word mark's bytes or one leading space, so a marked "the" or " the" both open
      // the word "the".
      const std::size_t prefix = marked ? wordMark.size() : (text.front() == ' ' ? 1 : 0);
      current = {{std::string(text.substr(prefix)), token.startTime, token.endTime}, position, position + 1, true};
    }
    skippedSinceUsable = false;
  }
  flush(current, words);
  return words;
}

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
  std::vector<WordTiming> words;
  for (auto& word : groupTokensIntoWords(tokens)) words.push_back(std::move(word.timing));
  return words;
}

void to_json(nlohmann::ordered_json& json, const WordTiming& timing) {
  json = nlohmann::ordered_json::object();
  json["word"] = timing.word;
  json["startTime"] = timing.startTime;
  json["endTime"] = timing.endTime;
}

void from_json(const nlohmann::ordered_json& json, WordTiming& timing) {
  timing.word = json.at("word").get<std::string>();
  timing.startTime = json.at("startTime").get<double>();
  timing.endTime = json.at("endTime").get<double>();
}

}  // namespace quenvox
