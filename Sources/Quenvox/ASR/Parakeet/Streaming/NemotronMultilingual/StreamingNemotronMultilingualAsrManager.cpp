// Construction, the session settings and the forced language prefix of the multilingual
// Nemotron recogniser.

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"

#include <cstdio>
#include <limits>

#include "Platform/Files/FileSystem.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualSwitches.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"

namespace quenvox {

namespace table = NemotronMultilingualTable;
using platform::MLDictionaryFeatureProvider;
using platform::MLFeatureValue;

// Compile, load and move use the platform's own calls, and the gate and rescue values come from
// the switches. The bias trace writer is set only when the bias log switch is on; otherwise it
// stays null, which means no trace.
StreamingNemotronMultilingualAsrManager::Runtime StreamingNemotronMultilingualAsrManager::Runtime::standard() {
  Runtime runtime{
      .compileModel = [](const std::filesystem::path& package) { return platform::MLModel::compileModel(package); },
      .loadModel = [](const std::filesystem::path& bundle, const platform::MLModelConfiguration& configuration) {
        return platform::MLModel::load(bundle, configuration);
      },
      .moveItem = platform::FileSystem::moveItem,
      .writeBiasTrace = nullptr,
      .vadRmsThreshold = NemotronMultilingualSwitches::vadRmsThreshold(),
      .vadHangoverChunks = NemotronMultilingualSwitches::vadHangoverChunks(),
      .blankRescueEnabled = NemotronMultilingualSwitches::blankRescueEnabled(),
      .rescueRmsThreshold = NemotronMultilingualSwitches::rescueRmsThreshold()};
  if (NemotronMultilingualSwitches::nemotronBiasLogEnabled()) {
    // Straight to standard error, not through the logger.
    runtime.writeBiasTrace = [](std::string_view line) {
      // Each line is written raw and flushed at once, so trace lines show up as they happen rather
      // than when the stream's buffer fills.
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    };
  }
  return runtime;
}

// Members are initialised in declaration order, and config_ is declared before currentPromptId_.
// So config_ already holds its defaults when its defaultPromptId is read here.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<platform::MLModelConfiguration> configuration, Runtime runtime)
    : logger_("NemotronMultilingualStreaming"),
      runtime_(std::move(runtime)),
      mlConfiguration_(configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(platform::MLComputeUnits::cpuAndNeuralEngine))),
      jointNoEncProjBatchedK_(table::defaultSpeculativeWindow),
      currentPromptId_(static_cast<std::int32_t>(config_.defaultPromptId)) {
  // The last token is set from the configuration's blank index, so a configuration whose blank is
  // not 13087 still feeds its own blank first.
  state_.lastToken = static_cast<std::int32_t>(config_.blankIdx);
}

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
  std::lock_guard guard(lock_);
  return config_;
}

platform::MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
  std::lock_guard guard(lock_);
  return mlConfiguration_;
}

std::optional<std::filesystem::path> StreamingNemotronMultilingualAsrManager::modelDirectory() const {
  std::lock_guard guard(lock_);
  return modelDirectory_;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
  std::lock_guard guard(lock_);
  return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool append) {
  std::lock_guard guard(lock_);
  appendTerminalPunctuation_ = append;
}

// Waits for a running second pass to give the stream back before reading. The two rescue counts
// are taken from rescue_, since counters_ does not keep them.
StreamingNemotronMultilingualAsrManager::Statistics StreamingNemotronMultilingualAsrManager::statistics() const {
  std::unique_lock guard(lock_);
  awaitStream(guard);
  Statistics statistics = counters_;
  statistics.detectedBlankSpanCount = rescue_.detectedBlankSpanCount;
  statistics.blankRescueCount = rescue_.blankRescueCount;
  return statistics;
}

// --- Session settings ---

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
  // Waits for a running second pass to give the stream back before the callback is replaced.
  std::unique_lock guard(lock_);
  awaitStream(guard);
  partialCallback_ = std::move(callback);
}

