/*
 * Turns streamed segmentation windows into speaker embeddings with their PLDA projections. Each
 * window's audio is cut from the sample source and queued as an FBANK input. When a batch fills or
 * the stream ends, the queue runs through the FBANK model, and each local speaker's activity
 * column in that window becomes a weight mask that goes to the embedding model together with the
 * window's features. Embeddings wait until the embedding batch size is reached and are then
 * projected together before joining the results, so results follow window order and, within a
 * window, speaker order. make must check the models and derive the input shapes before any
 * extraction runs; embedSpan embeds one arbitrary span through the same two models.
 */
#include "Quenvox/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineModelArrays.hpp"
#include "Quenvox/Diarizer/Offline/Extraction/WeightInterpolation.hpp"
#include "Quenvox/Diarizer/Offline/Utils/ProfilingLog.hpp"
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"
#include "Quenvox/Shared/DecimalText.hpp"
#include "Quenvox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace quenvox {

namespace {

using Clock = std::chrono::steady_clock;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr const char* fbankInputName = "audio";
constexpr const char* fbankOutputName = "fbank_features";
constexpr const char* fbankFeatureName = "fbank_features";
constexpr const char* weightInputName = "weights";
constexpr const char* embeddingOutputName = "embedding";
// Weight frame count used only when the `weights` constraint yields no positive size.
constexpr std::int64_t fallbackWeightFrames = 589;
// A frame counts as active for a speaker only above this weight; it drives the overlap test and
// the start and end frames of an embedding.
constexpr float activeWeight = 0.001f;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Prefers the platform error's localized description and falls back to what() for any other
// exception.
std::string describe(const std::exception& error) {
  const auto* described = dynamic_cast<const platform::Error*>(&error);
  return described ? described->localizedDescription() : error.what();
}

OfflineDiarizationError failure(std::string message) { return OfflineDiarizationError::processingFailed(std::move(message)); }

// A single function-local logger shared by every extraction for profile lines.
const AppLogger& profilingLogger() {
  static const AppLogger logger("OfflineEmbedding");
  return logger;
}

// Rounds halves away from zero into [0, limit]; a value that is not finite counts as 0.
std::int64_t clampedSample(double value, std::int64_t limit) {
  if (!std::isfinite(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= 0) return 0;
  if (rounded >= static_cast<double>(limit)) return limit;
  return static_cast<std::int64_t>(rounded);
}

// Kept in pendingInfos at the same index as its audio array in pendingInputs, so each FBANK output
// can be paired back with its window.
struct ChunkBatchInfo {
  std::int64_t chunkIndex;
  double chunkOffsetSeconds;
  double frameDuration;
  std::vector<std::vector<float>> speakerWeights;
};

// The last mask and embedding computed for one local speaker index, reused when a later mask is
// similar enough.
struct CachedSpeakerEmbedding {
  std::vector<float> mask;
  std::vector<float> embedding;
};

}  // namespace

// The state of one streamed extraction.
struct OfflineEmbeddingExtractor::Run {
  std::vector<TimedEmbedding> results;
  // FBANK inputs and their window infos waiting for the next FBANK batch.
  std::vector<std::shared_ptr<MLMultiArray>> pendingInputs;
  std::vector<ChunkBatchInfo> pendingInfos;
  // Embeddings and their entries waiting for one PLDA batch; both vectors grow and clear together.
  std::vector<std::vector<float>> pendingEmbeddings;
  std::vector<TimedEmbedding> pendingEntries;  // without rho128 yet
  // Keyed by local speaker index, not by window, and cleared after every FBANK batch, so reuse
  // spans only windows of the same batch.
  std::map<std::int64_t, CachedSpeakerEmbedding> skipCache;
  double fbankSeconds = 0, maskSeconds = 0, resampleSeconds = 0, embeddingSeconds = 0, pldaSeconds = 0;
  std::int64_t windows = 0, fbankBatches = 0, pldaBatches = 0, maskEvaluations = 0, emptyMasks = 0, fallbackMasks = 0,
               skipped = 0, validMasks = 0, projected = 0;
  double activeFrameTotal = 0;
};

// Reads the sample or frame count from a model constraint: the last dimension if positive, else
// the one before it, else the fallback. Shape [1, 200, 0] gives 200; an empty shape gives the
// fallback.
std::int64_t OfflineEmbeddingExtractor::resolveElementCount(
    const std::optional<platform::MLMultiArrayConstraint>& constraint, std::int64_t fallback) {
  if (!constraint || constraint->shape.empty()) return fallback;
  const auto& shape = constraint->shape;
  if (shape.back() >= 1) return shape.back();
  if (shape.size() >= 2 && shape[shape.size() - 2] >= 1) return shape[shape.size() - 2];
  return fallback;
}

std::size_t OfflineEmbeddingExtractor::dimensionHint(const std::optional<platform::MLMultiArrayConstraint>& constraint) {
  return constraint ? constraint->shape.size() : 0;
}

// Replaces every non-positive dimension with the fallback at the same index, or the fallback's
// last value, or 1, never below 1. Shape [1, -1, 0] with fallback [1, 1, 160000] gives [1, 1,
// 160000]; an empty shape takes the whole fallback.
std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::vector<std::int64_t>& shape,
                                                                    const std::vector<std::int64_t>& fallback) {
  std::vector<std::int64_t> result;
  if (shape.empty()) {
    for (const auto value : fallback) result.push_back(std::max<std::int64_t>(1, value));
    return result;
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] > 0) {
      result.push_back(shape[i]);
      continue;
    }
    const std::int64_t replacement = i < fallback.size() ? fallback[i] : (fallback.empty() ? 1 : fallback.back());
    result.push_back(std::max<std::int64_t>(1, replacement));
  }
  return result;
}

