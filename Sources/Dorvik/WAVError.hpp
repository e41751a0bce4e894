#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace dorvik {

// Why the bytes of a WAV file could not be read as 16 kHz mono 16-bit PCM.
class WAVError : public platform::Error {
 public:
  enum class Kind {
    missingChunk,       // a required chunk ("fmt " or "data") was not found; detail: its identifier
    unsupportedFormat,  // the format chunk is short or names another format; detail: a description
    notRIFFWave,        // not a RIFF file of form type WAVE
  };

  static WAVError missingChunk(std::string identifier) { return {Kind::missingChunk, std::move(identifier)}; }
  static WAVError unsupportedFormat(std::string description) { return {Kind::unsupportedFormat, std::move(description)}; }
  static WAVError notRIFFWave() { return {Kind::notRIFFWave, {}}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

  std::string localizedDescription() const override;
  bool operator==(const WAVError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

 private:
  WAVError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace dorvik
