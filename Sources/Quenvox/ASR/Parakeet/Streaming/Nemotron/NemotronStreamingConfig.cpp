/*
 * Reads an export's metadata.json into a NemotronStreamingConfig and checks it. The file is read
 * under the shared size limit and parsed. Each scalar comes from its key when that key holds a
 * whole number, and otherwise from a literal fall-back; each cache shape is taken whole or falls
 * back as a whole to the struct's default. validate() then applies the shared audio and model
 * checks around two Nemotron frame-count ranges.
 */
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingMetadataRules.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

namespace {

// The cap on the carried frame count, taken from the shared streaming rules.
constexpr std::int64_t maxChunkMelFrames = StreamingMetadataRules::maxChunkMelFrames;
const StreamingMetadataRules rules("Invalid metadata.json");

// A JSON number that is a whole number within 64 bits; nothing for anything else.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    // An unsigned value above INT64_MAX cannot be held in int64, so it counts as not whole. For
    // example, 18446744073709551615 is rejected.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // A float counts only when it is finite and integral: 112.0 gives 112, while 112.5 or infinity
    // gives nothing. The ±9.2e18 bound keeps the cast below INT64_MAX (about 9.22e18), where it
    // would be undefined.
    if (!std::isfinite(number) || number != std::floor(number) || number < -9.2e18 || number > 9.2e18) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

std::int64_t integerOr(const nlohmann::json& object, const char* key, std::int64_t fallback) {
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  // A missing key and a present but non-whole value (a string, a fraction, null) both give the
  // fall-back. For example, "chunk_ms": "1120" yields 1120 only because that is the fall-back.
  return wholeNumber(*found).value_or(fallback);
}

std::vector<std::int64_t> shapeOr(const nlohmann::json& object, const char* key, std::vector<std::int64_t> fallback) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return fallback;
  std::vector<std::int64_t> shape;
  for (const auto& element : *found) {
    const auto dimension = wholeNumber(element);
    // All or nothing: one bad element, as in [1, 24, 70.5, 1024], gives the whole fall-back rather
    // than a partial shape, and so does a non-array.
    if (!dimension) return fallback;
    shape.push_back(*dimension);
  }
  return shape;
}

}  // namespace

NemotronStreamingConfig NemotronStreamingConfig::fromMetadata(const std::filesystem::path& url) {
  const std::string bytes = platform::FileContents::readOrThrow(url, StreamingMetadataRules::maxDocumentBytes);
  const nlohmann::json object = platform::JSONReading::parse(bytes);
  if (!object.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");

  // Default-constructed only to supply the cache-shape fall-backs. The scalar fall-backs are the
  // literals below, and they differ from the struct defaults for the chunk frame counts.
  const NemotronStreamingConfig builtIn;
  NemotronStreamingConfig config{
      .sampleRate = integerOr(object, "sample_rate", 16000),
      .melFeatures = integerOr(object, "mel_features", 128),
      .chunkMelFrames = integerOr(object, "chunk_mel_frames", 112),
      .chunkMs = integerOr(object, "chunk_ms", 1120),
      .preEncodeCache = integerOr(object, "pre_encode_cache", 9),
      .totalMelFrames = integerOr(object, "total_mel_frames", 121),
      .vocabSize = integerOr(object, "vocab_size", 1024),
      .blankIdx = integerOr(object, "blank_idx", 1024),
      .encoderDim = integerOr(object, "encoder_dim", 1024),
      .decoderHidden = integerOr(object, "decoder_hidden", 640),
      .decoderLayers = integerOr(object, "decoder_layers", 2),
      .cacheChannelShape = shapeOr(object, "cache_channel_shape", builtIn.cacheChannelShape),
      .cacheTimeShape = shapeOr(object, "cache_time_shape", builtIn.cacheTimeShape),
  };
  // Nothing is returned unless the merged values pass validation.
  config.validate();
  return config;
}

void NemotronStreamingConfig::validate() const {
  rules.requireAudioGeometry(*this);
  // The carried frame count may be zero, so an export without carried frames passes here.
  rules.requireRange("pre_encode_cache", preEncodeCache, 0, maxChunkMelFrames);
  // Every encoder input frame after the carried ones comes from this chunk's audio.
  rules.requireRange("total_mel_frames", totalMelFrames, preEncodeCache + 1, preEncodeCache + chunkMelFrames + 1);
  rules.requireModelGeometry(*this);
}

}  // namespace quenvox
