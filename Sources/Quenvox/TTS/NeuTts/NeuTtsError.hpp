/*
 * Three platform::Error subclasses, each carrying what its message needs. The prompt and synthesis
 * errors have private constructors, so they are made only through their named static factories.
 * localizedDescription renders each error as text, and equality compares every stored field, so
 * two errors match only when kind and data agree.
 */
#pragma once

// The failures of the NeuTTS family: the prompt's, the tokenizer's and the synthesizer's.

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class NeuTtsPromptError : public platform::Error {
 public:
  // unknownSpeaker, unknownEmotion and missingSpecialToken keep the offending name in text;
  // promptTooLong keeps count and limit.
  enum class Kind { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong, malformedSpeakerReference };

  static NeuTtsPromptError unknownSpeaker(std::string s) { return {Kind::unknownSpeaker, std::move(s)}; }
  static NeuTtsPromptError unknownEmotion(std::string s) { return {Kind::unknownEmotion, std::move(s)}; }
  static NeuTtsPromptError missingSpecialToken(std::string s) { return {Kind::missingSpecialToken, std::move(s)}; }
  // Text stays empty here; every other factory leaves count and limit at 0.
  static NeuTtsPromptError promptTooLong(int count, int limit) { return {Kind::promptTooLong, {}, count, limit}; }
  // A speaker sample that is not {"codes": [0...65535, ...], "text": "..."}.
  static NeuTtsPromptError malformedSpeakerReference(std::string why) {
    return {Kind::malformedSpeakerReference, std::move(why)};
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int count() const { return count_; }
  int limit() const { return limit_; }
  std::string localizedDescription() const override;
  // All four fields take part, so two promptTooLong errors with different counts differ.
  bool operator==(const NeuTtsPromptError& o) const {
    return kind_ == o.kind_ && text_ == o.text_ && count_ == o.count_ && limit_ == o.limit_;
  }

 private:
  // Reachable from the static factories because they are members; count and limit default to 0.
  NeuTtsPromptError(Kind kind, std::string text, int count = 0, int limit = 0)
      : kind_(kind), text_(std::move(text)), count_(count), limit_(limit) {}
  Kind kind_;
  std::string text_;
  int count_;
  int limit_;
};

class NeuTtsTokenizerError : public platform::Error {
 public:
  // Unlike the other two errors, this constructor is public, and the factory builds the same
  // object.
  explicit NeuTtsTokenizerError(std::string message) : message_(std::move(message)) {}
  static NeuTtsTokenizerError malformedTokenizerJson(std::string m) { return NeuTtsTokenizerError(std::move(m)); }
  const std::string& message() const { return message_; }
  std::string localizedDescription() const override { return "Malformed tokenizer.json: " + message_; }

 private:
  std::string message_;
};

class NeuTtsSynthesisError : public platform::Error {
 public:
  enum class Kind { missingOutput, noSpeechGenerated, invalidState, noUsableScores };

  static NeuTtsSynthesisError missingOutput(std::string name) { return {Kind::missingOutput, std::move(name)}; }
  // The name stays empty, so any two noSpeechGenerated errors compare equal.
  static NeuTtsSynthesisError noSpeechGenerated() { return {Kind::noSpeechGenerated, {}}; }
  // A decode state tensor or a prefill cache that is absent, of another element type or too small.
  static NeuTtsSynthesisError invalidState(std::string what) { return {Kind::invalidState, std::move(what)}; }
  // Every score was NaN, -infinity or excluded, so no token can be drawn.
  static NeuTtsSynthesisError noUsableScores() { return {Kind::noUsableScores, {}}; }

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  std::string localizedDescription() const override;
  bool operator==(const NeuTtsSynthesisError& o) const { return kind_ == o.kind_ && name_ == o.name_; }

 private:
  // name holds the output or state name for missingOutput and invalidState and is empty for the
  // other kinds.
  NeuTtsSynthesisError(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::string name_;
};

}  // namespace quenvox
