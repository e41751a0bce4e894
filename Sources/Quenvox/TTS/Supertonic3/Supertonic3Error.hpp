/*
 * One error type for every Supertonic-3 failure: a Kind plus up to three payload strings. Because
 * the constructor is private, errors are built only through the named factories. These factories
 * turn their arguments into text up front (counts through to_string, dimension lists through
 * bracketedList). The error therefore holds no numbers, and equality compares the kind and all
 * three texts.
 */
#pragma once

// The one failure of the Supertonic-3 family.

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class Supertonic3Error : public platform::Error {
 public:
  enum class Kind {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedLanguage,
    voiceStyleLoadFailed,
    voiceStyleShapeMismatch,
    unicodeIndexerLoadFailed,
    configLoadFailed,
    textTooLong,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
    emptyText,
  };

  static Supertonic3Error modelFileNotFound(std::string name) { return {Kind::modelFileNotFound, std::move(name)}; }
  static Supertonic3Error corruptedModel(std::string name, std::string underlying) {
    return {Kind::corruptedModel, std::move(name), std::move(underlying)};
  }
  static Supertonic3Error downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
  static Supertonic3Error unsupportedLanguage(std::string code) { return {Kind::unsupportedLanguage, std::move(code)}; }
  static Supertonic3Error voiceStyleLoadFailed(std::string path, std::string underlying) {
    return {Kind::voiceStyleLoadFailed, std::move(path), std::move(underlying)};
  }
  static Supertonic3Error voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                  std::vector<std::int64_t> got);
  static Supertonic3Error unicodeIndexerLoadFailed(std::string text) { return {Kind::unicodeIndexerLoadFailed, std::move(text)}; }
  static Supertonic3Error configLoadFailed(std::string text) { return {Kind::configLoadFailed, std::move(text)}; }
  // Both counts are stored as decimal text; for example, 80 and 70 become "80" and "70".
  static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    return {Kind::textTooLong, std::to_string(charCount), std::to_string(maxLength)};
  }
  static Supertonic3Error inferenceFailed(std::string stage, std::string underlying) {
    return {Kind::inferenceFailed, std::move(stage), std::move(underlying)};
  }
  static Supertonic3Error invalidTensorShape(std::string stage, std::string expected, std::string got) {
    return {Kind::invalidTensorShape, std::move(stage), std::move(expected), std::move(got)};
  }
  // Kinds without a payload leave all three texts empty, so any two errors of such a kind compare
  // equal.
  static Supertonic3Error notInitialized() { return {Kind::notInitialized}; }
  static Supertonic3Error emptyText() { return {Kind::emptyText}; }

  Kind kind() const { return kind_; }
  // The payload texts in order (a name, path, stage, code or text first); numbers and
  // dimension lists in their printed forms.
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  const std::string& third() const { return third_; }

  std::string localizedDescription() const override;
  // Slots that a kind does not use are empty strings and still take part in the comparison.
  bool operator==(const Supertonic3Error& other) const {
    return kind_ == other.kind_ && first_ == other.first_ && second_ == other.second_ && third_ == other.third_;
  }

 private:
  // Payload slots that are not passed default to empty strings.
  Supertonic3Error(Kind kind, std::string first = {}, std::string second = {}, std::string third = {})
      : kind_(kind), first_(std::move(first)), second_(std::move(second)), third_(std::move(third)) {}

  Kind kind_;
  std::string first_;
  std::string second_;
  std::string third_;
};

// "[1, 50, 256]".
std::string bracketedList(const std::vector<std::int64_t>& values);

}  // namespace quenvox
