#pragma once

// Everything one PocketTTS language pack needs at run time, loaded once: the placement's
// models on their compute units with their keys, the constants, preset voices by name and, on
// demand, the Mimi encoder of voice cloning with its reprojection matrices. Fields are guarded
// by one lock held only briefly; downloads and model loads run outside it.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/PocketTtsModelPlacement.hpp"
#include "Quenvox/PocketTtsPrecision.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsComputeUnits.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

namespace quenvox::pockettts {

class PocketTtsModelStore {
 public:
  using Model = std::shared_ptr<platform::MLModel>;

  PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory = std::nullopt,
                      PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                      PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                      PocketTtsComputeUnits computeUnits = {});

  PocketTtsLanguage language() const { return language_; }
  PocketTtsPrecision precision() const { return precision_; }
  PocketTtsModelPlacement placement() const { return placement_; }
  const PocketTtsComputeUnits& computeUnits() const { return computeUnits_; }

  // Downloads what is missing and loads the pack once. The store counts as loaded only after
  // every step succeeded, so a failed load is tried again in full. A pack from the cache that
  // fails to load is deleted and fetched once more (not offline, not after a cancellation).
  void loadIfNeeded(const platform::CancellationToken& token = {});
  bool isLoaded() const;

  Model condStep() const;
  Model condPrefill() const;
  Model flowlmStep() const;
  Model flowDecoder() const;
  Model mimiDecoder() const;
  bool hasCondPrefill() const;
  PocketTtsConstantsBundle constants() const;
  std::filesystem::path repoDir() const;  // the language root
  std::optional<PocketTtsLayerKeys> condLayerKeys() const;
  std::optional<PocketTtsLayerKeys> condPrefillLayerKeys() const;
  std::optional<PocketTtsLayerKeys> flowlmLayerKeys() const;
  std::optional<PocketTtsMimiKeys> mimiDecoderKeys() const;
  std::optional<PocketTtsStateModels> stateModels() const;

  // A preset voice by name, fetched once and kept under the name as asked.
  PocketTtsVoiceData voiceData(const std::string& voice, const platform::CancellationToken& token = {});

  void loadMimiEncoderIfNeeded(const platform::CancellationToken& token = {});
  Model mimiEncoder() const;
  bool isMimiEncoderAvailable() const;
  PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
  PocketTtsVoiceData cloneVoice(const std::vector<float>& samples);

 private:
  struct Loaded;
  Loaded loadPack(const std::filesystem::path& root) const;
  Model loadModel(const std::filesystem::path& root, std::string_view file, platform::MLComputeUnits units,
                  std::optional<std::string> function = std::nullopt) const;
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
  std::optional<std::vector<float>> loadFloatBin(const std::filesystem::path& file, std::int64_t expectedCount) const;

  const AppLogger logger_{"com.quenvox.tts", "PocketTtsModelStore"};
  mutable std::mutex lock_;
  Model condStepModel_;
  Model condPrefillModel_;
  Model flowlmStepModel_;
  Model flowDecoderModel_;
  Model mimiDecoderModel_;
  Model mimiEncoderModel_;
  bool mimiEncoderIsPackLocal_ = false;
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;
  std::optional<PocketTtsStateModels> stateModelsStore_;
  std::optional<PocketTtsConstantsBundle> constantsBundle_;
  std::map<std::string, PocketTtsVoiceData> voiceCache_;
  std::optional<std::filesystem::path> languageRootDirectory_;
  std::optional<PocketTtsLayerKeys> condLayerKeys_;
  std::optional<PocketTtsLayerKeys> condPrefillLayerKeys_;
  std::optional<PocketTtsLayerKeys> flowlmLayerKeys_;
  std::optional<PocketTtsMimiKeys> mimiDecoderKeysCache_;
  bool loaded_ = false;
  std::optional<std::filesystem::path> directory_;
  PocketTtsLanguage language_;
  PocketTtsPrecision precision_;
  PocketTtsModelPlacement placement_;
  PocketTtsComputeUnits computeUnits_;
};

}  // namespace quenvox::pockettts
