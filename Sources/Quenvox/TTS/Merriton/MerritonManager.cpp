/*
 * Loads the Merriton models and an English phonemizer, then speaks text or phoneme strings with
 * them. Text goes through the phonemizer into synthesizeIpa, which chunks the phonemes, maps each
 * chunk to blank-separated ids, runs the synthesizer once per chunk with seed + i and joins the
 * results with punctuation-chosen silence. The store, synthesizer and phonemizer pointers are
 * shared state guarded by lock_. Each method copies the pointer it needs under the lock and does
 * its work outside it, so a concurrent cleanup() cannot free an object that a synthesis is still
 * using. initialize() must run before either synthesize call.
 */
#include "Quenvox/TTS/Merriton/MerritonManager.hpp"

#include <set>
#include <string>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/G2P/G2PModel.hpp"
#include "Quenvox/TTS/Merriton/Assets/MerritonVariant.hpp"
#include "Quenvox/TTS/Merriton/MerritonError.hpp"
#include "Quenvox/TTS/Merriton/Pipeline/MerritonSymbols.hpp"
#include "Quenvox/TTS/Shared/LexiconAssetCache.hpp"
#include "Quenvox/TTS/Shared/PhonemeChunker.hpp"
#include "Quenvox/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"

namespace quenvox {

namespace UnicodeText = platform::UnicodeText;

MerritonManager::MerritonManager(MerritonVariant variant, std::optional<Path> directory,
                                 platform::MLComputeUnits computeUnits, float noiseScale, float speed,
                                 std::shared_ptr<G2PPhonemizer> g2p)
    : logger_("MerritonManager"),
      variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      noiseScale_(noiseScale),
      speed_(speed),
      g2p_(std::move(g2p)) {}

std::unique_ptr<MerritonManager> MerritonManager::downloadAndCreate(MerritonVariant variant, std::optional<Path> directory,
                                                                    platform::MLComputeUnits computeUnits,
                                                                    std::shared_ptr<G2PPhonemizer> g2p) {
  auto manager = std::make_unique<MerritonManager>(variant, std::move(directory), computeUnits,
                                                   MerritonConstants::defaultNoiseScale, MerritonConstants::defaultSpeed,
                                                   std::move(g2p));
  // The manager is returned already initialized; a model-loading failure propagates out of here
  // and the half-built manager is destroyed with the unique_ptr.
  manager->initialize();
  return manager;
}

bool MerritonManager::isAvailable() const {
  std::lock_guard guard(lock_);
  return synthesizer_ != nullptr;
}

void MerritonManager::initialize() {
  // Returns early once a synthesizer exists, so a repeated call keeps the loaded models and
  // phonemizer.
  if (isAvailable()) return;
  // Loading happens outside the lock; if it throws, no member has been assigned and the manager
  // stays unavailable.
  auto store = std::make_shared<MerritonModelStore>(variant_, directory_, computeUnits_);
  store->loadIfNeeded();
  {
    // Store and synthesizer are published before the phonemizer, so in between synthesizeIpa
    // already works while synthesize still throws notInitialized.
    std::lock_guard guard(lock_);
    store_ = store;
    synthesizer_ = std::make_shared<const MerritonSynthesizer>(store, variant_);
  }
  // Built locally and published only at the end, so synthesize sees either no phonemizer or a
  // complete one.
  std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
  try {
    StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
    const Path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
    (g2p_ ? *g2p_ : static_cast<G2PPhonemizer&>(G2PModel::shared())).ensureModelsAvailable();
    // Each model symbol is re-encoded as a UTF-8 string for the lexicon loader; std::less<> allows
    // lookups by string_view without building a std::string.
    std::set<std::string, std::less<>> allowed;
    for (const char32_t scalar : MerritonSymbols::symbols()) {
      std::string token;
      UnicodeText::appendScalar(token, scalar);
      allowed.insert(std::move(token));
    }
    LexiconAssetCache cache;
    cache.ensureLoaded(lexiconFolder, allowed);
    const auto lexicons = cache.lexicons();
    phonemizer = std::make_shared<const StyleTTS2Phonemizer>(lexicons.word, lexicons.caseSensitive, g2p_);
    logger_.info("Merriton " + std::string(rawValue(variant_)) + " ready \u2014 lexicon " +
                 std::to_string(lexicons.word->size()) + " entries, compute " + platform::name(computeUnits_));
  } catch (const std::exception& error) {
    // A platform::Error contributes its localized description to the warning; any other exception
    // repeats what().
    const auto* described = dynamic_cast<const platform::Error*>(&error);
    logger_.warning(std::string("English frontend load failed (") + error.what() +
                    "); text synthesis unavailable, use synthesize(ipa:). Detail: " +
                    (described ? described->localizedDescription() : std::string(error.what())));
    // The fallback phonemizer has two empty dictionaries but still receives g2p_, and the manager
    // stays usable for phoneme input.
    phonemizer = std::make_shared<const StyleTTS2Phonemizer>(StyleTTS2Phonemizer::Dictionary{},
                                                             StyleTTS2Phonemizer::Dictionary{}, g2p_);
  }
  std::lock_guard guard(lock_);
  phonemizer_ = std::move(phonemizer);
}

std::vector<float> MerritonManager::synthesize(std::string_view text, std::uint64_t noiseSeed) {
  std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
  {
    std::lock_guard guard(lock_);
    // Copying the shared_ptr under the lock keeps the phonemizer alive for this call even if
    // cleanup() runs meanwhile.
    phonemizer = phonemizer_;
  }
  if (!phonemizer) throw MerritonError::notInitialized();
  std::string phonemes;
  try {
    phonemes = phonemizer->phonemize(text);
  } catch (const std::exception& error) {
    // Any std::exception from phonemizing is reported as phonemizationFailed carrying its message.
    throw MerritonError::phonemizationFailed(error.what());
  }
  return synthesizeIpa(phonemes, noiseSeed);
}

std::vector<float> MerritonManager::synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed) {
  std::shared_ptr<const MerritonSynthesizer> synthesizer;
  {
    std::lock_guard guard(lock_);
    synthesizer = synthesizer_;
  }
  if (!synthesizer) throw MerritonError::notInitialized();
  // Each chunk holds at most maxPhonemeChunkChars characters.
  const auto chunks = PhonemeChunker::chunk(ipa, MerritonConstants::maxPhonemeChunkChars);
  if (chunks.empty()) throw MerritonError::inputProcessingFailed("no speakable phonemes in input");
  std::vector<float> samples;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto ids = MerritonSymbols::intersperse(MerritonSymbols::sequence(chunks[i]));
    // intersperse returns 2n + 1 ids, so a size of 1 means the chunk had no known symbols; it is
    // skipped and adds no audio of its own.
    if (ids.size() < 2) continue;
    // The pause goes before every chunk after the first and is judged by chunk i - 1 even when
    // that chunk was skipped.
    if (i > 0) samples.insert(samples.end(), pauseSamples(chunks[i - 1]), 0.0f);
    // Chunk i uses seed + i (unsigned, wrapping), so seed 7 over three chunks gives 7, 8, 9 and
    // every chunk gets its own noise.
    const auto spoken = synthesizer->synthesize(ids, noiseScale_, speed_, noiseSeed + i);
    samples.insert(samples.end(), spoken.begin(), spoken.end());
  }
  // Reached when every chunk was skipped.
  if (samples.empty()) throw MerritonError::inputProcessingFailed("synthesis produced no audio");
  return samples;
}

void MerritonManager::cleanup() {
  std::shared_ptr<MerritonModelStore> store;
  {
    std::lock_guard guard(lock_);
    // All three pointers are cleared under the lock so isAvailable turns false; the store is
    // unloaded after the lock is released.
    store = std::move(store_);
    store_.reset();
    synthesizer_.reset();
    phonemizer_.reset();
  }
  if (store) store->unload();
}

std::size_t MerritonManager::pauseSamples(std::string_view afterChunk) {
  // Tabs and space separators are trimmed at both ends, so "Hello, " ends in "," and yields 2160.
  const std::string_view trimmed =
      UnicodeText::trimmed(afterChunk, [](char32_t c) { return c == U'\t' || UnicodeText::isSpaceSeparator(c); });
  const std::string_view last = UnicodeText::lastCharacter(trimmed);
  if (last == "?") return 6720;
  if (last == "!") return 5760;
  if (last == ".") return 5280;
  if (last == ";") return 3840;
  if (last == ":") return 3120;
  if (last == ",") return 2160;
  // Also the result for an empty or all-whitespace chunk.
  return 1920;
}

}  // namespace quenvox
