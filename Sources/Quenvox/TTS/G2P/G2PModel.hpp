#pragma once

// The English neural grapheme-to-phoneme model: an encoder-decoder network that turns one
// word no lexicon knows into phoneme tokens, decoded greedily. The vocabulary file and both
// compiled models are read lazily, once, from the synthesis cache folder (Models/kokoro), and
// kept for the life of the instance; a partial load is retried in full on the next call. Calls
// on one instance run one at a time. The families use `shared()`.
//
//   encoder  "input_ids" int32 [1, L]  ->  "encoder_hidden_states" (passed on as produced)
//   decoder  "decoder_input_ids" int32 [1, n], "encoder_hidden_states",
//            "position_ids" int32 [1, n] (i + 2), "causal_mask" float32 [1, n, n]
//            ->  "logits" [1, n, V]

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Core/Error.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/G2P/G2PPhonemizer.hpp"

namespace platform {
class MLModel;
}

namespace quenvox {

class G2PModel : public G2PPhonemizer {
 public:
  class G2PModelError : public platform::Error {
   public:
    enum class Kind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
    static G2PModelError vocabLoadFailed(std::string text) { return G2PModelError(Kind::vocabLoadFailed, std::move(text)); }
    static G2PModelError modelLoadFailed(std::string text) { return G2PModelError(Kind::modelLoadFailed, std::move(text)); }
    static G2PModelError encoderPredictionFailed() { return G2PModelError(Kind::encoderPredictionFailed, {}); }
    static G2PModelError decoderPredictionFailed() { return G2PModelError(Kind::decoderPredictionFailed, {}); }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string localizedDescription() const override;

   private:
    G2PModelError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
  };

  // "g2p_vocab.json": graphemes (one character each) to input ids, output ids to phonemes, and
  // the special ids where the file gives them.
  struct Vocabulary {
    std::unordered_map<std::string, std::int32_t> graphemeToId;
    std::unordered_map<std::int64_t, std::string> idToPhoneme;
    std::optional<std::int32_t> bosTokenId, eosTokenId, unkTokenId;
  };

  static constexpr int maxDecodeSteps = 64;
  // The most bytes the vocabulary file may hold; a larger one cannot be read. It lists the
  // graphemes and phonemes of a language, a few hundred symbols.
  static constexpr std::uintmax_t maxVocabularyFileBytes = std::uintmax_t{1} << 20;

  // Where the files lie; the shared instance asks the synthesis cache folder.
  using ModelFolder = std::function<std::filesystem::path()>;
  static std::filesystem::path defaultModelFolder();

  static G2PModel& shared();
  explicit G2PModel(ModelFolder folder = defaultModelFolder);
  ~G2PModel() override;

  void ensureModelsAvailable() override;
  // Under the "CI" environment variable a model that cannot load answers nothing (with a
  // warning) instead of failing.
  std::optional<std::vector<std::string>> phonemize(const std::string& word) override;

  // The vocabulary file's contents. Throws platform::JSONError for text that is not JSON and
  // G2PModelError::vocabLoadFailed for a document of the wrong shape or with ids beyond 32 bits.
  static Vocabulary parseVocabulary(std::string_view json);

 private:
  void loadLocked();

  ModelFolder folder_;
  AppLogger logger_;
  std::mutex lock_;  // held for a whole call: loading and prediction never overlap
  std::optional<std::unordered_map<std::string, std::int32_t>> graphemeToId_;
  std::optional<std::unordered_map<std::int64_t, std::string>> idToPhoneme_;
  std::int32_t bosTokenId_ = 1;
  std::int32_t eosTokenId_ = 2;
  std::int32_t unkTokenId_ = 3;
  std::shared_ptr<platform::MLModel> encoder_;
  std::shared_ptr<platform::MLModel> decoder_;
};

}  // namespace quenvox
