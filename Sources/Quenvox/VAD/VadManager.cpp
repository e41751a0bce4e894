/*
 * Runs a recurrent voice-activity model over 16 kHz audio one 4096-sample window at a time, and
 * builds whole-audio results, speech segments and streaming events on top of it. Each window is
 * normalised with the previous window's last 64 samples as context. It is then copied into pooled
 * input arrays under a lock and predicted, and its probability comes back with the new hidden,
 * cell and context state. The whole-audio paths chain that state from window to window through
 * forEachWindow. Segmentation hands the probabilities to VadSegmenter, and streaming hands one
 * window's probability to VadStreamTracker. A model must be loaded or supplied first, or
 * processChunk throws notInitialized.
 */
#include "Quenvox/VAD/VadManager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/VAD/VadError.hpp"
#include "Quenvox/VAD/VadModelFolders.hpp"
#include "Quenvox/VAD/VadSegmenter.hpp"
#include "Quenvox/VAD/VadStreamTracker.hpp"

namespace quenvox {

namespace fs = std::filesystem;
using platform::MLFeatureProvider;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed time since `start` in fractional seconds on the steady clock, used for the load log line
// and for each result's processingTime.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The model input in one buffer: 64 context samples, then the window normalised to exactly
// 4096 samples (cut, or extended by its last sample; zeros for an empty one). Samples that are
// not finite become 0 so that one damaged sample cannot poison the recurrent state.
using ModelAudio = std::array<float, VadConstants::modelInputLength>;

// The buffer starts all zeros, so a context shorter than 64 leaves its remaining context slots
// zero and an empty chunk leaves the whole window zero.
void fillModelAudio(ModelAudio& audio, const std::vector<float>& context, std::span<const float> chunk) {
  audio.fill(0.0f);
  const auto finite = [](float sample) { return std::isfinite(sample) ? sample : 0.0f; };
  const std::size_t contextCount = std::min<std::size_t>(context.size(), VadConstants::contextLength);
  std::transform(context.begin(), context.begin() + static_cast<std::ptrdiff_t>(contextCount), audio.begin(), finite);
  const auto window = audio.begin() + VadConstants::contextLength;
  const std::size_t taken = std::min<std::size_t>(chunk.size(), VadConstants::chunkSize);
  std::transform(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(taken), window, finite);
  // Padding repeats the last kept sample: a 1000-sample chunk fills 1000 slots and fills the other
  // 3096 with chunk[999].
  if (taken > 0) std::fill(window + static_cast<std::ptrdiff_t>(taken), audio.end(), window[taken - 1]);
}

// The output of a candidate name: the exact name, else the first name (in order) whose lower-
// cased form contains it; a name found that way without an array stops the search.
std::shared_ptr<MLMultiArray> findOutput(const MLFeatureProvider& outputs, std::string_view candidate) {
  // An exact name counts only when its value holds a multi-array; otherwise the case-insensitive
  // substring search below runs in the provider's name order.
  if (const auto exact = outputs.featureValue(std::string(candidate)); exact && exact->multiArrayValue()) {
    return exact->multiArrayValue();
  }
  const std::string wanted = platform::UnicodeText::lowercased(candidate);
  for (const auto& name : outputs.featureNames()) {
    if (platform::UnicodeText::lowercased(name).find(wanted) == std::string::npos) continue;
    const auto value = outputs.featureValue(name);
    // The first matching name decides, even when its value holds no array.
    return value ? value->multiArrayValue() : nullptr;
  }
  return nullptr;
}

// The first `count` elements as 32-bit floats; a shorter array is a processing failure.
std::vector<float> leadingValues(const MLMultiArray& array, std::int64_t count, std::string_view what) {
  if (array.count() < count) {
    throw VadError::modelProcessingFailed(
        fmt::format("{} holds {} values, expected at least {}", what, array.count(), count));
  }
  std::vector<float> values(static_cast<std::size_t>(count));
  // Contiguous float32 storage is copied straight from memory; any other type or layout goes
  // through value(i) element by element, converted to float.
  if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
    std::copy_n(static_cast<const float*>(array.dataPointer()), count, values.begin());
  } else {
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  }
  return values;
}

}  // namespace

VadManager::VadManager(VadConfig config, DownloadProgressHandler progressHandler)
    : VadManager(config, defaultVadBaseFolder(), std::move(progressHandler)) {}

