// Custom vocabulary in the multilingual Nemotron recogniser: the bias built from the terms,
// a logits-producing step model fetched when only the fused-argmax one is loaded, and the
// biased choice of a token from the joint's logits.

#include <algorithm>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/Shared/DecimalText.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"

namespace quenvox {

namespace table = NemotronMultilingualTable;
using Role = NemotronMultilingualModelRole;

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
  {
    std::lock_guard guard(lock_);
    vocabularyTerms_ = std::move(terms);
    ++vocabularyGeneration_;
  }
  rebuildVocabularyBias();
}

std::vector<CustomVocabularyTerm> StreamingNemotronMultilingualAsrManager::vocabularyTerms() const {
  std::lock_guard guard(lock_);
  return vocabularyTerms_;
}

bool StreamingNemotronMultilingualAsrManager::vocabularyBiasActive() const {
  std::lock_guard guard(lock_);
  return vocabularyBias_ != nullptr;
}

void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
  std::vector<CustomVocabularyTerm> terms;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
  std::int64_t vocabSize = 0;
  std::uint64_t generation = 0;
  bool needsLogitsModel = false;
  {
    std::unique_lock guard(lock_);
    awaitStream(guard);
    terms = vocabularyTerms_;
    tokenizer = tokenizer_;
    vocabSize = config_.vocabSize;
    generation = vocabularyGeneration_;
    // Only the fused-argmax model can decode: it answers tokens, not logits to bias.
    needsLogitsModel = !models_.model(Role::decoderJointNoEncProj) && models_.model(Role::decoderJointArgmax) &&
                       !models_.model(Role::decoderJoint) &&
                       (!models_.model(Role::decoder) || !models_.model(Role::joint));
    if (terms.empty() || !tokenizer) {
      vocabularyBias_.reset();
      return;
    }
  }
  // The bias is built outside the lock. Terms or a vocabulary that changed meanwhile have a
  // rebuild of their own coming, which stores its bias: this one stores nothing and says
  // nothing.
  const auto store = [&](std::shared_ptr<NemotronVocabularyBias> bias) {
    std::unique_lock guard(lock_);
    awaitStream(guard);
    if (vocabularyGeneration_ != generation) return false;
    vocabularyBias_ = std::move(bias);
    return true;
  };
  if (needsLogitsModel) {
    loadLogitsStepDecoderForVocabulary(generation);
    if (!models().model(Role::decoderJoint)) {
      if (!store(nullptr)) return;
      logger_.error(
          "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
          "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
          "decoder_joint_noencproj or decoder_joint asset to enable it.");
      return;
    }
  }
  const auto heavy = std::count_if(terms.begin(), terms.end(), [](const CustomVocabularyTerm& term) {
    return term.weight() && *term.weight() > table::vocabularyWeightCeiling;
  });
  if (heavy > 0) {
    logger_.warning("Custom vocabulary: " + std::to_string(heavy) + " term(s) with weight > " +
                    decimalText(table::vocabularyWeightCeiling) + " use the " +
                    decimalText(table::vocabularyDefaultBoost) +
                    " default instead (a weight that large is a CTC rescoring value, not a per-token logit bonus)");
  }
  // The blank (the id after the last real token) is no piece.
  std::map<std::int64_t, std::string> pieces;
  for (std::int64_t id = 0; id < vocabSize; ++id) {
    if (auto piece = tokenizer->rawToken(id)) pieces.emplace(id, std::move(*piece));
  }
  std::shared_ptr<NemotronVocabularyBias> bias = NemotronVocabularyBias::make(terms, pieces, table::vocabularyDefaultBoost);
  const bool active = bias != nullptr;
  if (!store(std::move(bias))) return;
  const auto loaded = models();
  if (!active) {
    logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
  } else if (!loaded.model(Role::decoderJointNoEncProj) && loaded.model(Role::decoderJointArgmax)) {
    logger_.info(
        "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
        "(decoder_joint_argmax) asset so emissions can be biased");
  }
}

void StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary(std::uint64_t generation) {
  std::filesystem::path folder;
  {
    std::lock_guard guard(lock_);
    if (models_.model(Role::decoderJoint) || !modelDirectory_) return;
    folder = *modelDirectory_;
  }
  std::shared_ptr<platform::MLModel> model;
  try {
    // The logits model takes no compute-unit variable of its own: the base configuration.
    model = loadIfPresent(folder, Role::decoderJoint);
  } catch (...) {
    logger_.warning("Custom vocabulary: failed to load decoder_joint from " + folder.string() + ": " +
                    describeError(std::current_exception()));
    return;
  }
  if (!model) return;  // the folder has none
  {
    std::lock_guard guard(lock_);
    // A load that began meanwhile released this folder's models: this one must not join
    // the next export's.
    if (vocabularyGeneration_ != generation) return;
    models_.model(Role::decoderJoint) = std::move(model);
  }
  logger_.info(
      "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, so biased "
      "decoding uses B1");
}

std::int64_t StreamingNemotronMultilingualAsrManager::selectToken(const platform::MLMultiArray& logits) {
  const StreamingArrays::FloatElements scores(logits, table::logits);
  return applyVocabularyBias(StreamingArrays::argmax(logits, table::logits), scores.count(),
                             [&scores](std::int64_t id) { return scores[id]; });
}

void StreamingNemotronMultilingualAsrManager::traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit,
                                                            float pickedLogit) const {
  if (!runtime_.writeBiasTrace) return;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
  std::int64_t blank = 0;
  {
    std::lock_guard guard(lock_);
    tokenizer = tokenizer_;
    blank = config_.blankIdx;
  }
  const auto text = [&](std::int64_t id) { return tokenizer ? tokenizer->rawToken(id).value_or("?") : "?"; };
  runtime_.writeBiasTrace("bias-flip: '" + (plain == blank ? std::string("<blank>") : text(plain)) + "'(" +
                          decimalText(plainLogit) + ") -> '" + text(picked) + "'(" + decimalText(pickedLogit) + ")\n");
}

}  // namespace quenvox
