// The model store's language front ends: the Mandarin pipeline, the Japanese front end, the
// French rules with their neural fallback and the Spanish exception lexicon, built from the front-end downloads on
// first request and kept until cleanup.

#include <fmt/format.h>

#include "Platform/Files/FileSystem.hpp"
#include "Quenvox/TTS/G2P/MultilingualG2PModel.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovResourceDownloader.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/French/FrenchG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/ZoruviVovLexicon.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovModelStore.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovConstants.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox {

namespace {

namespace FrontEndFiles = ZoruviVovConstants;

// The g2pW model is built with the tokenizer's default maximum length rather than a value of its
// own.
constexpr std::int64_t g2pwMaxLength = MandarinBertTokenizer::defaultMaxLength;

// Produces text for log lines only: a platform::Error gives its localized description, and any
// other exception gives its what() string.
std::string frontEndFailure(const std::exception& error) {
  if (const auto* platformError = dynamic_cast<const platform::Error*>(&error)) {
    return platformError->localizedDescription();
  }
  return error.what();
}

// A lexicon file that its reader refuses is removed, so that the next attempt fetches it again
// rather than failing on the same bytes for ever.
std::shared_ptr<const ZoruviVovLexicon> readLexiconCache(const std::string& fileName, const AppLogger& logger) {
  // Fetching the file sits outside the try, so a download failure reaches the caller untouched and
  // deletes nothing; only the reader's ZoruviVovError below removes the file.
  const auto file = ZoruviVovResourceDownloader::ensureLexiconCache(fileName, std::nullopt);
  try {
    return std::make_shared<const ZoruviVovLexicon>(file);
  } catch (const ZoruviVovError&) {
    logger.warning("Cached " + fileName + " is unreadable; removing it so that it is fetched again");
    platform::FileSystem::removeAll(file);
    // The original error is rethrown after the removal, so the caller still sees why the read
    // failed.
    throw;
  }
}

// This is an aliasing pointer with an empty owner: it compares non-null and points at the
// singleton, but it has no control block, so dropping the last copy never deletes the model.
std::shared_ptr<MultilingualG2PPhonemizer> sharedMultilingualModel() {
  // The process-wide model lives for ever; the pointer only shares it.
  return std::shared_ptr<MultilingualG2PPhonemizer>(std::shared_ptr<MultilingualG2PPhonemizer>{},
                                                    &MultilingualG2PModel::shared());
}

}  // namespace

// The lookup is checked under the lock, the pipeline is built without it, and the commit happens
// under it again. A cached pipeline is returned as a copy before the variant is even checked. Two
// callers that both miss the cache both build, and the later commit replaces the earlier.
MandarinG2P ZoruviVovModelStore::mandarinG2PPipeline() {
  std::filesystem::path repoDirectory;
  {
    std::lock_guard guard(lock_);
    if (mandarinG2P_) return *mandarinG2P_;
    if (variant_ != ZoruviVovVariant::mandarin) {
      throw ZoruviVovError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
    }
    // The repository folder exists only after loadIfNeeded has committed; the Japanese path below
    // instead falls back to a computed folder.
    if (!repoDirectory_) throw ZoruviVovError::modelNotLoaded("Mandarin G2P (repo not initialized)");
    repoDirectory = *repoDirectory_;
  }
  // The pinyin download and the dictionary read sit outside any try, so their errors leave
  // mandarinG2P_ unset and the next call starts over.
  const auto dictFolder = ZoruviVovResourceDownloader::ensureMandarinG2P(repoDirectory, nullptr);
  const auto dict = std::make_shared<const MandarinPinyinDict>(
      MandarinPinyinDict::load(dictFolder / std::string(FrontEndFiles::g2pPinyinSingleFile),
                               dictFolder / std::string(FrontEndFiles::g2pPinyinPhrasesFile)));

  std::shared_ptr<const MandarinJiebaHmm> jiebaHmm;
  // With no folder, the tables are simply absent. If the tables in a folder fail to parse, the
  // failure is logged and jiebaHmm stays null. Either way the pipeline is built without HMM
  // segmentation.
  if (const auto jiebaFolder = ZoruviVovResourceDownloader::ensureMandarinJiebaHmm(repoDirectory)) {
    try {
      jiebaHmm = std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables::load(*jiebaFolder));
      logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(jiebaHmm->tables().emit().size()) + ")");
    } catch (const std::exception& error) {
      logger_.warning("Jieba HMM tables failed to parse (" + frontEndFailure(error) +
                      "); HMM segmentation disabled.");
    }
  }
  // May be null; the pipeline then runs on the dictionary alone.
  auto g2pw = loadG2pwIfAvailable(repoDirectory);
  // Read before g2pw is moved into the pipeline, because the log line below needs it.
  const bool hasG2pw = g2pw != nullptr;

  MandarinG2P pipeline(dict, jiebaHmm, std::move(g2pw));
  {
    // The lexicon is taken at the commit, so one set while this was building is not lost.
    std::lock_guard guard(lock_);
    pipeline.setCustomLexicon(mandarinCustomLexicon_);
    // The cache keeps its own copy and the caller gets another; the log line then runs outside the
    // lock.
    mandarinG2P_ = pipeline;
  }
  logger_.info(fmt::format("Loaded Mandarin G2P (phrases={}, singles={}, jieba={}, g2pw={})", dict->phrases().size(),
                           dict->singles().size(), jiebaHmm ? "true" : "false", hasG2pw ? "on" : "off"));
  return pipeline;
}

