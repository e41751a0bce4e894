/*
 * Implements what the unified engines share: construction with a validated config, the
 * lock-guarded model configuration and boosting factory, and model loading and cleanup. Each load
 * and cleanup enters the operation gate, asks the subclass's loading() for its encoder file, hub
 * variant, mel window and log lines, and stores the result in models_. makeBoostingSession copies
 * the factory under the lock and calls it outside the lock.
 */
#include "Quenvox/ASR/Parakeet/Unified/UnifiedEngine.hpp"

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"

namespace quenvox {

namespace fs = std::filesystem;

namespace {

// The default factory wraps the vocabulary, CTC models and rescorer settings in a
// VocabularyBoostingSession, handed out as the const boosting interface.
std::shared_ptr<const VocabularyBoosting> ctcBoostingSession(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                             VocabularyRescorer::Config config) {
  return std::make_shared<const VocabularyBoostingSession>(std::move(vocabulary), std::move(ctcModels),
                                                           std::move(config));
}

}  // namespace

UnifiedEngine::UnifiedEngine(const char* logCategory, std::optional<platform::MLModelConfiguration> configuration,
                             UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : logger_(logCategory),
      config_(config.validated()),
      encoderPrecision_(encoderPrecision),
      mlConfiguration_(configuration.value_or(UnifiedModels::defaultConfiguration())),
      boostingFactory_(ctcBoostingSession) {}

UnifiedEngine::~UnifiedEngine() = default;

platform::MLModelConfiguration UnifiedEngine::mlConfiguration() const {
  std::lock_guard guard(lock_);
  return mlConfiguration_;
}

void UnifiedEngine::setMlConfiguration(platform::MLModelConfiguration configuration) {
  std::lock_guard guard(lock_);
  mlConfiguration_ = configuration;
}

void UnifiedEngine::setBoostingFactory(BoostingFactory factory) {
  std::lock_guard guard(lock_);
  // An empty factory brings back the default, so makeBoostingSession always has something it can
  // call.
  boostingFactory_ = factory ? std::move(factory) : BoostingFactory(ctcBoostingSession);
}

void UnifiedEngine::loadModels(const fs::path& folder) {
  const auto pass = gate_.enter();
  loadModelsFrom(folder);
}

void UnifiedEngine::loadModels(const platform::CancellationToken& cancellation) {
  loadModels(std::nullopt, std::nullopt, nullptr, cancellation);
}

void UnifiedEngine::loadModels(const std::optional<fs::path>& baseFolder,
                               const std::optional<platform::MLModelConfiguration>& configuration,
                               const DownloadProgressHandler& progressHandler,
                               const platform::CancellationToken& cancellation) {
  const auto pass = gate_.enter(cancellation);
  if (configuration) setMlConfiguration(*configuration);
  const Loading files = loading();
  // The recovery lambda calls loadModelsFrom directly rather than loadModels(folder), which would
  // enter the gate a second time while this call holds it.
  UnifiedModels::loadWithRecovery(baseFolder, files.encoderFile, files.hubVariant, progressHandler,
                                  [this](const fs::path& folder) { loadModelsFrom(folder); }, cancellation);
}

void UnifiedEngine::loadModelsFrom(const fs::path& folder) {
  const Loading files = loading();
  logger_.info(files.loadingMessage + folder.string() + "...");
  // mlConfiguration() takes the lock, so a configuration just given to the recovering load is the
  // one used here.
  models_ = UnifiedModels::load(folder, files.encoderFile, encoderPrecision_, mlConfiguration(), config_,
                                files.melWindowSamples, logger_);
  logger_.info(files.loadedMessage);
}

void UnifiedEngine::cleanup() {
  try {
    reset();
  } catch (...) {
    // The models go anyway; a decoder state that could not be made is of no further use.
  }
  // reset() runs before this call enters the gate; models_ is cleared only once the gate is held.
  const auto pass = gate_.enter();
  models_.reset();
  logger_.info(loading().cleanedUpMessage);
}

std::shared_ptr<const VocabularyBoosting> UnifiedEngine::makeBoostingSession(
    CustomVocabularyContext vocabulary, CtcModels ctcModels, std::optional<VocabularyRescorer::Config> config) const {
  // Counted before the vocabulary is moved into the factory.
  const std::size_t terms = vocabulary.terms.size();
  BoostingFactory factory;
  {
    std::lock_guard guard(lock_);
    // Copied under the lock and called outside it, so a slow factory does not hold up the getters
    // or a concurrent setBoostingFactory.
    factory = boostingFactory_;
  }
  auto session = factory(std::move(vocabulary), std::move(ctcModels),
                         config ? *config : VocabularyBoostingSession::itnDefaultConfig());
  logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
  return session;
}

}  // namespace quenvox
