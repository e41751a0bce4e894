/*
 * Drives LuxTTS from outside. initialize() fetches and loads a model store, wraps it in a
 * synthesizer and publishes both under lock_. The synthesis calls then narrow step by step from
 * English text to phonemes, to token identifiers, to the synthesizer. Each call copies the shared
 * pointer it needs under lock_ and works outside it, so a concurrent cleanup() drops the manager's
 * references without freeing objects in use. A model the store has unloaded by then still makes
 * its lookup throw notInitialized. The English converter is built on first use and kept across
 * cleanup().
 */
#include "Quenvox/TTS/LuxTts/LuxTtsManager.hpp"

#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"

namespace quenvox {

namespace fs = std::filesystem;

LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::string variant,
                             std::optional<platform::MLComputeUnits> computeUnitsOverride)
    : logger_("LuxTtsManager"),
      directory_(std::move(directory)),
      variant_(std::move(variant)),
      computeUnitsOverride_(computeUnitsOverride) {}

std::unique_ptr<LuxTtsManager> LuxTtsManager::downloadAndCreate(std::optional<fs::path> cacheDirectory, std::string variant,
                                                                std::optional<platform::MLComputeUnits> computeUnitsOverride) {
  // If initialize() throws, the exception leaves this function and the unique_ptr frees the
  // half-made manager.
  auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
  manager->initialize();
  return manager;
}

bool LuxTtsManager::isAvailable() const {
  std::lock_guard guard(lock_);
  return synthesizer_ != nullptr;
}

void LuxTtsManager::initialize(const DownloadProgressHandler& progressHandler) {
  if (isAvailable()) return;
  // Download and loading run without lock_, so isAvailable() and other calls are not held up
  // meanwhile; a fresh store is built on every call that gets past the check above.
  auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
  store->loadIfNeeded(progressHandler);
  auto synthesizer = std::make_shared<const LuxTtsSynthesizer>(store);
  {
    // Both pointers are set in one locked step, so isAvailable() being true means a store is there
    // too.
    std::lock_guard guard(lock_);
    store_ = std::move(store);
    synthesizer_ = std::move(synthesizer);
  }
  logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

std::vector<float> LuxTtsManager::loadPrompt(const fs::path& promptAudio) const {
  try {
    // Any loader exception becomes invalidPromptAudio naming the path, so callers see one error
    // type.
    return AudioConverter(static_cast<double>(LuxTtsConstants::melSampleRate)).resampleAudioFile(promptAudio);
  } catch (const std::exception& error) {
    throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + error.what());
  }
}

std::shared_ptr<const LuxTtsG2p> LuxTtsManager::englishG2p() {
  {
    std::lock_guard guard(lock_);
    if (g2p_) return g2p_;
  }
  // Built outside lock_; if two callers race, the first to publish wins and both return the kept
  // converter.
  auto g2p = std::make_shared<const LuxTtsG2p>(LuxTtsG2p::bundled());
  std::lock_guard guard(lock_);
  if (!g2p_) g2p_ = std::move(g2p);
  return g2p_;
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeText(const std::string& text, const fs::path& promptAudio,
                                                    const std::string& promptText, float speed, std::uint64_t seed) {
  // Checked first so that an uninitialised manager fails before the converter is loaded.
  if (!isAvailable()) throw LuxTtsError::notInitialized();
  const auto g2p = englishG2p();
  const std::string textPhonemes = g2p->phonemize(text);
  const std::string promptPhonemes = g2p->phonemize(promptText);
  return synthesize(textPhonemes, promptAudio, promptPhonemes, speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const std::string& phonemes, const fs::path& promptAudio,
                                                const std::string& promptPhonemes, float speed, std::uint64_t seed) {
  std::shared_ptr<LuxTtsModelStore> store;
  {
    std::lock_guard guard(lock_);
    store = store_;
  }
  if (!store) throw LuxTtsError::notInitialized();
  const auto tokenizer = store->tokenizer();
  const auto text = tokenizer->tokenIds(phonemes);
  const auto prompt = tokenizer->tokenIds(promptPhonemes);
  return synthesize(std::vector<std::int64_t>(text.begin(), text.end()), promptAudio,
                    std::vector<std::int64_t>(prompt.begin(), prompt.end()), speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const std::vector<std::int64_t>& tokenIds, const fs::path& promptAudio,
                                                const std::vector<std::int64_t>& promptTokenIds, float speed,
                                                std::uint64_t seed) {
  std::shared_ptr<const LuxTtsSynthesizer> synthesizer;
  {
    std::lock_guard guard(lock_);
    synthesizer = synthesizer_;
  }
  if (!synthesizer) throw LuxTtsError::notInitialized();
  const std::vector<float> samples = loadPrompt(promptAudio);
  return synthesizer->synthesize(promptTokenIds, tokenIds, samples, speed, seed);
}

void LuxTtsManager::cleanup() {
  std::shared_ptr<LuxTtsModelStore> store;
  {
    std::lock_guard guard(lock_);
    // Taken out under lock_ and unloaded after it is released, so model teardown does not block
    // other callers.
    store = std::move(store_);
    store_.reset();
    synthesizer_.reset();
  }
  if (store) store->unload();
}

}  // namespace quenvox