// Returns 0 for empty or unequal-length masks and for a zero norm. [1, 0] against [1, 1] gives
// 1/√2 ≈ 0.707.
float OfflineEmbeddingExtractor::maskCosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  float dot = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  const float denominator = std::sqrt(aa) * std::sqrt(bb);
  return denominator > 0 ? dot / denominator : 0;
}

OfflineEmbeddingExtractor OfflineEmbeddingExtractor::make(std::shared_ptr<const platform::MLModel> fbankModel,
                                                          std::shared_ptr<const platform::MLModel> embeddingModel,
                                                          PLDATransform pldaTransform, OfflineDiarizerConfig config) {
  OfflineEmbeddingExtractor extractor;
  // Each check below logs the message and then throws it as a processing failure, so a rejected
  // model never yields an extractor.
  const auto refuse = [&](const std::string& message) {
    extractor.logger_.error(message);
    return failure(message);
  };
  extractor.memoryOptimizer_ = std::make_shared<ANEMemoryOptimizer>();
  extractor.fbankModel_ = std::move(fbankModel);
  extractor.embeddingModel_ = std::move(embeddingModel);
  extractor.pldaTransform_ = std::make_shared<PLDATransform>(std::move(pldaTransform));
  extractor.config_ = std::move(config);
  const auto& fbank = extractor.fbankModel_->modelDescription();
  const auto& embedding = extractor.embeddingModel_->modelDescription();

  const auto audio = fbank.inputDescriptionsByName.find(fbankInputName);
  if (audio == fbank.inputDescriptionsByName.end() || !audio->second.multiArrayConstraint) {
    throw refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
  }
  const std::int64_t windowSamples = extractor.config_.samplesPerWindow();
  extractor.windowSamples_ = windowSamples;
  // The FBANK sample count is kept within 1 and the configured window size, even when the model
  // accepts longer input.
  extractor.audioSampleCount_ = std::max<std::int64_t>(
      1, std::min(resolveElementCount(audio->second.multiArrayConstraint, windowSamples), windowSamples));
  {
    // Builds a fallback of at least rank 3, ones followed by the sample count, so unknown
    // dimensions in the audio constraint become concrete sizes.
    const std::size_t rank = std::max<std::size_t>(dimensionHint(audio->second.multiArrayConstraint), 3);
    std::vector<std::int64_t> fallback(rank - 1, 1);
    fallback.push_back(extractor.audioSampleCount_);
    extractor.fbankInputShape_ = sanitizedShape(audio->second.multiArrayConstraint->shape, fallback);
  }
  const auto features = fbank.outputDescriptionsByName.find(fbankOutputName);
  if (features == fbank.outputDescriptionsByName.end() || features->second.type != platform::MLFeatureType::multiArray) {
    throw refuse("FBANK model missing `fbank_features` multiarray output");
  }
  const auto featureInput = embedding.inputDescriptionsByName.find(fbankFeatureName);
  if (featureInput == embedding.inputDescriptionsByName.end() ||
      featureInput->second.type != platform::MLFeatureType::multiArray) {
    throw refuse("Embedding model missing `fbank_features` multiarray input");
  }
  const auto weights = embedding.inputDescriptionsByName.find(weightInputName);
  if (weights == embedding.inputDescriptionsByName.end() || !weights->second.multiArrayConstraint) {
    throw refuse("Embedding model missing `weights` multiarray input");
  }
  extractor.weightFrameCount_ =
      std::max<std::int64_t>(1, resolveElementCount(weights->second.multiArrayConstraint, fallbackWeightFrames));
  {
    // The weights fallback has at least rank 2: ones followed by the weight frame count.
    const std::size_t rank = std::max<std::size_t>(dimensionHint(weights->second.multiArrayConstraint), 2);
    std::vector<std::int64_t> fallback(rank - 1, 1);
    fallback.push_back(extractor.weightFrameCount_);
    extractor.weightInputShape_ = sanitizedShape(weights->second.multiArrayConstraint->shape, fallback);
  }
  // The model batch limit stays within 1 to 32 whatever batch size is configured.
  extractor.modelBatchLimit_ = std::min<std::int64_t>(std::max<std::int64_t>(extractor.config_.embedding.batchSize, 1), 32);
  if (!embedding.outputDescriptionsByName.contains(embeddingOutputName)) {
    throw refuse("Embedding model missing `embedding` multiarray output");
  }
  extractor.logger_.debug(fmt::format(
      "Offline embedding configured with FBANK input {} [{}], FBANK output {}, embedding inputs {} and {} [{}], "
      "weightFrameCount={}, modelBatchLimit={}, output {}",
      fbankInputName, fmt::join(extractor.fbankInputShape_, ", "), fbankOutputName, fbankFeatureName, weightInputName,
      fmt::join(extractor.weightInputShape_, ", "), extractor.weightFrameCount_, extractor.modelBatchLimit_,
      embeddingOutputName));
  return extractor;
}

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareFbankInput(const float* samples, std::int64_t length) const {
  auto array = memoryOptimizer_->createAlignedArray(fbankInputShape_, MLMultiArrayDataType::float32);
  // Copies at most the array size, the accepted sample count and the given length, never a
  // negative count.
  const std::int64_t count = std::max<std::int64_t>(0, std::min({array->count(), audioSampleCount_, length}));
  memoryOptimizer_->optimizedCopy(std::span<const float>(samples, static_cast<std::size_t>(count)), *array, 0, true);
  return array;
}

