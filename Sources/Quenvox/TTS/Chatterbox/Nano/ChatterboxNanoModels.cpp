/*
 * Builds a loaded Nano model set. nanoFamily names the repository, the four bundle files of the
 * chosen capacity and the side files, and load fetches and loads the bundles through
 * ChatterboxAssetLoader. It then reads the tokenizer, the two embedding tables and the default
 * voice inside loadAux's callback. validate checks the tables and voice against the config, and
 * the tokenizer's ids are checked against the text table's row count, so a returned set only holds
 * side files that passed both checks.
 */
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"

#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxAssetLoader.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacityInfo.hpp"

namespace quenvox {

namespace fs = std::filesystem;
namespace names = ModelNames::ChatterboxNano;

namespace {

// Built on first use and shared by every load; a function-local static is initialised once, even
// when first calls race.
const AppLogger& nanoLogger() {
  static const AppLogger instance("ChatterboxNanoModels");
  return instance;
}

// Both capacities share the cache name and label, and only the flow and vocoder files differ. Only
// extended gets a variant, so standard downloads with none.
ChatterboxAssetLoader::Family nanoFamily(ChatterboxNanoOutputCapacity capacity) {
  return {.repo = Repo::chatterboxNano,
          .cacheName = "Chatterbox Nano",
          .downloadName = "Chatterbox Nano",
          .label = "chatterbox-nano",
          .bundles = {names::prefillFile, names::decodeFile, ChatterboxNanoOutputCapacityInfo::flowModelFile(capacity),
                      ChatterboxNanoOutputCapacityInfo::vocoderModelFile(capacity)},
          .auxFiles = {names::auxFiles.begin(), names::auxFiles.end()},
          .variant = capacity == ChatterboxNanoOutputCapacity::extended ? std::optional<std::string>(rawValue(capacity))
                                                                        : std::nullopt};
}

}  // namespace

void ChatterboxNanoModels::validate(const ChatterboxTables::Nano& tables, const ChatterboxTables::Voice& voice,
                                    const ChatterboxNanoConfig& config) {
  // Rows may exceed the vocabulary sizes but may not fall short, so every id below textVocabSize
  // or outputVocabSize names a row. The width must equal hiddenSize because rows are copied
  // hiddenSize floats at a time.
  if (tables.textEmb.cols != config.hiddenSize || tables.speechEmb.cols != config.hiddenSize ||
      tables.textEmb.rows < config.textVocabSize || tables.speechEmb.rows < config.outputVocabSize) {
    throw ChatterboxError::malformedAsset("tables dimensions mismatch");
  }
  // The prompt features need exactly two rows per prompt token (75 prompt tokens need 150 rows).
  // The conditioning must also leave at least one prefill row free for the speech-start row.
  if (voice.condEmb.cols != config.hiddenSize || voice.promptFeat.cols != config.melChannels ||
      voice.promptFeat.rows > config.maxPromptFeatRows ||
      voice.condEmb.rows + 1 > config.prefillLength ||  // the conditioning leaves no room for any text
      voice.promptFeat.rows != 2 * static_cast<std::int64_t>(voice.promptTokens.size()) ||
      static_cast<std::int64_t>(voice.embedding.size()) != config.speakerEmbeddingSize) {
    throw ChatterboxError::malformedAsset("voice dimensions mismatch");
  }
}

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const DownloadProgressHandler& progressHandler,
                                                const ChatterboxNanoConfig& config,
                                                const platform::CancellationToken& token) {
  const auto family = nanoFamily(capacity);
  // Without a directory the loader's default cache root is used.
  const fs::path root = directory ? *directory : ChatterboxAssetLoader::defaultCacheRoot();
  const fs::path repoDir = ChatterboxAssetLoader::repoDir(family, root);
  const auto bundles = ChatterboxAssetLoader::loadBundles(family, root, progressHandler, token, nanoLogger());

  // The bundles are taken by position, in the order nanoFamily lists them: prefill, decode, flow,
  // vocoder. The three side pointers stay null until the callback below succeeds.
  ChatterboxNanoModels models{.prefill = bundles[0],
                              .decode = bundles[1],
                              .flow = bundles[2],
                              .vocoder = bundles[3],
                              .capacity = capacity,
                              .tokenizer = nullptr,
                              .tables = nullptr,
                              .voice = nullptr,
                              .repoDir = repoDir,
                              .config = config};
  ChatterboxAssetLoader::loadAux(family, repoDir, nanoLogger(), [&] {
    auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(repoDir / names::vocabFile, repoDir / names::mergesFile,
                                                                     repoDir / names::addedTokensFile);
    const chatterbox::SafetensorsFile file(repoDir / names::tablesFile);
    auto tables = std::make_shared<const ChatterboxTables::Nano>(
        ChatterboxTables::Nano{file.table("text_emb"), file.table("speech_emb")});
    auto voice =
        std::make_shared<const ChatterboxTables::Voice>(ChatterboxTables::loadVoice(repoDir / names::defaultVoiceFile));
    // The pointers are moved into models only after both checks pass, so a throw from reading or
    // checking leaves tokenizer, tables and voice null.
    validate(*tables, *voice, config);
    tokenizer->validate(tables->textEmb.rows);
    models.tokenizer = std::move(tokenizer);
    models.tables = std::move(tables);
    models.voice = std::move(voice);
  });
  return models;
}

}  // namespace quenvox