std::shared_ptr<const MandarinG2pwModel> ZoruviVovModelStore::loadG2pwIfAvailable(
    const std::filesystem::path& repoDirectory) const {
  // A missing folder returns null without a log line. Errors thrown by ensureMandarinG2pw itself
  // are outside the try and reach the caller.
  const auto folder = ZoruviVovResourceDownloader::ensureMandarinG2pw(repoDirectory);
  if (!folder) return nullptr;
  // Any failure among the tokenizer, the catalogue and the model drops g2pW as a whole, so the
  // model never runs with a partial set of files.
  try {
    auto tokenizer = MandarinBertTokenizer::load(*folder / std::string(FrontEndFiles::g2pwVocabFile));
    auto catalog = MandarinPolyphoneCatalog::load(*folder / std::string(FrontEndFiles::g2pwPolyphonicCharsFile));
    // The store's per-stage compute units do not apply to this model.
    auto model = platform::MLModel::load(*folder / std::string(FrontEndFiles::g2pwModelBundle),
                                         {.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine});
    return std::make_shared<const MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                                     g2pwMaxLength);
  } catch (const std::exception& error) {
    logger_.info("g2pW load failed (" + frontEndFailure(error) + ") \u2014 Mandarin G2P will run dict-only");
    return nullptr;
  }
}

// Follows the same check, build and commit shape as the Mandarin pipeline, with the variant test
// coming after the cache hit.
std::shared_ptr<const JapaneseG2P> ZoruviVovModelStore::japaneseG2PPipeline() {
  std::optional<std::filesystem::path> repoDirectory;
  {
    std::lock_guard guard(lock_);
    if (japaneseG2P_) return japaneseG2P_;
    if (variant_ != ZoruviVovVariant::japanese) {
      throw ZoruviVovError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
    }
    repoDirectory = repoDirectory_;
  }
  // Unlike Mandarin, the stage models need not be loaded first.
  if (!repoDirectory) repoDirectory = ZoruviVovResourceDownloader::repositoryDirectory(variant_, directory_);
  // This data is required: its errors pass through and nothing is cached, so the next call tries
  // again.
  const auto folder = ZoruviVovResourceDownloader::ensureJapaneseG2P(*repoDirectory);
  auto built = std::make_shared<const JapaneseG2P>(folder);
  {
    std::lock_guard guard(lock_);
    japaneseG2P_ = built;
  }
  logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
  return built;
}

