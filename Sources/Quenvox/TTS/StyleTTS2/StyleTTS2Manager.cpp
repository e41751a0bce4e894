/*
 * Turns English text, an IPA string or symbol ids, plus a reference recording, into samples by
 * running a phonemizer, a mel extractor and a synthesizer kept together in one Components value.
 * initialize() loads the model store, makes the grapheme-to-phoneme and lexicon assets present,
 * builds all three components and publishes them under lock_. Each synthesis entry first copies
 * the components through components() and then works on that copy without the lock, so cleanup()
 * can clear the fields while a call still holds its shared pointers. Before initialize(), and
 * after cleanup(), the entries throw StyleTTS2Error::notInitialized.
 */
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Manager.hpp"

#include <set>
#include <string>

#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/TTS/G2P/G2PModel.hpp"
#include "Quenvox/TTS/Shared/LexiconAssetCache.hpp"
#include "Quenvox/TTS/Shared/PhonemeChunker.hpp"
#include "Quenvox/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Quenvox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Quenvox/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace quenvox {

// Only stores its arguments. A null `g2p` is passed on unchanged and resolved to the shared model
// where it is used.
StyleTTS2Manager::StyleTTS2Manager(std::optional<Path> directory, platform::MLComputeUnits computeUnits,
                                   std::shared_ptr<G2PPhonemizer> g2p)
    : logger_("StyleTTS2Manager"), directory_(std::move(directory)), computeUnits_(computeUnits), g2p_(std::move(g2p)) {}

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<Path> cacheDirectory,
                                                                      platform::MLComputeUnits computeUnits,
                                                                      std::shared_ptr<G2PPhonemizer> g2p) {
  auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits, std::move(g2p));
  manager->initialize();
  return manager;
}

bool StyleTTS2Manager::isAvailable() const {
  std::lock_guard guard(lock_);
  // The synthesizer alone decides readiness, because initialize() publishes all three components
  // in one assignment and cleanup() clears them together.
  return components_.synthesizer != nullptr;
}

StyleTTS2Manager::Components StyleTTS2Manager::components() const {
  std::lock_guard guard(lock_);
  return components_;
}

void StyleTTS2Manager::initialize() {
  // The check holds the lock only for a moment, so all the loading below runs without it.
  if (isAvailable()) return;
  logger_.info(
      "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. Pass IPA "
      "directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
  // The store is loaded before it is published, so store_ never holds a store that loadIfNeeded
  // has not finished.
  auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
  store->loadIfNeeded();
  {
    std::lock_guard guard(lock_);
    store_ = store;
  }
  StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
  const Path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
  (g2p_ ? *g2p_ : static_cast<G2PPhonemizer&>(G2PModel::shared())).ensureModelsAvailable();

  // The symbols the text cleaner can encode are passed to the lexicon loader. The transparent
  // std::less<> lets the set be searched with string views without building strings.
  std::set<std::string, std::less<>> allowed;
  for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) allowed.insert(symbol);
  LexiconAssetCache cache;
  LexiconAssetCache::Lexicons lexicons;
  try {
    cache.ensureLoaded(lexiconFolder, allowed);
    lexicons = cache.lexicons();
    logger_.info("Loaded Misaki lexicon cache: " + std::to_string(lexicons.word->size()) + " lower entries, " +
                 std::to_string(lexicons.caseSensitive->size()) + " case-sensitive entries");
  } catch (const std::exception& error) {
    // A lexicon failure is not thrown. The empty Lexicons value below is handed to the phonemizer,
    // leaving grapheme-to-phoneme conversion as its only source.
    logger_.warning(std::string("Lexicon cache load failed (") + error.what() + "); falling back to G2P-only path");
    lexicons = {};
  }
  Components ready{std::make_shared<const StyleTTS2Phonemizer>(lexicons.word, lexicons.caseSensitive, g2p_),
                   std::make_shared<const StyleTTS2MelExtractor>(),
                   std::make_shared<const StyleTTS2Synthesizer>(store)};
  {
    std::lock_guard guard(lock_);
    // All three components are replaced in one assignment under the lock, so a reader copies
    // either the old set or the new one.
    components_ = std::move(ready);
  }
  logger_.info("StyleTTS2 ready (compute units: " + platform::name(computeUnits_) + ")");
}

