#pragma once

// The bounds a cache-aware streaming export's "metadata.json" values are held to before they
// size a buffer or a copy, and the checks that refuse a value outside them with
// ASRError.processingFailed("<document>: <key> must be <rule>, got <value>").

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenvox {

class StreamingMetadataRules {
 public:
  static constexpr std::int64_t maxChunkMelFrames = 6000;  // 60 s of 10 ms frames
  static constexpr std::int64_t maxCacheElements = std::int64_t{1} << 27;
  // The most bytes a "metadata.json" may hold; a larger one cannot be read. Its few dozen keys
  // and the language table of a multilingual export come to a few KiB.
  static constexpr std::uintmax_t maxDocumentBytes = std::uintmax_t{1} << 20;

  // `document` opens every message ("Invalid metadata.json").
  explicit StreamingMetadataRules(std::string document) : document_(std::move(document)) {}

  [[noreturn]] void refuse(std::string_view key, const std::string& rule, const std::string& value) const;
  // low <= value <= high.
  void requireRange(std::string_view key, std::int64_t value, std::int64_t low, std::int64_t high) const;
  // 1 to 8 positive sizes whose product stays within maxCacheElements.
  void requireShape(std::string_view key, const std::vector<std::int64_t>& shape) const;

  // The keys every cache-aware export shares, checked in the order they are listed, for any
  // configuration that names them alike. The audio side: 16 kHz, bands, chunk length.
  template <typename Config>
  void requireAudioGeometry(const Config& config) const {
    if (config.sampleRate != 16000) refuse("sample_rate", "16000", std::to_string(config.sampleRate));
    requireRange("mel_features", config.melFeatures, 1, 512);
    requireRange("chunk_mel_frames", config.chunkMelFrames, 1, maxChunkMelFrames);
    requireRange("chunk_ms", config.chunkMs, 1, maxChunkMelFrames * 10);
  }
  // The model side: vocabulary, widths, layers and cache shapes.
  template <typename Config>
  void requireModelGeometry(const Config& config) const {
    requireRange("vocab_size", config.vocabSize, 1, std::int64_t{1} << 20);
    requireRange("blank_idx", config.blankIdx, 0, config.vocabSize);
    requireRange("encoder_dim", config.encoderDim, 1, std::int64_t{1} << 16);
    requireRange("decoder_hidden", config.decoderHidden, 1, std::int64_t{1} << 16);
    requireRange("decoder_layers", config.decoderLayers, 1, 64);
    requireShape("cache_channel_shape", config.cacheChannelShape);
    requireShape("cache_time_shape", config.cacheTimeShape);
  }

 private:
  std::string document_;
};

}  // namespace quenvox