std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
  auto array = memoryOptimizer_->createAlignedArray(weightInputShape_, MLMultiArrayDataType::float32);
  // Only the first weightFrameCount_ weights are copied; a longer mask is cut off.
  const auto count = std::min({array->count(), weightFrameCount_, static_cast<std::int64_t>(weights.size())});
  memoryOptimizer_->optimizedCopy(std::span<const float>(weights.data(), static_cast<std::size_t>(count)), *array, 0, true);
  return array;
}

std::vector<std::shared_ptr<MLMultiArray>> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<std::shared_ptr<MLMultiArray>>& audioArrays) const {
  // The runtime layer predicts one input at a time; the batch keeps the calls together.
  std::vector<std::shared_ptr<MLMultiArray>> outputs;
  outputs.reserve(audioArrays.size());
  for (std::size_t i = 0; i < audioArrays.size(); ++i) {
    const auto result =
        fbankModel_->prediction(ZeroCopyDiarizerFeatureProvider({{fbankInputName, platform::MLFeatureValue(audioArrays[i])}}));
    auto features = offline::outputArray(*result, fbankOutputName);
    if (!features) throw failure(fmt::format("FBANK model missing {} output at batch index {}", fbankOutputName, i));
    outputs.push_back(std::move(features));
  }
  return outputs;
}

