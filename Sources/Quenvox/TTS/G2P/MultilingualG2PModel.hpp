#pragma once

// The multilingual neural grapheme-to-phoneme model: a byte-level encoder-decoder network
// that reads a word's UTF-8 bytes behind a language tag and writes the phoneme text as UTF-8
// bytes, decoded greedily. Both compiled models are read lazily, once, from the synthesis
// cache folder (Models/kokoro) and kept; a partial load is retried in full. Calls on one
// instance run one at a time. The families use `shared()`, through MultilingualG2PPhonemizer.
//
//   byte b  <->  id b + 3   (0 pad and decoder start, 1 end, 2 unused)
//   encoder  "input_ids", "attention_mask" int32 [1, L]  ->  "last_hidden_state"
//   decoder  "decoder_input_ids" int32 [1, n], "encoder_hidden_states",
//            "encoder_attention_mask"  ->  "logits" [1, n, V]

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/G2P/MultilingualG2PPhonemizer.hpp"

namespace platform {
class MLModel;
}

namespace quenvox {

class MultilingualG2PModel : public MultilingualG2PPhonemizer {
 public:
  static constexpr std::int32_t padTokenId = 0;
  static constexpr std::int32_t eosTokenId = 1;
  static constexpr std::int32_t byteOffset = 3;
  static constexpr int maxDecodeSteps = 128;

  using ModelFolder = std::function<std::filesystem::path()>;
  static std::filesystem::path defaultModelFolder();

  static MultilingualG2PModel& shared();
  explicit MultilingualG2PModel(ModelFolder folder = defaultModelFolder);
  ~MultilingualG2PModel() override;

  void ensureModelsAvailable() override;
  // Under the "CI" environment variable models that cannot load answer nothing (with a
  // warning) instead of failing. Decoded bytes that are not UTF-8, or no bytes, give nothing.
  std::optional<std::vector<std::string>> phonemize(const std::string& word, MultilingualG2PLanguage language) override;

 private:
  void loadLocked();

  ModelFolder folder_;
  AppLogger logger_;
  std::mutex lock_;  // held for a whole call: loading and prediction never overlap
  std::shared_ptr<platform::MLModel> encoder_;
  std::shared_ptr<platform::MLModel> decoder_;
};

}  // namespace quenvox
