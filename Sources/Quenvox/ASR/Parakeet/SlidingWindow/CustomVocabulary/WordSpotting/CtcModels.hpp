#pragma once

// The loaded pair of CTC models (mel front end, encoder with CTC head) of one variant, with
// the model configuration and the token vocabulary of its folder. Copies share the models.
// The folder operations place a variant's files in the model cache, check for them, load
// them through the model hub (with its purge-and-download recovery) or straight from a
// folder, and read the vocabulary.
//
// Folder layout: MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc, vocab.json ({"0": "<unk>",
// "1": "▁t", ...}: token id -> piece) and tokenizer.json (read by CtcTokenizer).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModelTable.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModelVariant.hpp"

namespace quenvox {

struct CtcModels {
  std::shared_ptr<platform::MLModel> melSpectrogram;  // audio samples -> mel features
  std::shared_ptr<platform::MLModel> encoder;         // mel features -> CTC head output
  platform::MLModelConfiguration configuration;
  std::map<std::int64_t, std::string> vocabulary;     // token id -> piece
  CtcModelVariant variant = CtcModelVariant::ctc110m;

  const platform::MLModel& model(CtcModelRole role) const {
    return role == CtcModelRole::melSpectrogram ? *melSpectrogram : *encoder;
  }

  // "<application support>/Quenvox/Models/<repository folder>"; not created or checked.
  static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
  // CPU and Neural Engine, low-precision accumulation on the GPU allowed.
  static platform::MLModelConfiguration defaultConfiguration();
  // Whether both bundles and "vocab.json" exist in the folder (the tokenizer is not checked).
  static bool modelsExist(const std::filesystem::path& folder);

  // Makes the variant's files present and returns the target folder (the default cache folder
  // when none is given). The hub fills "<parent of target>/<repository folder>", so a target
  // of another name is served from that sibling folder. With `force` the folder the hub fills
  // is deleted first (never the caller's own folder). Errors of the hub and of the deletion
  // are thrown.
  static std::filesystem::path download(const std::optional<std::filesystem::path>& target, CtcModelVariant variant,
                                        bool force = false);
  // Loads the two bundles through the hub (from the folder's parent) and the vocabulary from
  // the folder itself. Throws AsrModelsError, the hub's errors, or the vocabulary's.
  static CtcModels load(const std::filesystem::path& folder, CtcModelVariant variant);
  static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& target, CtcModelVariant variant);
  // Loads straight from the folder without the hub; a bundle that does not load is compiled
  // and loaded once more. Throws AsrModelsError::modelNotFound for a missing bundle.
  static CtcModels loadDirect(const std::filesystem::path& folder, CtcModelVariant variant);

 private:
  // The token vocabulary of "<folder>/vocab.json": keys that are decimal integers map to
  // their pieces. Throws AsrModelsError::modelNotFound without the file, the file's read or
  // JSON error, and AsrModelsError::loadingFailed when no entry is readable (an empty table
  // would make token 0 the CTC blank).
  static std::map<std::int64_t, std::string> loadVocabulary(const std::filesystem::path& folder);
};

}  // namespace quenvox