std::vector<float> StyleTTS2Manager::loadReferenceAudio(const Path& url) {
  try {
    // Decodes the file and resamples it to StyleTTS2Constants::sampleRate. Any exception from this
    // becomes unsupportedReferenceAudio and keeps the original message.
    return AudioConverter(static_cast<double>(StyleTTS2Constants::sampleRate)).resampleAudioFile(url);
  } catch (const std::exception& error) {
    throw StyleTTS2Error::unsupportedReferenceAudio(error.what());
  }
}

std::vector<float> StyleTTS2Manager::speak(const Components& parts, std::span<const std::int32_t> ids,
                                           const Path& referenceAudioURL, float alpha, float beta,
                                           std::uint64_t noiseSeed) const {
  // Both components are checked before the recording is read, so an uninitialised manager fails
  // without file I/O.
  if (!parts.melExtractor || !parts.synthesizer) throw StyleTTS2Error::notInitialized();
  const auto mel = parts.melExtractor->compute(loadReferenceAudio(referenceAudioURL));
  return parts.synthesizer->synthesize(ids, mel.mel, mel.frames, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(std::string_view text, const Path& referenceAudioURL, float alpha,
                                                float beta, std::uint64_t noiseSeed) {
  const Components parts = components();
  if (!parts.phonemizer) throw StyleTTS2Error::notInitialized();
  const std::string phonemes = parts.phonemizer->phonemize(text);
  // Splits the phoneme string into pieces of at most maxPhonemeChunkChars characters.
  const auto pieces = PhonemeChunker::chunk(phonemes, static_cast<std::size_t>(StyleTTS2Constants::maxPhonemeChunkChars));
  // Zero or one piece, including an empty phoneme string, is encoded whole and spoken once. The
  // true flag puts the pad first, as in synthesizeIpa.
  if (pieces.size() < 2) {
    return speak(parts, StyleTTS2TextCleaner::encode(phonemes, true), referenceAudioURL, alpha, beta, noiseSeed);
  }
  if (!parts.melExtractor || !parts.synthesizer) throw StyleTTS2Error::notInitialized();
  // The reference mel is computed once and reused for every piece, so the recording is read only
  // once however long the text is.
  const auto mel = parts.melExtractor->compute(loadReferenceAudio(referenceAudioURL));
  std::vector<float> samples;
  for (const auto& piece : pieces) {
    const auto ids = StyleTTS2TextCleaner::encode(piece, true);
    // Each piece gets its own pad and the same noiseSeed. Pieces are appended end to end with no
    // gap and no crossfade.
    const auto spoken = parts.synthesizer->synthesize(ids, mel.mel, mel.frames, alpha, beta, noiseSeed);
    samples.insert(samples.end(), spoken.begin(), spoken.end());
  }
  return samples;
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(std::string_view ipa, const Path& referenceAudioURL, float alpha,
                                                   float beta, std::uint64_t noiseSeed) {
  // The phonemizer is skipped. speak() still requires the mel extractor and the synthesizer.
  return speak(components(), StyleTTS2TextCleaner::encode(ipa, true), referenceAudioURL, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(std::span<const std::int32_t> tokenIds, const Path& referenceAudioURL,
                                                float alpha, float beta, std::uint64_t noiseSeed) {
  return speak(components(), tokenIds, referenceAudioURL, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(std::span<const std::int32_t> tokenIds,
                                                std::span<const float> referenceMel, std::int64_t referenceMelFrames,
                                                float alpha, float beta, std::uint64_t noiseSeed) {
  const Components parts = components();
  if (!parts.synthesizer) throw StyleTTS2Error::notInitialized();
  // Only the synthesizer is needed, because no audio file is read on this path.
  return parts.synthesizer->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::referenceMel(const Path& from) {
  const Components parts = components();
  if (!parts.melExtractor) throw StyleTTS2Error::notInitialized();
  // The result's mel and frames fit the synthesize overload that takes a mel, which saves decoding
  // the recording again for every call.
  return parts.melExtractor->compute(loadReferenceAudio(from));
}

void StyleTTS2Manager::cleanup() {
  std::shared_ptr<StyleTTS2ModelStore> store;
  {
    std::lock_guard guard(lock_);
    // The store is taken out under the lock, and unload() runs after the lock is released, so
    // other callers are not blocked while the models are freed.
    store = std::move(store_);
    store_.reset();
    // Emptying the components makes isAvailable() false. Calls already running keep the copies
    // they took.
    components_ = {};
  }
  if (store) store->unload();
}

}  // namespace quenvox
