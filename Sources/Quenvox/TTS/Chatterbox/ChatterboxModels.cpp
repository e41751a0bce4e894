/*
 * Assembles the multilingual model set. It resolves the cache root, and the shared asset loader
 * finds or fetches the four bundles and loads them. The tokenizer, tables and built-in voice are
 * then read inside loadAux, so a failed read or validation deletes and re-fetches the side files
 * once before reading again.
 */
#include "Quenvox/TTS/Chatterbox/ChatterboxModels.hpp"

#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxAssetLoader.hpp"

namespace quenvox {

namespace fs = std::filesystem;
namespace names = ModelNames::Chatterbox;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("ChatterboxModels");
  return instance;
}

// A single static family description serves every load; its bundle order fixes the indices 0 to 3
// that load reads back.
const ChatterboxAssetLoader::Family& family() {
  static const ChatterboxAssetLoader::Family multilingual{
      .repo = Repo::chatterbox,
      .cacheName = "Chatterbox",
      .downloadName = "Chatterbox Multilingual",
      .label = "chatterbox",
      .bundles = {names::prefillFile, names::decodeFile, names::flowFile, names::vocoderFile},
      .auxFiles = {names::auxFiles.begin(), names::auxFiles.end()},
      .variant = std::nullopt};
  return multilingual;
}

}  // namespace

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const DownloadProgressHandler& progressHandler, const ChatterboxConfig& config,
                                        const platform::CancellationToken& token) {
  const fs::path root = directory ? *directory : ChatterboxAssetLoader::defaultCacheRoot();
  const fs::path repoDir = ChatterboxAssetLoader::repoDir(family(), root);
  const auto bundles = ChatterboxAssetLoader::loadBundles(family(), root, progressHandler, token, logger());

  // Tokenizer, tables and voice stay null here until the reader below succeeds.
  ChatterboxModels models{.prefill = bundles[0],
                          .decode = bundles[1],
                          .flow = bundles[2],
                          .vocoder = bundles[3],
                          .tokenizer = nullptr,
                          .tables = nullptr,
                          .voice = nullptr,
                          .repoDir = repoDir,
                          .config = config};
  ChatterboxAssetLoader::loadAux(family(), repoDir, logger(), [&] {
    // All three are built into locals and moved into models only after both validations pass, so a
    // failed first attempt leaves models untouched for the retry.
    auto tokenizer = std::make_shared<const ChatterboxTokenizer>(repoDir / names::tokenizerFile);
    auto tables = std::make_shared<const ChatterboxTables>(ChatterboxTables::load(repoDir / names::tablesFile));
    auto voice =
        std::make_shared<const ChatterboxTables::Voice>(ChatterboxTables::loadVoice(repoDir / names::defaultVoiceFile));
    // The tables and voice are checked against the requested geometry, and the tokenizer against
    // the text embedding row count; a mismatch throws and triggers the side-file repair.
    ChatterboxTables::validate(*tables, *voice, config);
    tokenizer->validate(tables->textEmb.rows);
    models.tokenizer = std::move(tokenizer);
    models.tables = std::move(tables);
    models.voice = std::move(voice);
  });
  return models;
}

}  // namespace quenvox
