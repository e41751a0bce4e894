#pragma once

// Reads a language pack's "constants_bin" folder: headerless little-endian float files, the
// SentencePiece model, and preset voices stored as safetensors files of attention caches.
// Stateless; every read copies whole runs of bytes at once.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Error.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"

namespace quenvox::pockettts {

class PocketTtsConstantsLoader {
 public:
  class LoadError : public platform::Error {
   public:
    enum class Kind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };
    static LoadError fileNotFound(std::string text) { return {Kind::fileNotFound, std::move(text), 0, 0}; }
    static LoadError invalidSize(std::string text, std::int64_t expected, std::int64_t actual) {
      return {Kind::invalidSize, std::move(text), expected, actual};
    }
    static LoadError malformed(std::string text) { return {Kind::malformed, std::move(text), 0, 0}; }
    static LoadError tokenizerLoadFailed(std::string text) {
      return {Kind::tokenizerLoadFailed, std::move(text), 0, 0};
    }
    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::int64_t expected() const { return expected_; }  // invalidSize only
    std::int64_t actual() const { return actual_; }      // invalidSize only
    std::string localizedDescription() const override;
    bool operator==(const LoadError& other) const {
      return kind_ == other.kind_ && text_ == other.text_ && expected_ == other.expected_ && actual_ == other.actual_;
    }

   private:
    LoadError(Kind kind, std::string text, std::int64_t expected, std::int64_t actual)
        : kind_(kind), text_(std::move(text)), expected_(expected), actual_(actual) {}
    Kind kind_;
    std::string text_;
    std::int64_t expected_;
    std::int64_t actual_;
  };

  // One tensor entry of a safetensors header; offsets are absolute positions in the file.
  struct SafetensorsTensor {
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::int64_t byteOffset = 0;
    std::int64_t byteCount = 0;
    bool operator==(const SafetensorsTensor&) const = default;
  };

  // The pack's constants; throws LoadError or the file-reading error unchanged.
  static PocketTtsConstantsBundle load(const std::filesystem::path& languageRoot);
  // A preset voice "constants_bin/<name>.safetensors"; the name is reduced to letters,
  // numbers and "_" first, so the path never leaves the folder.
  static PocketTtsVoiceData loadVoice(std::string_view voice, const std::filesystem::path& languageRoot);

  // The safetensors header of `bytes`; `label` starts every message.
  static std::map<std::string, SafetensorsTensor> parseSafetensors(std::string_view bytes, std::string_view label);
  static PocketTtsVoiceCacheSnapshot voiceSnapshot(std::string_view bytes, std::string_view voiceName);
  // The voice name with everything but letters, numbers and "_" dropped.
  static std::string cleanVoiceName(std::string_view voice);
};

}  // namespace quenvox::pockettts
