#pragma once

// The model set's configuration, read from the repository's "tts.json".

#include <cstdint>
#include <string>
#include <string_view>

namespace quenvox {

struct Supertonic3Config {
  struct AEConfig {
    int sampleRate = 44100;  // Hz of the output
    int baseChunkSize = 512;
    bool operator==(const AEConfig&) const = default;
  };
  struct TTLConfig {
    int chunkCompressFactor = 6;
    int latentDim = 24;
    bool operator==(const TTLConfig&) const = default;
  };

  AEConfig ae;
  TTLConfig ttl;

  static const Supertonic3Config defaults;
  // The most bytes "tts.json" may hold; a larger one cannot be read. It holds a few dozen
  // settings, a few KiB.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{1} << 20;

  // Latent channels C and samples per latent frame F.
  int latentChannels() const { return ttl.chunkCompressFactor * ttl.latentDim; }
  int samplesPerFrame() const { return ae.baseChunkSize * ttl.chunkCompressFactor; }

  // Reads "ae.sample_rate", "ae.base_chunk_size", "ttl.chunk_compress_factor" and
  // "ttl.latent_dim" (all required integers, other keys ignored). Throws
  // Supertonic3Error::configLoadFailed for malformed JSON, a missing key, a non-integer, and a
  // zero, negative or implausibly large value (which would divide by zero or size the latent
  // beyond memory).
  static Supertonic3Config decode(std::string_view json);
  std::string encode() const;
  bool operator==(const Supertonic3Config&) const = default;
};

}  // namespace quenvox
