#pragma once

// Everything the Kokoro pipeline of one variant loads from disk: the seven stage models, the
// phoneme vocabulary, the voice packs asked for so far and the language front ends built so
// far. Loading is all or nothing: the models, the vocabulary and the repository folder are
// committed together once all have loaded. Shared by reference between managers and the
// synthesizer; every member may be called from any thread, and no lock is held across a
// download or a model load (two loads or front-end builds that overlap both run, and the
// later commit wins).

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovVocab.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovComputeUnits.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovStage.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovVoicePack.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovVariant.hpp"

namespace quenvox {

class FrenchG2P;
class JapaneseG2P;
class MandarinG2pwModel;
class MultilingualG2PPhonemizer;
class ZoruviVovLexicon;

class ZoruviVovModelStore {
 public:
  // How long the Spanish lexicon is not asked for again after a failure.
  static constexpr std::chrono::seconds spanishLexiconRetryDelay{300};

  // `directory` is the models root; none means the synthesis cache's "Models" folder. The
  // clock times the Spanish lexicon's retry; the multilingual model (none: the shared one)
  // reads the French words the lexicon lacks.
  ZoruviVovModelStore(std::optional<std::filesystem::path> directory, ZoruviVovComputeUnits computeUnits,
                      ZoruviVovVariant variant,
                      std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared(),
                      std::shared_ptr<MultilingualG2PPhonemizer> multilingualModel = nullptr);
  ~ZoruviVovModelStore();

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
  // Drops models, vocabulary, voice packs, the front ends and the Spanish retry time (the
  // Mandarin custom lexicon stays); the next loadIfNeeded loads everything again.
  void cleanup();

  // ---- Language front ends: built on first request from the downloaded data, then kept. ----

  // The pinyin dictionaries are required (their errors pass); the Jieba tables and the g2pW
  // model are optional and the pipeline runs without them. Throws inputProcessingFailed on a
  // store of another variant, modelNotLoaded before loadIfNeeded.
  MandarinG2P mandarinG2PPipeline();
  // The MeCab dictionary and word list (required, errors pass). Works before loadIfNeeded: the
  // repository folder is then the variant's folder below the models root. Throws
  // inputProcessingFailed on a store of another variant.
  std::shared_ptr<const JapaneseG2P> japaneseG2PPipeline();
  // The French lexicon (required, errors pass), with the multilingual model as the fallback for
  // the words it lacks. Throws inputProcessingFailed on a store of another variant.
  std::shared_ptr<FrenchG2P> frenchG2PPipeline();
  // Any variant. Never throws: without the lexicon the empty one, and no new attempt until
  // spanishLexiconRetryDelay has passed.
  std::shared_ptr<const ZoruviVovLexicon> spanishLexicon();
  // Kept across cleanup; also put into the Mandarin pipeline when one is built.
  void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
  MandarinCustomLexicon mandarinCustomLexicon() const;

  const std::optional<std::filesystem::path>& directory() const { return directory_; }
  const ZoruviVovComputeUnits& computeUnits() const { return computeUnits_; }
  ZoruviVovVariant variant() const { return variant_; }

 private:
  using Models = std::map<ZoruviVovStage, std::shared_ptr<platform::MLModel>>;
  Models loadStages(const std::filesystem::path& repoDirectory, bool cacheJudgedComplete) const;
  // The g2pW model from its asset folder, or none (logged) when anything of it is missing.
  std::shared_ptr<const MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory) const;

  const AppLogger logger_;
  const std::optional<std::filesystem::path> directory_;
  const ZoruviVovComputeUnits computeUnits_;
  const ZoruviVovVariant variant_;

  mutable std::mutex lock_;
  Models models_;
  std::shared_ptr<const ZoruviVovVocab> vocab_;
  std::map<std::string, std::shared_ptr<const ZoruviVovVoicePack>> voicePacks_;
  std::optional<std::filesystem::path> repoDirectory_;

  const std::shared_ptr<const platform::Clock> clock_;
  const std::shared_ptr<MultilingualG2PPhonemizer> multilingualModel_;
  std::optional<MandarinG2P> mandarinG2P_;
  std::shared_ptr<const JapaneseG2P> japaneseG2P_;
  std::shared_ptr<FrenchG2P> frenchG2P_;
  std::shared_ptr<const ZoruviVovLexicon> spanishLexiconCache_;
  std::optional<platform::TimePoint> spanishLexiconRetryAfter_;
  MandarinCustomLexicon mandarinCustomLexicon_;
};

}  // namespace quenvox
