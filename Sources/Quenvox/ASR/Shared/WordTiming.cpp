#include "Quenvox/ASR/Shared/WordTiming.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "Quenvox/Shared/ASRConstants.hpp"

namespace quenvox {
namespace {

struct WordInProgress {
  std::string text;
  double startTime = 0;
  double endTime = 0;
};

// Spaces and tabs only: a line break inside a token stays part of the word.
std::string_view trimmedOfBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void flush(const WordInProgress& word, std::vector<WordTiming>& words) {
  const auto text = trimmedOfBlanks(word.text);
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
