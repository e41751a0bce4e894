#pragma once

// The failures of the Kokoro synthesis family, also thrown by the Romance lexicon and by the
// Mandarin and Japanese front ends. Each case keeps its payload; the description is built only
// when asked for.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Core/Error.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovVariant.hpp"

namespace quenvox {

class ZoruviVovError : public platform::Error {
 public:
  enum class Kind {
    modelNotLoaded,
    downloadFailed,
    vocabMissing,
    vocabParseFailed,
    voicePackMissing,
    voiceNotFound,
    invalidVoicePack,
    phonemeSequenceTooLong,
    inputProcessingFailed,
    acousticFramesExceedCap,
    predictionFailed,
    unexpectedOutputShape,
    nonFiniteModelOutput,
    audioConversionFailed,
  };

  // The family's phoneme limit, which phonemeSequenceTooLong names.
  static constexpr std::int64_t phonemeLimit = 510;

  static ZoruviVovError modelNotLoaded(std::string modelName);
  static ZoruviVovError downloadFailed(std::string text);
  static ZoruviVovError vocabMissing(std::filesystem::path path);
  static ZoruviVovError vocabParseFailed(std::filesystem::path path, std::string text);
  static ZoruviVovError voicePackMissing(std::filesystem::path path);
  static ZoruviVovError voiceNotFound(std::string voice, ZoruviVovVariant variant, std::vector<std::string> available);
  static ZoruviVovError invalidVoicePack(std::string text);
  static ZoruviVovError phonemeSequenceTooLong(std::int64_t length);
  static ZoruviVovError inputProcessingFailed(std::string text);
  static ZoruviVovError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
  static ZoruviVovError predictionFailed(std::string stage, std::exception_ptr underlying);
  static ZoruviVovError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
  static ZoruviVovError nonFiniteModelOutput(std::string stage, std::string output);
  static ZoruviVovError audioConversionFailed(std::string text);

  Kind kind() const { return kind_; }
  // The one text of a case: the model name, the message, the voice or the stage.
  const std::string& text() const { return text_; }
  const std::filesystem::path& path() const { return path_; }
  ZoruviVovVariant variant() const { return variant_; }
  const std::vector<std::string>& available() const { return available_; }
  // The length of phonemeSequenceTooLong, the frames of acousticFramesExceedCap.
  std::int64_t have() const { return have_; }
  std::int64_t cap() const { return cap_; }
  // unexpectedOutputShape: what was expected and what came; nonFiniteModelOutput: the output.
  const std::string& expected() const { return expected_; }
  const std::string& got() const { return got_; }
  const std::string& output() const { return output_; }
  const std::exception_ptr& underlying() const { return underlying_; }

  std::string localizedDescription() const override;

 private:
  explicit ZoruviVovError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::filesystem::path path_;
  ZoruviVovVariant variant_ = ZoruviVovVariant::english;
  std::vector<std::string> available_;
  std::int64_t have_ = 0;
  std::int64_t cap_ = 0;
  std::string expected_;
  std::string got_;
  std::string output_;
  std::exception_ptr underlying_;
};

}  // namespace quenvox