// Needs neither loadIfNeeded nor the repository folder: the lexicon comes from the shared lexicon
// cache, and the model comes from the store or is the process-wide one.
std::shared_ptr<FrenchG2P> ZoruviVovModelStore::frenchG2PPipeline() {
  {
    std::lock_guard guard(lock_);
    if (frenchG2P_) return frenchG2P_;
    if (variant_ != ZoruviVovVariant::french) {
      throw ZoruviVovError::inputProcessingFailed("French G2P requested on a non-french store");
    }
  }
  const auto lexicon = readLexiconCache(std::string(FrontEndFiles::frenchLexiconCacheFile), logger_);
  // The fallback captures nothing of the store: the model's files, then the model.
  auto modelFallback =
      FrenchG2P::multilingualFallback(multilingualModel_ ? multilingualModel_ : sharedMultilingualModel());
  // ensureMultilingualG2PAssets runs for every fallback word, just before the model is asked. The
  // multilingual files are therefore needed only once a word is missing from the lexicon, and any
  // failure surfaces from that word's lookup.
  auto fallback = [modelFallback = std::move(modelFallback)](const std::string& word) {
    ZoruviVovResourceDownloader::ensureMultilingualG2PAssets(std::nullopt, nullptr);
    return modelFallback(word);
  };
  auto built = std::make_shared<FrenchG2P>(*lexicon, std::move(fallback));
  {
    std::lock_guard guard(lock_);
    frenchG2P_ = built;
  }
  logger_.info("Loaded French G2P (" + std::to_string(lexicon->lower().size()) + " lexicon entries)");
  return built;
}

std::shared_ptr<const ZoruviVovLexicon> ZoruviVovModelStore::spanishLexicon() {
  // The empty lexicon lives for ever; the pointer only shares it.
  const std::shared_ptr<const ZoruviVovLexicon> empty(std::shared_ptr<const ZoruviVovLexicon>{},
                                                      &ZoruviVovLexicon::empty());
  {
    std::lock_guard guard(lock_);
    if (spanishLexiconCache_) return spanishLexiconCache_;
    // Inside the retry window, neither disk nor network is touched. For example, a failure at time
    // t makes every call before t + 300 s return the empty lexicon, and the first call at or after
    // that time tries again.
    if (spanishLexiconRetryAfter_ && clock_->now() < *spanishLexiconRetryAfter_) return empty;
  }
  std::shared_ptr<const ZoruviVovLexicon> lexicon;
  // Every std::exception is caught here, download errors included; this is what keeps the method
  // from throwing.
  try {
    lexicon = readLexiconCache(std::string(FrontEndFiles::spanishLexiconCacheFile), logger_);
  } catch (const std::exception& error) {
    logger_.warning("Spanish lexicon unavailable (" + frontEndFailure(error) + "); using spelling rules only");
    std::lock_guard guard(lock_);
    // Timed from the moment of failure, not the request, so a slow failing download still waits
    // the full delay.
    spanishLexiconRetryAfter_ = clock_->now() + spanishLexiconRetryDelay;
    return empty;
  }
  {
    std::lock_guard guard(lock_);
    // Once the lexicon is cached, the retry time is no longer read, because the cache check comes
    // first; cleanup clears both.
    spanishLexiconCache_ = lexicon;
  }
  logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon->lower().size()) + " exceptions)");
  return lexicon;
}

// Both steps run under the lock that the Mandarin commit takes. A pipeline committed at the same
// time therefore receives the new lexicon either at its own commit or through the setCustomLexicon
// call here.
void ZoruviVovModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
  std::lock_guard guard(lock_);
  if (mandarinG2P_) mandarinG2P_->setCustomLexicon(lexicon);
  mandarinCustomLexicon_ = std::move(lexicon);
}

// Returned by value: a copy taken under the lock.
MandarinCustomLexicon ZoruviVovModelStore::mandarinCustomLexicon() const {
  std::lock_guard guard(lock_);
  return mandarinCustomLexicon_;
}

}  // namespace quenvox
