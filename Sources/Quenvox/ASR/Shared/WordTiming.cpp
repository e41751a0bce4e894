#include "Quenvox/ASR/Shared/WordTiming.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/StringUtils.hpp"

namespace quenvox {
namespace {

struct WordInProgress {
  std::string text;
  double startTime = 0;
  double endTime = 0;
};

void flush(const WordInProgress& word, std::vector<WordTiming>& words) {
  // Line breaks inside a token stay part of the word.
  const auto text = StringUtils::trimmingBlanks(word.text);
  if (!text.empty()) words.push_back({std::string(text), word.startTime, word.endTime});
}

}  // namespace

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
  const std::string_view wordMark = ASRConstants::sentencePieceWordBoundary;
  std::vector<WordTiming> words;
  WordInProgress current;
  for (const auto& token : tokens) {
    const std::string_view text = token.token;
    if (text.empty() || text == "<blank>" || text == "<pad>") continue;
    const bool marked = text.starts_with(wordMark);
    if (marked || text.front() == ' ') {
      flush(current, words);
      current = {std::string(text.substr(marked ? wordMark.size() : 1)), token.startTime, token.endTime};
    } else if (!current.text.empty()) {
      current.text += text;
      current.endTime = token.endTime;
    } else {
      current = {std::string(text), token.startTime, token.endTime};
    }
  }
  flush(current, words);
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