// The timing covers the whole load, download included, for the log line.
VadManager::VadManager(VadConfig config, const fs::path& modelDirectory, DownloadProgressHandler progressHandler)
    : logger_("VadManager"), config_(config) {
  const auto started = Clock::now();
  // The model cache is the "Models" folder under the given base folder.
  loadModel(modelDirectory / "Models", progressHandler);
  logger_.info(fmt::format("VAD system initialized in {:.2f}s", secondsSince(started)));
}

// Loads nothing; with a null model every processing call throws notInitialized.
VadManager::VadManager(VadConfig config, std::shared_ptr<platform::MLModel> vadModel)
    : logger_("VadManager"), config_(config), vadModel_(std::move(vadModel)) {
  logger_.info("VAD initialized with provided model");
}

void VadManager::loadModel(const fs::path& modelsFolder, const DownloadProgressHandler& progressHandler) {
  const std::string file(ModelNames::VAD::sileroVadFile);
  // The hub loads with one purge-and-download recovery (not in offline mode, not after a
  // cancellation or a transient network failure) and logs the host summary once.
  auto models = ModelHub::loadModels(Repo::vad, {file}, modelsFolder, config_.computeUnits, std::nullopt,
                                     DownloadConfig::defaultConfig, progressHandler);
  // The hub's result is keyed by file name; a missing entry and a null model both end in
  // modelLoadingFailed.
  const auto found = models.find(file);
  if (found == models.end() || !found->second) {
    logger_.error("Failed to load VAD model from downloaded models");
    throw VadError::modelLoadingFailed();
  }
  vadModel_ = found->second;
  logger_.info("VAD model loaded successfully");
}

VadResult VadManager::processChunk(std::span<const float> chunk, const VadState& state) {
  if (!vadModel_) throw VadError::notInitialized();
  const auto started = Clock::now();

  // Normalisation runs before the lock, so only the array copies, the prediction and the output
  // reads are serialised.
  ModelAudio audio;
  fillModelAudio(audio, state.context, chunk);
  // Views at most stateSize leading values of a caller's state vector.
  const auto leading = [](const std::vector<float>& values) {
    return std::span<const float>(values.data(), std::min<std::size_t>(values.size(), VadConstants::stateSize));
  };

  float probability = 0;
  std::vector<float> hidden, cell;
  {
    // The pooled arrays are shared by every call on this manager, so no other window may refill
    // them until this prediction's outputs have been copied out below.
    const std::lock_guard guard(inferenceLock_);
    const auto audioArray = memoryOptimizer_.getPooledBuffer(std::string(VadConstants::audioInputKey),
                                                             {1, VadConstants::modelInputLength}, MLMultiArrayDataType::float32);
    const auto hiddenArray = memoryOptimizer_.getPooledBuffer(std::string(VadConstants::hiddenStateKey),
                                                              {1, VadConstants::stateSize}, MLMultiArrayDataType::float32);
    const auto cellArray = memoryOptimizer_.getPooledBuffer(std::string(VadConstants::cellStateKey),
                                                            {1, VadConstants::stateSize}, MLMultiArrayDataType::float32);
    // Each copy zeroes what it does not fill: shorter states leave zeros, longer ones are cut.
    memoryOptimizer_.optimizedCopy(audio, *audioArray, 0, true);
    memoryOptimizer_.optimizedCopy(leading(state.hiddenState), *hiddenArray, 0, true);
    memoryOptimizer_.optimizedCopy(leading(state.cellState), *cellArray, 0, true);

    std::shared_ptr<MLFeatureProvider> outputs;
    try {
      outputs = vadModel_->prediction(platform::MLDictionaryFeatureProvider({
          {std::string(VadConstants::audioInput), MLFeatureValue(audioArray)},
          {std::string(VadConstants::hiddenStateInput), MLFeatureValue(hiddenArray)},
          {std::string(VadConstants::cellStateInput), MLFeatureValue(cellArray)},
      }));
    } catch (const std::exception&) {
      // Any standard exception from the prediction is logged and rethrown as modelProcessingFailed
      // carrying its description.
      const std::string description = describeError(std::current_exception());
      logger_.error("Model processing failed: " + description);
      throw VadError::modelProcessingFailed(description);
    }

    // The outputs are looked up in order, probability first; the first one missing is logged and
    // thrown, so later ones are not checked.
    const auto require = [&](std::string_view candidate, const char* logLine, const char* message) {
      auto array = findOutput(*outputs, candidate);
      if (!array) {
        logger_.error(logLine);
        throw VadError::modelProcessingFailed(message);
      }
      return array;
    };
    const auto probabilityArray = require(VadConstants::probabilityOutput, "No vad output found", "No VAD output");
    const auto hiddenOutput =
        require(VadConstants::hiddenStateOutput, "No new hidden state output found", "No new hidden state output");
    const auto cellOutput =
        require(VadConstants::cellStateOutput, "No new cell state output found", "No new cell state output");
    // Only the first probability value is used; each state output must hold at least stateSize
    // values, copied out while the lock is still held.
    probability = leadingValues(*probabilityArray, 1, "VAD output")[0];
    hidden = leadingValues(*hiddenOutput, VadConstants::stateSize, "New hidden state output");
    cell = leadingValues(*cellOutput, VadConstants::stateSize, "New cell state output");
  }

  // The next context is the last 64 samples of the normalised window, not of the raw chunk: after
  // a 10-sample chunk it is 64 copies of that chunk's last sample.
  std::vector<float> context(audio.end() - VadConstants::contextLength, audio.end());
  // The default threshold is inclusive, and the processing time also covers any wait for the lock.
  return VadResult{probability, probability >= config_.defaultThreshold, secondsSince(started),
                   VadState{std::move(hidden), std::move(cell), std::move(context)}};
}

