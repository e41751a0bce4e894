#pragma once

// Everything the Kokoro pipeline of one variant loads from disk: the seven stage models, the
// phoneme vocabulary and the voice packs asked for so far. Loading is all or nothing: the
// models, the vocabulary and the repository folder are committed together once all have
// loaded. Shared by reference between managers and the synthesizer; every member may be
// called from any thread, and no lock is held across a download or a model load (two loads
// that overlap both run, and the later commit wins).

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovVocab.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovComputeUnits.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovStage.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovVoicePack.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovVariant.hpp"

namespace quenvox {

class ZoruviVovModelStore {
 public:
  // `directory` is the models root; none means the synthesis cache's "Models" folder.
  ZoruviVovModelStore(std::optional<std::filesystem::path> directory, ZoruviVovComputeUnits computeUnits,
                      ZoruviVovVariant variant);

  // Once: ensures the repository, loads the seven stages on their compute units and the
  // vocabulary, commits them, then loads the variant's default voice (whose failure is thrown
  // but leaves the store loaded). A stage that fails to load from a cache judged complete is
  // deleted and fetched once more (not in offline mode). Errors of the downloader, the runtime
  // and the readers pass through; modelNotLoaded names a bundle missing after the download.
  void loadIfNeeded();

  // Throws ZoruviVovError::modelNotLoaded with the bundle name, or "vocab.json".
  std::shared_ptr<platform::MLModel> model(ZoruviVovStage stage) const;
  std::shared_ptr<const ZoruviVovVocab> vocabulary() const;
  // The vocabulary when loaded.
  std::shared_ptr<const ZoruviVovVocab> vocab() const;
  // The pack of that exact name, fetched and cached on first use. Throws modelNotLoaded
  // ("voice pack (repo not initialized)") before a load, and the downloader's and reader's
  // errors (nothing is cached then).
  std::shared_ptr<const ZoruviVovVoicePack> voicePack(const std::string& name);

  // Seven models and the vocabulary are held.
  bool isLoaded() const;
  // Drops models, vocabulary and voice packs; the next loadIfNeeded loads everything again.
  void cleanup();

  const std::optional<std::filesystem::path>& directory() const { return directory_; }
  const ZoruviVovComputeUnits& computeUnits() const { return computeUnits_; }
  ZoruviVovVariant variant() const { return variant_; }

 private:
  using Models = std::map<ZoruviVovStage, std::shared_ptr<platform::MLModel>>;
  Models loadStages(const std::filesystem::path& repoDirectory, bool cacheJudgedComplete) const;

  const AppLogger logger_;
  const std::optional<std::filesystem::path> directory_;
  const ZoruviVovComputeUnits computeUnits_;
  const ZoruviVovVariant variant_;

  mutable std::mutex lock_;
  Models models_;
  std::shared_ptr<const ZoruviVovVocab> vocab_;
  std::map<std::string, std::shared_ptr<const ZoruviVovVoicePack>> voicePacks_;
  std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace quenvox