// Runs a single array through the batch path and returns its only output.
std::shared_ptr<MLMultiArray> OfflineEmbeddingExtractor::runFbankModel(const std::shared_ptr<MLMultiArray>& audioArray) const {
  auto outputs = runFbankBatch({audioArray});
  if (outputs.empty()) throw failure("FBANK model produced no output");
  return outputs.front();
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const std::shared_ptr<MLMultiArray>& fbankFeatures,
                                                                const std::shared_ptr<MLMultiArray>& weightsArray) const {
  const auto result = embeddingModel_->prediction(ZeroCopyDiarizerFeatureProvider(
      {{fbankFeatureName, platform::MLFeatureValue(fbankFeatures)}, {weightInputName, platform::MLFeatureValue(weightsArray)}}));
  const auto array = offline::outputArray(*result, embeddingOutputName);
  if (!array) throw failure(fmt::format("Embedding model missing {} output", embeddingOutputName));
  // Uses the float fast path when offline::floatValues gives values; otherwise reads each element
  // through value() and narrows it to float.
  if (auto values = offline::floatValues(*array, array->count())) return std::move(*values);
  std::vector<float> values(static_cast<std::size_t>(array->count()));
  for (std::int64_t i = 0; i < array->count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array->value(i));
  return values;
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(
    const AudioSampleSource& audioSource, const ThrowingStream<SegmentationChunk>& segmentationStream,
    const platform::CancellationToken& cancellation) const {
  Run run;
  const auto& embeddingConfig = config_.embedding;
  // Reserves room for eight times the configured batch size, with at least 1 as the multiplier.
  run.results.reserve(static_cast<std::size_t>(std::max<std::int64_t>(1, embeddingConfig.batchSize) * 8));
  // FBANK batches hold at most modelBatchLimit_ windows; the extra 32 cap repeats the one set in
  // make.
  const std::size_t chunkBatchSize = static_cast<std::size_t>(std::min<std::int64_t>(modelBatchLimit_, 32));
  const std::size_t embeddingBatchSize =
      static_cast<std::size_t>(std::max<std::int64_t>(1, std::min(modelBatchLimit_, embeddingConfig.batchSize)));
  const bool skipBySimilarity = embeddingConfig.skipStrategy.isMaskSimilarity();
  // A missing threshold counts as 0, but the threshold is read only when the skip strategy is mask
  // similarity.
  const float skipThreshold = embeddingConfig.skipStrategy.maskSimilarityThreshold.value_or(0.0f);
  const double windowSeconds = config_.segmentation.windowDurationSeconds;
  const auto sampleRate = static_cast<double>(config_.segmentation.sampleRate);
  const std::int64_t sampleCount = audioSource.sampleCount();
  std::vector<float> windowBuffer(static_cast<std::size_t>(windowSamples_), 0.0f);

  // Warmup: silence and all-zero weights go through both models once; any error is only logged,
  // and extraction goes on.
  try {
    const std::vector<float> silence(static_cast<std::size_t>(audioSampleCount_), 0.0f);
    const auto features = runFbankModel(prepareFbankInput(silence.data(), audioSampleCount_));
    (void)runEmbeddingModel(features, prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount_), 0.0f)));
  } catch (const std::exception& error) {
    logger_.debug("Embedding warmup skipped due to error: " + describe(error));
  }

  // Projects all pending embeddings in one PLDA call and attaches each projection to the entry at
  // the same index, then moves the entries to the results in order. A count mismatch throws
  // instead of attaching projections to the wrong entries.
  const auto flushEmbeddings = [&] {
    if (run.pendingEmbeddings.empty()) return;
    const auto start = Clock::now();
    auto projections = pldaTransform_->transform(run.pendingEmbeddings, cancellation);
    run.pldaSeconds += secondsSince(start);
    ++run.pldaBatches;
    if (projections.size() != run.pendingEntries.size()) {
      throw failure(fmt::format("PldaRho batch size mismatch (expected {}, got {})", run.pendingEntries.size(),
                                projections.size()));
    }
    for (std::size_t i = 0; i < projections.size(); ++i) {
      run.pendingEntries[i].rho128 = std::move(projections[i]);
      run.results.push_back(std::move(run.pendingEntries[i]));
    }
    run.projected += static_cast<std::int64_t>(projections.size());
    run.pendingEmbeddings.clear();
    run.pendingEntries.clear();
  };

  // Builds one timed embedding per local speaker of a window whose mask survives the checks below;
  // speakers with no usable mask only raise emptyMasks.
  const auto processChunk = [&](const ChunkBatchInfo& info, const std::shared_ptr<MLMultiArray>& fbankFeatures) {
    const auto& weights = info.speakerWeights;
    const auto frames = static_cast<std::int64_t>(weights.size());
    // A window with no frames or no speaker column adds nothing.
    if (frames == 0 || weights.front().empty()) return;
    // The first row sets the speaker count; any shorter row throws, and longer rows have their
    // extra values ignored.
    const std::size_t S = weights.front().size();
    for (const auto& row : weights) {
      if (row.size() < S) {
        throw failure(fmt::format("Chunk {} has a speaker-weight row of {} values, expected {}", info.chunkIndex,
                                  row.size(), S));
      }
    }
    const double frameDuration = info.frameDuration;
    // Minimum clean activity in frames: with 0.5 s and 0.02 s per frame, ceil(25) = 25. A frame
    // duration that is not positive leaves the minimum at one frame.
    const std::int64_t minFrames =
        frameDuration > 0
            ? std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(embeddingConfig.minSegmentDurationSeconds / frameDuration)))
            : 1;
    // Marks frames where two or more speakers are active; with excludeOverlap off, no frame is
    // marked and the clean mask equals the raw one.
    std::vector<bool> overlap(static_cast<std::size_t>(frames), false);
    if (embeddingConfig.excludeOverlap) {
      for (std::size_t f = 0; f < overlap.size(); ++f) {
        std::size_t active = 0;
        for (std::size_t s = 0; s < S; ++s) active += weights[f][s] > activeWeight ? 1 : 0;
        overlap[f] = active >= 2;
      }
    }
    run.maskEvaluations += static_cast<std::int64_t>(S);
    const WeightInterpolation::InterpolationCoefficients coefficients(frames, weightFrameCount_);
    for (std::size_t s = 0; s < S; ++s) {
      auto maskStart = Clock::now();
      std::vector<float> track(static_cast<std::size_t>(frames));
      for (std::size_t f = 0; f < track.size(); ++f) track[f] = weights[f][s];
      const float full = std::accumulate(track.begin(), track.end(), 0.0f);
      const auto empty = [&] {
        ++run.emptyMasks;
        run.maskSeconds += secondsSince(maskStart);
      };
      // A zero, negative or NaN activity sum fails `full > 0`, and the speaker is skipped.
      if (track.empty() || !(full > 0)) {
        empty();
        continue;
      }
      std::vector<float> clean = track;
      if (embeddingConfig.excludeOverlap) {
        for (std::size_t f = 0; f < clean.size(); ++f) {
          if (overlap[f]) clean[f] = 0;
        }
      }
      const float cleanSum = std::accumulate(clean.begin(), clean.end(), 0.0f);
      // Skips a speaker whose activity outside overlap frames is under a fifth of the window. With
      // 100 frames, a clean sum of 19 is dropped.
      if (cleanSum < 0.2f * static_cast<float>(frames)) {
        empty();
        continue;
      }
      // The clean mask is used only if it reaches minFrames; otherwise the raw mask, overlap
      // included, is used and counted as a fallback. With 100 frames and minFrames 25, a clean sum
      // of 22 passes the earlier check but falls back.
      const bool useClean = cleanSum >= static_cast<float>(minFrames);
      const std::vector<float>& chosen = useClean ? clean : track;
      const float chosenSum = useClean ? cleanSum : full;
      if (!useClean) ++run.fallbackMasks;
      run.maskSeconds += secondsSince(maskStart);
      if (!(chosenSum > 0)) {
        ++run.emptyMasks;
        continue;
      }
      const auto resampleStart = Clock::now();
      std::vector<float> resampled;
      if (weightFrameCount_ >= 1) {
        // A mask already at the model's frame count is passed unchanged; any other length is
        // interpolated to weightFrameCount_ with coefficients built once per window.
        resampled = static_cast<std::int64_t>(chosen.size()) == weightFrameCount_ ? chosen : coefficients.interpolate(chosen);
      }
      run.resampleSeconds += secondsSince(resampleStart);
      if (resampled.empty() || !(std::accumulate(resampled.begin(), resampled.end(), 0.0f) > 0)) {
        ++run.emptyMasks;
        continue;
      }
      std::vector<float> embedding;
      const auto key = static_cast<std::int64_t>(s);
      const auto cached = skipBySimilarity ? run.skipCache.find(key) : run.skipCache.end();
      // Reuses the cached embedding of the same speaker index when the new mask's cosine to the
      // cached mask reaches the threshold. The comparison uses the mask before resampling, and the
      // reused embedding came from an earlier window of the batch.
      if (cached != run.skipCache.end() && maskCosineSimilarity(chosen, cached->second.mask) >= skipThreshold) {
        embedding = cached->second.embedding;
        ++run.skipped;
      } else {
        const auto embeddingStart = Clock::now();
        embedding = runEmbeddingModel(fbankFeatures, prepareWeightsInput(resampled));
        run.embeddingSeconds += secondsSince(embeddingStart);
        // Only freshly computed embeddings refresh the cache, so a run of similar masks keeps
        // matching against the first mask of the run.
        if (skipBySimilarity) run.skipCache[key] = {chosen, embedding};
      }
      std::int64_t startFrame = 0, endFrame = 0;
      bool found = false;
      // Start and end are the first and last frames above activeWeight in the chosen mask; if none
      // qualifies, both stay 0.
      for (std::int64_t f = 0; f < frames; ++f) {
        if (chosen[static_cast<std::size_t>(f)] > activeWeight) {
          if (!found) startFrame = f;
          endFrame = f;
          found = true;
        }
      }
      if (!found) endFrame = startFrame;
      ++run.validMasks;
      run.activeFrameTotal += chosenSum;
      TimedEmbedding entry;
      entry.chunkIndex = info.chunkIndex;
      entry.speakerIndex = key;
      entry.startFrame = startFrame;
      entry.endFrame = endFrame;
      // Stores the chosen mask at window resolution, not the resampled one sent to the model.
      entry.frameWeights = chosen;
      entry.startTime = info.chunkOffsetSeconds + frameDuration * static_cast<double>(startFrame);
      // The end is exclusive, one frame past endFrame. With offset 30 s, 0.02 s frames and frames
      // 10..49, the span is 30.2 s to 31.0 s.
      entry.endTime = info.chunkOffsetSeconds + frameDuration * static_cast<double>(endFrame + 1);
      entry.embedding256 = embedding;
      run.pendingEmbeddings.push_back(std::move(embedding));
      run.pendingEntries.push_back(std::move(entry));
      // Projection waits until the pending embeddings reach the embedding batch size.
      if (run.pendingEmbeddings.size() >= embeddingBatchSize) flushEmbeddings();
    }
  };

  // Runs the FBANK model over all queued windows, then builds each window's embeddings in queue
  // order; a count mismatch throws before any window is processed.
  const auto flushChunks = [&] {
    if (run.pendingInputs.empty()) return;
    const auto start = Clock::now();
    const auto outputs = runFbankBatch(run.pendingInputs);
    run.fbankSeconds += secondsSince(start);
    ++run.fbankBatches;
    if (outputs.size() != run.pendingInputs.size()) {
      throw failure(fmt::format("FBANK batch produced mismatched output count ({} vs {})", outputs.size(),
                                run.pendingInputs.size()));
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) processChunk(run.pendingInfos[i], outputs[i]);
    if (skipBySimilarity) run.skipCache.clear();
    run.pendingInputs.clear();
    run.pendingInfos.clear();
  };

  // Reads chunks until the stream ends; cancellation is checked once per chunk, and chunks without
  // frames are skipped.
  while (auto chunk = segmentationStream.next()) {
    cancellation.throwIfCancelled();
    const auto frames = static_cast<std::int64_t>(chunk->speakerWeights.size());
    if (frames == 0) continue;
    // A missing frame duration is derived from the window length: 10 s over 500 frames gives 0.02
    // s.
    const double frameDuration = chunk->frameDuration > 0 ? chunk->frameDuration : windowSeconds / static_cast<double>(frames);
    // A non-finite offset is replaced by the chunk index times the window length.
    const double offset = std::isfinite(chunk->chunkOffsetSeconds) ? chunk->chunkOffsetSeconds
                                                                    : windowSeconds * static_cast<double>(chunk->chunkIndex);
    // The start sample is rounded and clamped to the recording. At 16 kHz, offset 1.0 s starts at
    // 16000; with 100000 samples and a 160000-sample window, the end is 100000 and 84000 real
    // samples are queued.
    const std::int64_t start = clampedSample(offset * sampleRate, sampleCount);
    const std::int64_t end = std::min(sampleCount, start + windowSamples_);
    // Skips a window that starts at or after the end of the recording.
    if (end <= start) continue;
    std::fill(windowBuffer.begin(), windowBuffer.end(), 0.0f);
    audioSource.copySamples(windowBuffer.data(), start, windowSamples_);
    // Passes only the real sample count, so the FBANK input receives no more than the samples
    // inside the recording.
    run.pendingInputs.push_back(prepareFbankInput(windowBuffer.data(), end - start));
    ++run.windows;
    // The speaker weights are moved out of the chunk, which is not used afterwards.
    run.pendingInfos.push_back({chunk->chunkIndex, offset, frameDuration, std::move(chunk->speakerWeights)});
    if (run.pendingInputs.size() >= chunkBatchSize) flushChunks();
  }
  // Remaining windows are flushed first, since processing them can add more pending embeddings for
  // the final projection.
  flushChunks();
  flushEmbeddings();

  if (run.validMasks == 0) {
    logger_.debug("Embedding extractor produced no valid speaker masks");
  } else {
    logger_.debug(fmt::format("Embedding masks generated: {} (meanActiveFrames={:.2f}, fallbackMasks={}, emptyMasks={})",
                              run.results.size(), run.activeFrameTotal / static_cast<double>(run.validMasks),
                              run.fallbackMasks, run.emptyMasks));
  }
  // Writes timing lines only when some work was done; each per-item average divides by its count
  // and is 0 when that count is 0.
  if (run.windows >= 1 || run.maskEvaluations >= 1 || run.projected >= 1) {
    const auto per = [](double milliseconds, std::int64_t divisor) {
      return divisor >= 1 ? milliseconds / static_cast<double>(divisor) : 0.0;
    };
    const double F = offline::milliseconds(run.fbankSeconds), M = offline::milliseconds(run.maskSeconds),
                 R = offline::milliseconds(run.resampleSeconds), E = offline::milliseconds(run.embeddingSeconds),
                 P = offline::milliseconds(run.pldaSeconds);
    std::string line = fmt::format(
        "Embedding timings: fbankTotal={:.2f}ms (perWindow={:.3f}ms), maskPrepTotal={:.2f}ms (perEval={:.3f}ms), "
        "resampleTotal={:.2f}ms (perValid={:.3f}ms), embeddingTotal={:.2f}ms (perValid={:.3f}ms), pldaTotal={:.2f}ms "
        "(perValid={:.3f}ms), batches(fbank={}, plda={})",
        F, per(F, run.windows), M, per(M, run.maskEvaluations), R, per(R, run.validMasks), E, per(E, run.validMasks), P,
        per(P, run.validMasks), run.fbankBatches, run.pldaBatches);
    // Reports reused embeddings against valid masks, only when some were reused.
    if (run.skipped >= 1) line += fmt::format(", skipped={}/{}", run.skipped, run.validMasks);
    logger_.debug(line);
    offline::emitProfileLog(line, profilingLogger());
  }
  return std::move(run.results);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         const platform::CancellationToken& cancellation) const {
  // Wraps the in-memory audio and segmentation so that the streamed overload does all the work.
  const ArrayAudioSampleSource source(audio);
  auto [stream, continuation] = ThrowingStream<SegmentationChunk>::make();
  for (std::int64_t c = 0; c < segmentation.numChunks; ++c) {
    const auto index = static_cast<std::size_t>(c);
    // Windows beyond the weight data or without frames are not yielded.
    if (index >= segmentation.speakerWeights.size() || segmentation.speakerWeights[index].empty()) continue;
    continuation.yield({.chunkIndex = c,
                        .chunkOffsetSeconds = index < segmentation.chunkOffsets.size()
                                                  ? segmentation.chunkOffsets[index]
                                                  : config_.segmentation.windowDurationSeconds * static_cast<double>(c),
                        .frameDuration = segmentation.frameDuration,
                        .logProbs = index < segmentation.logProbs.size() ? segmentation.logProbs[index]
                                                                         : std::vector<std::vector<float>>{},
                        .speakerWeights = segmentation.speakerWeights[index]});
  }
  // The stream is finished before the streamed overload reads it, so extraction sees a fixed set
  // of chunks.
  continuation.finish();
  return extractEmbeddings(source, stream, cancellation);
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds) const {
  const auto sampleRate = static_cast<double>(config_.segmentation.sampleRate);
  const std::int64_t sampleCount = audioSource.sampleCount();
  // Both ends are rounded and clamped to the recording, and the length is capped at one window. A
  // span past the end, or one shorter than half a sample, has length below 1 and throws.
  const std::int64_t first = clampedSample(startSeconds * sampleRate, sampleCount);
  const std::int64_t last = clampedSample(endSeconds * sampleRate, sampleCount);
  const std::int64_t length = std::min(last - first, windowSamples_);
  if (length < 1) {
    throw failure("embedSpan: empty span [" + decimalText(startSeconds) + "s, " + decimalText(endSeconds) + "s)");
  }
  std::vector<float> buffer(static_cast<std::size_t>(windowSamples_), 0.0f);
  audioSource.copySamples(buffer.data(), first, length);
  const auto features = runFbankModel(prepareFbankInput(buffer.data(), length));
  // Sets the leading weight frames to 1 in proportion to the span's share of a window. A 2 s span
  // at 16 kHz in a 160000-sample window is 0.2, so 100 of 500 frames are set, with at least 1 and
  // at most all frames.
  const double share = static_cast<double>(length) / static_cast<double>(windowSamples_);
  const auto active = std::max<std::int64_t>(
      1, std::min(weightFrameCount_, static_cast<std::int64_t>(std::round(share * static_cast<double>(weightFrameCount_)))));
  std::vector<float> weights(static_cast<std::size_t>(weightFrameCount_), 0.0f);
  std::fill(weights.begin(), weights.begin() + active, 1.0f);
  return runEmbeddingModel(features, prepareWeightsInput(weights));
}

}  // namespace quenvox