void VadManager::forEachWindow(std::span<const float> samples, const std::function<void(const VadResult&)>& take) {
  // Every whole-audio run starts from the initial state, so separate calls never share recurrent
  // memory.
  VadState state = VadState::initial();
  for (std::size_t start = 0; start < samples.size(); start += VadConstants::chunkSize) {
    // 10000 samples give windows of 4096, 4096 and 1808 samples, so three results; a processChunk
    // error leaves the loop with nothing returned.
    const std::size_t length = std::min<std::size_t>(VadConstants::chunkSize, samples.size() - start);
    auto result = processChunk(samples.subspan(start, length), state);
    take(result);
    // The state moves only after `take` has seen the full result.
    state = std::move(result.outputState);
  }
}

std::vector<VadResult> VadManager::process(std::span<const float> samples) {
  std::vector<VadResult> results;
  // Reserves the window count by ceiling division: 3 for 10000 samples.
  results.reserve((samples.size() + VadConstants::chunkSize - 1) / VadConstants::chunkSize);
  forEachWindow(samples, [&](const VadResult& result) { results.push_back(result); });
  return results;
}

std::vector<VadResult> VadManager::process(const fs::path& audioFile) {
  // Conversion errors propagate; the results are per window of the converted samples.
  return process(audioConverter_.resampleAudioFile(audioFile));
}

std::vector<VadResult> VadManager::process(const platform::AudioPCMBuffer& buffer) {
  return process(audioConverter_.resampleBuffer(buffer));
}

std::vector<float> VadManager::probabilities(std::span<const float> samples) {
  std::vector<float> result;
  result.reserve((samples.size() + VadConstants::chunkSize - 1) / VadConstants::chunkSize);
  forEachWindow(samples, [&](const VadResult& window) { result.push_back(window.probability); });
  return result;
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
  const VadSegmenter segmenter(config, config_.defaultThreshold);
  // The raw sample count is passed, so a segment still open at the end can close at the true end
  // of audio rather than at a window boundary.
  return segmenter.segments(probabilities(samples), static_cast<std::int64_t>(samples.size()));
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
  std::vector<float> probabilities;
  probabilities.reserve(results.size());
  for (const auto& result : results) probabilities.push_back(result.probability);
  // The threshold comes from this manager's config, whichever manager produced the results.
  return VadSegmenter(config, config_.defaultThreshold).segments(probabilities, totalSamples);
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
  const VadSegmenter segmenter(config, config_.defaultThreshold);
  // Cut at the sample ranges themselves: going through seconds and back (x / 16000 x 16000,
  // truncated) drops a sample at many odd positions.
  std::vector<std::vector<float>> pieces;
  // The segmenter clamps ranges to 0...samples.size(), so this iterator arithmetic stays within
  // the span.
  for (const auto& range : segmenter.ranges(probabilities(samples), static_cast<std::int64_t>(samples.size()))) {
    pieces.emplace_back(samples.begin() + range.start, samples.begin() + range.end);
  }
  return pieces;
}

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
  const VadStreamTracker tracker(config, config_.defaultThreshold);
  // The caller's state is only read, and the stepped state comes back in the result, so a thrown
  // error leaves it reusable.
  auto window = processChunk(chunk, state.modelState);
  // Positions advance by the chunk's own length, not by the normalised 4096.
  return tracker.step(state, static_cast<std::int64_t>(chunk.size()), window.probability, std::move(window.outputState),
                      returnSeconds, timeResolution);
}

}  // namespace quenvox
