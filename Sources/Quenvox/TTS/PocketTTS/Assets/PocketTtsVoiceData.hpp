#pragma once

// One PocketTTS voice: a preset voice carries precomputed attention caches (a snapshot), a
// cloned voice carries conditioning rows of 1024 values (its audio prompt).

#include <cstdint>
#include <optional>
#include <vector>

namespace quenvox::pockettts {

struct PocketTtsVoiceCacheSnapshot {
  struct LayerCache {
    // [2, 1, S, 16, 64] row-major: S x 1024 keys, then S x 1024 values.
    std::vector<float> cache;
    // The layer's cache position after the voice.
    std::int64_t offset = 0;
    bool operator==(const LayerCache&) const = default;
  };
  std::vector<LayerCache> layers;  // layer 0, 1, ...
  std::int64_t cacheSeqLen = 0;    // S
  bool operator==(const PocketTtsVoiceCacheSnapshot&) const = default;
};

struct PocketTtsVoiceData {
  std::vector<float> audioPrompt;  // promptLength rows of 1024, row-major; empty for a preset voice
  std::int64_t promptLength = 0;
  std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
  bool operator==(const PocketTtsVoiceData&) const = default;
};

}  // namespace quenvox::pockettts
