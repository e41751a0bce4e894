#pragma once

// The greedy token-and-duration transducer decoder: turns the encoder output of one audio
// window into timed tokens. At each evaluated frame the joint model gives the most likely
// token (or the blank) and a duration class; the decoder jumps ahead by the duration instead
// of moving one frame at a time, so the joint runs about once per emitted token or jump.
// A decoder is built for one decode call; across the windows of one audio only the caller's
// TdtDecoderState carries anything.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/ASR/Parakeet/TdtModelInference.hpp"
#include "Quenvox/ASR/Shared/ASRConfig.hpp"
#include "Quenvox/ASR/Shared/TdtDecoderState.hpp"
#include "Quenvox/ASR/Shared/TdtHypothesis.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Language.hpp"

namespace quenvox {

// What a decode call takes besides the encoder output, the models and the state.
struct TdtDecodeOptions {
  // Moves the start frame when the state carries a time jump (or gives it when it does not).
  std::int64_t contextFrameAdjustment = 0;
  // This window ends the audio: flush the final frames and clear the time jump.
  bool isLastChunk = false;
  // Global frame of this window's frame 0, added to every timestamp.
  std::int64_t globalFrameOffset = 0;
  // Enables the top-K outputs, the script filter and, for French, the English blocklist.
  std::optional<Language> language{};
  // Needed by the filters; may be null.
  const TokenVocabulary* vocabulary = nullptr;
  // Tokens after which no projection is carried to the next call; null: the default ids.
  const std::set<int>* punctuationTokenIds = nullptr;
  // Tokens at a global frame below this are decoded but suppressed.
  std::optional<std::int64_t> emitTokensAfterGlobalFrame{};
  // The start frame, overriding the start rule.
  std::optional<std::int64_t> initialTimeIndexOverride{};
  // Checked before every joint step; a cancelled decode ends with platform::CancellationError.
  platform::CancellationToken cancellation{};
};

struct TdtDecoderV3 {
  explicit TdtDecoderV3(ASRConfig config, AppLogger logger = AppLogger("TDT"))
      : logger(std::move(logger)), config(std::move(config)) {}

  AppLogger logger;
  ASRConfig config;  // reads encoderHiddenSize and the decoder settings
  TdtModelInference modelInference;

  // Decodes one window of `encoderOutput` ([1, H, T] or [1, T, H] float32) and advances
  // `decoderState` in place. Throws ASRError::processingFailed for a malformed model output
  // or input, the runtime's errors unchanged, and platform::CancellationError; on failure the
  // state may be partly advanced.
  TdtHypothesis decodeWithTimings(const std::shared_ptr<platform::MLMultiArray>& encoderOutput,
                                  std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                  const platform::MLModel& decoderModel, const platform::MLModel& jointModel,
                                  TdtDecoderState& decoderState, const TdtDecodeOptions& options = {});

  // The array named `key` of a model result; ASRError::processingFailed(errorMessage) when it
  // is missing or not an array.
  static std::shared_ptr<platform::MLMultiArray> extractFeatureValue(const platform::MLFeatureProvider& result,
                                                                     const std::string& key,
                                                                     const std::string& errorMessage);

  // Keeps a token to the language's script: a chosen token written in another script is
  // replaced by the best top-K candidate in the script, its score by that candidate's
  // probability. Changes nothing when any input is missing or the label is the blank.
  static void tokenLanguageFilter(std::int64_t& label, float& score, const std::vector<int>* topKIds,
                                  const std::vector<float>* topKLogits, std::optional<Language> language,
                                  const TokenVocabulary* vocabulary, std::int64_t blankId);
  // For French: a chosen English piece of the blocklist is replaced by the best top-K
  // candidate that is neither blocklisted nor the blank and is written in Latin script.
  static void applyEnglishBlocklist(std::int64_t& label, float& score, const std::vector<int>& topKIds,
                                    const std::vector<float>& topKLogits, const TokenVocabulary& vocabulary,
                                    std::int64_t blankId);
  static const std::unordered_set<std::int64_t>& englishBlocklistIds();

  // Used when the caller gives no punctuation ids.
  static const std::set<int>& defaultPunctuationTokenIds();
};

}  // namespace quenvox