// The prompt id, language and forced-prefix flag are read and written under one lock. Logging and
// seeding happen after it is released, because seeding runs a decoder prediction and the lock is
// never held while a model predicts.
void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& language) {
  std::int64_t id = 0;
  bool seed = false;
  {
    std::lock_guard guard(lock_);
    // Every prompt id of a stored configuration fits 32 bits (checked when it was read).
    id = config_.promptId(language);
    currentPromptId_ = static_cast<std::int32_t>(id);
    currentLanguageCode_ = language;
    seed = useForcedPrefix_;
  }
  logger_.info("Prompt id set to " + std::to_string(id) + " for language " + language.value_or("auto"));
  if (seed) applyForcedPrefixLoggingFailure();
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::currentLanguageCode() const {
  std::lock_guard guard(lock_);
  return currentLanguageCode_;
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
  {
    std::lock_guard guard(lock_);
    useForcedPrefix_ = enabled;
  }
  logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
  if (enabled) applyForcedPrefixLoggingFailure();
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
  std::lock_guard guard(lock_);
  return useForcedPrefix_;
}

// The guard lives only inside the if block. So the warning path can call promptId(), which takes
// the lock again, without locking twice.
void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t promptId) {
  if (promptId >= std::numeric_limits<std::int32_t>::min() && promptId <= std::numeric_limits<std::int32_t>::max()) {
    std::lock_guard guard(lock_);
    currentPromptId_ = static_cast<std::int32_t>(promptId);
    return;
  }
  logger_.warning("Prompt id " + std::to_string(promptId) + " does not fit the encoder's 32-bit prompt_id; keeping " +
                  std::to_string(this->promptId()));
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
  std::lock_guard guard(lock_);
  return currentPromptId_;
}

// Waits for a running second pass, so the answer is the stream's own detected language and not the
// pass's.
std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
  std::unique_lock guard(lock_);
  awaitStream(guard);
  return firstDetectedLanguage_;
}

// --- Forced language prefix ---

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixLoggingFailure() {
  // Every error is logged instead of thrown, so turning on the forced prefix or setting the
  // language never fails because of seeding.
  try {
    applyForcedPrefixIfNeeded();
  } catch (...) {
    logger_.error("Forced prefix seeding failed: " + describeError(std::current_exception()));
  }
}

// Takes a snapshot under the lock, then predicts without it. Nothing changes when the prefix is
// off, no language is set, or the tokenizer, bare decoder or decoder state is missing.
void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
  std::string code;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
  std::shared_ptr<platform::MLModel> decoder;
  std::shared_ptr<platform::MLMultiArray> hState, cState;
  {
    std::unique_lock guard(lock_);
    awaitStream(guard);
    decoder = models_.model(Role::decoder);
    if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !decoder || !state_.hState || !state_.cState) {
      return;
    }
    code = *currentLanguageCode_;
    tokenizer = tokenizer_;
    hState = state_.hState;
    cState = state_.cState;
  }
  // A language with no tag token in this tokenizer is skipped with an info line; the decoder state
  // stays untouched.
  const auto tag = tokenizer->langTagTokenId(code);
  if (!tag) {
    logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
    return;
  }
  // Tag ids fit 32 bits (checked when the configuration was read).
  const auto id = static_cast<std::int32_t>(*tag);
  // One step of the bare decoder: the tag as a single token (length 1), fed with the current
  // hidden and cell state.
  const auto output = decoder->prediction(MLDictionaryFeatureProvider({
      {table::token, MLFeatureValue(StreamingArrays::tokenArray(id))},
      {table::tokenLength, MLFeatureValue(StreamingArrays::lengthArray(1))},
      {table::hiddenIn, MLFeatureValue(hState)},
      {table::cellIn, MLFeatureValue(cState)},
  }));
  auto hOut = StreamingArrays::outputArray(*output, table::hiddenOut);
  auto cOut = StreamingArrays::outputArray(*output, table::cellOut);
  // If either output is missing, nothing is stored, so the old state stays whole.
  if (!hOut || !cOut) {
    logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
    return;
  }
  {
    // Waits for the stream again, since a second pass may have started during the prediction. The
    // last token becomes the tag, so the next decode step conditions on the tag. The detected
    // language is set only when none was recorded yet.
    std::unique_lock guard(lock_);
    awaitStream(guard);
    state_.hState = std::move(hOut);
    state_.cState = std::move(cOut);
    state_.lastToken = id;
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
  }
  logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(id) + " for " + code);
}

}  // namespace quenvox
