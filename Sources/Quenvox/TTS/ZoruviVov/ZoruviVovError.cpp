/*
 * Builds each failure case of the ZoruviVov error type through a named factory, and turns it into
 * a message only when asked. Each factory passes the kind, and the case's one text if it has one,
 * to the private constructor. It then fills only the extra fields that its case reads. The others
 * keep their defaults: an empty path and strings, zero counts, the English variant and a null
 * exception pointer. localizedDescription switches on the kind and reads just the fields that its
 * case set.
 */
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

#include "Quenvox/Shared/Download/DownloadError.hpp"

namespace quenvox {

// The name goes into text_, and the message tells the caller to call initialize() first.
ZoruviVovError ZoruviVovError::modelNotLoaded(std::string modelName) {
  return ZoruviVovError(Kind::modelNotLoaded, std::move(modelName));
}

ZoruviVovError ZoruviVovError::downloadFailed(std::string text) { return ZoruviVovError(Kind::downloadFailed, std::move(text)); }

// The missing-file cases carry no text, only the path, which the message prints with
// path::string().
ZoruviVovError ZoruviVovError::vocabMissing(std::filesystem::path path) {
  ZoruviVovError error(Kind::vocabMissing);
  error.path_ = std::move(path);
  return error;
}

ZoruviVovError ZoruviVovError::vocabParseFailed(std::filesystem::path path, std::string text) {
  ZoruviVovError error(Kind::vocabParseFailed, std::move(text));
  error.path_ = std::move(path);
  return error;
}

ZoruviVovError ZoruviVovError::voicePackMissing(std::filesystem::path path) {
  ZoruviVovError error(Kind::voicePackMissing);
  error.path_ = std::move(path);
  return error;
}

// The voice goes into text_, and the variant and the list are kept for the message. An empty list
// leaves nothing after "Available: ".
ZoruviVovError ZoruviVovError::voiceNotFound(std::string voice, ZoruviVovVariant variant,
                                             std::vector<std::string> available) {
  ZoruviVovError error(Kind::voiceNotFound, std::move(voice));
  error.variant_ = variant;
  error.available_ = std::move(available);
  return error;
}

ZoruviVovError ZoruviVovError::invalidVoicePack(std::string text) {
  return ZoruviVovError(Kind::invalidVoicePack, std::move(text));
}

// Only the length is stored. The maximum printed comes from phonemeLimit, so a length of 600 reads
// "has 600 characters (max 510)".
ZoruviVovError ZoruviVovError::phonemeSequenceTooLong(std::int64_t length) {
  ZoruviVovError error(Kind::phonemeSequenceTooLong);
  error.have_ = length;
  return error;
}

ZoruviVovError ZoruviVovError::inputProcessingFailed(std::string text) {
  return ZoruviVovError(Kind::inputProcessingFailed, std::move(text));
}

// have 2400 and cap 2000 read "T_a=2400 frames > MAX_FRAMES=2000".
ZoruviVovError ZoruviVovError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
  ZoruviVovError error(Kind::acousticFramesExceedCap);
  error.have_ = have;
  error.cap_ = cap;
  return error;
}

// The underlying failure is kept as an exception_ptr and described through describeError only when
// the message is built.
ZoruviVovError ZoruviVovError::predictionFailed(std::string stage, std::exception_ptr underlying) {
  ZoruviVovError error(Kind::predictionFailed, std::move(stage));
  error.underlying_ = std::move(underlying);
  return error;
}

ZoruviVovError ZoruviVovError::unexpectedOutputShape(std::string stage, std::string expected, std::string got) {
  ZoruviVovError error(Kind::unexpectedOutputShape, std::move(stage));
  error.expected_ = std::move(expected);
  error.got_ = std::move(got);
  return error;
}

ZoruviVovError ZoruviVovError::nonFiniteModelOutput(std::string stage, std::string output) {
  ZoruviVovError error(Kind::nonFiniteModelOutput, std::move(stage));
  error.output_ = std::move(output);
  return error;
}

ZoruviVovError ZoruviVovError::audioConversionFailed(std::string text) {
  return ZoruviVovError(Kind::audioConversionFailed, std::move(text));
}

std::string ZoruviVovError::localizedDescription() const {
  switch (kind_) {
    case Kind::modelNotLoaded: return "ZoruviVov model '" + text_ + "' not loaded. Call initialize() first.";
    case Kind::downloadFailed: return "ZoruviVov download failed: " + text_;
    case Kind::vocabMissing: return "ZoruviVov vocab.json not found at " + path_.string() + ".";
    case Kind::vocabParseFailed: return "ZoruviVov vocab.json at " + path_.string() + " is malformed: " + text_;
    case Kind::voicePackMissing: return "ZoruviVov voice pack not found at " + path_.string() + ".";
    case Kind::voiceNotFound: {
      std::string voices;
      // The separator goes before every name but the first, so {"a", "b"} becomes "a, b".
      for (std::size_t i = 0; i < available_.size(); ++i) voices += (i ? ", " : "") + available_[i];
      return "ZoruviVov voice '" + text_ + "' is not available for the " + std::string(rawValue(variant_)) +
             " variant. Available: " + voices;
    }
    case Kind::invalidVoicePack: return "ZoruviVov voice pack is invalid: " + text_;
    case Kind::phonemeSequenceTooLong:
      return "ZoruviVov phoneme sequence has " + std::to_string(have_) + " characters (max " +
             std::to_string(phonemeLimit) + ").";
    case Kind::inputProcessingFailed: return "ZoruviVov input processing failed: " + text_;
    case Kind::acousticFramesExceedCap:
      return "ZoruviVov PostAlbert produced T_a=" + std::to_string(have_) + " frames > MAX_FRAMES=" +
             std::to_string(cap_) + ". Chunk the input.";
    case Kind::predictionFailed: return "ZoruviVov stage '" + text_ + "' failed: " + describeError(underlying_);
    case Kind::unexpectedOutputShape:
      return "ZoruviVov stage '" + text_ + "' returned unexpected shape (expected " + expected_ + ", got " + got_ + ").";
    case Kind::nonFiniteModelOutput:
      return "ZoruviVov stage '" + text_ + "' returned non-finite values in '" + output_ +
             "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas, see Quenvox issue #738).";
    case Kind::audioConversionFailed: return "ZoruviVov audio conversion failed: " + text_;
  }
  // Every enumerator returns above, so this is reached only for a kind_ outside the enumeration,
  // and it yields an empty string.
  return {};
}

}  // namespace quenvox
